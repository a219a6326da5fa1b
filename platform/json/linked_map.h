#pragma once
// A map that keeps its keys in insertion order (a transfer's files travel and are processed in
// the order they were offered) with lookup by key in constant time. Assigning to an existing
// key keeps its position. Two maps are equal when they hold the same keys with equal values,
// whatever their order.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <list>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace zt::platform::json {

template <class K, class V>
class LinkedMap {
  using Entries = std::list<std::pair<const K, V>>;

 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<const K, V>;
  using iterator = typename Entries::iterator;
  using const_iterator = typename Entries::const_iterator;
  using size_type = std::size_t;

  LinkedMap() = default;
  LinkedMap(std::initializer_list<value_type> entries) {
    for (const auto& entry : entries) insert_or_assign(entry.first, entry.second);
  }
  LinkedMap(const LinkedMap& other) : _entries(other._entries) { reindex(); }
  LinkedMap(LinkedMap&& other) noexcept = default;
  LinkedMap& operator=(const LinkedMap& other) {
    if (this != &other) {
      // Element-wise assignment is impossible with const keys; take fresh nodes instead.
      _entries = Entries(other._entries);
      reindex();
    }
    return *this;
  }
  LinkedMap& operator=(LinkedMap&& other) noexcept = default;

  iterator begin() { return _entries.begin(); }
  iterator end() { return _entries.end(); }
  const_iterator begin() const { return _entries.begin(); }
  const_iterator end() const { return _entries.end(); }

  size_type size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }

  iterator find(const K& key) {
    const auto it = _index.find(key);
    return it == _index.end() ? _entries.end() : it->second;
  }
  const_iterator find(const K& key) const {
    const auto it = _index.find(key);
    return it == _index.end() ? _entries.end() : const_iterator{it->second};
  }
  bool contains(const K& key) const { return _index.contains(key); }
  size_type count(const K& key) const { return _index.count(key); }

  V& at(const K& key) {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("LinkedMap::at: no such key");
    return it->second;
  }
  const V& at(const K& key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("LinkedMap::at: no such key");
    return it->second;
  }
  V& operator[](const K& key) { return emplace(key, V{}).first->second; }

  // Inserts at the end unless the key is present; then nothing changes.
  template <class... Args>
  std::pair<iterator, bool> emplace(const K& key, Args&&... args) {
    if (const auto it = _index.find(key); it != _index.end()) return {it->second, false};
    _entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    const auto inserted = std::prev(_entries.end());
    _index.emplace(inserted->first, inserted);  // `key` may refer into the moved value
    return {inserted, true};
  }
  template <class M>
  std::pair<iterator, bool> insert_or_assign(const K& key, M&& value) {
    if (const auto it = _index.find(key); it != _index.end()) {
      it->second->second = std::forward<M>(value);
      return {it->second, false};
    }
    return emplace(key, std::forward<M>(value));
  }

  iterator erase(const_iterator position) {
    _index.erase(position->first);
    return _entries.erase(position);
  }
  size_type erase(const K& key) {
    const auto it = _index.find(key);
    if (it == _index.end()) return 0;
    const iterator entry = it->second;
    _index.erase(it);  // first: it refers to the entry's key
    _entries.erase(entry);
    return 1;
  }
  void clear() {
    _entries.clear();
    _index.clear();
  }

  friend bool operator==(const LinkedMap& a, const LinkedMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      const auto it = b.find(key);
      if (it == b.end() || !(it->second == value)) return false;
    }
    return true;
  }

 private:
  void reindex() {
    _index.clear();
    for (auto it = _entries.begin(); it != _entries.end(); ++it) _index.emplace(it->first, it);
  }

  // The index refers to the keys in the entries, whose nodes never move: a map of thousands
  // of files holds each key once.
  using KeyRef = std::reference_wrapper<const K>;
  struct KeyHash {
    std::size_t operator()(const K& key) const { return std::hash<K>{}(key); }
  };
  struct KeyEqual {
    bool operator()(const K& a, const K& b) const { return a == b; }
  };

  Entries _entries;
  std::unordered_map<KeyRef, iterator, KeyHash, KeyEqual> _index;
};

}  // namespace zt::platform::json
