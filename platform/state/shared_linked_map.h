#pragma once
// An insertion-ordered map for state records that are copied on every change: copies share
// their entries, and changing one entry of a copy rebuilds only the path to it (a 32-way tree),
// so copying a map of n entries and changing one costs O(log n), not O(n). Entries are read
// only through const access; a change replaces the entry with insert_or_assign. Two maps are
// equal when they hold the same keys with equal values, whatever their order; subtrees the two
// share are not compared again.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zt::platform::state {

template <class K, class V>
class SharedLinkedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<const K, V>;
  using size_type = std::size_t;

 private:
  static constexpr unsigned kBits = 5;
  static constexpr std::size_t kWidth = std::size_t{1} << kBits;
  static constexpr std::size_t kMask = kWidth - 1;

  struct Node;
  using NodePtr = std::shared_ptr<const Node>;
  using EntryPtr = std::shared_ptr<const value_type>;
  // A leaf's items are entries, an inner node's its children (Nodes); both fill from the left.
  // One array for both halves what every change copies.
  struct Node {
    std::array<std::shared_ptr<const void>, kWidth> items{};
    const Node* child(std::size_t i) const { return static_cast<const Node*>(items[i].get()); }
    const value_type* entry(std::size_t i) const {
      return static_cast<const value_type*>(items[i].get());
    }
  };
  // Key -> position, open-addressed: a slot holds a position and its key's hash, the key itself
  // is read from the entry, so the index costs a few bytes per entry and copies no key (a
  // session's map holds thousands). Keys are only ever added, so copies share it until one of
  // them grows; every map sharing it holds the same keys at the same positions.
  class Index {
   public:
    template <class KeyAt>
    std::optional<std::size_t> find(const K& key, KeyAt keyAt) const {
      if (_slots.empty()) return std::nullopt;
      const std::uint32_t hash = hashOf(key);
      for (std::size_t i = hash & (_slots.size() - 1);; i = (i + 1) & (_slots.size() - 1)) {
        const Slot& slot = _slots[i];
        if (slot.position == 0) return std::nullopt;
        if (slot.hash == hash && keyAt(slot.position - 1) == key) return slot.position - 1;
      }
    }
    // `key` is not in the index yet.
    void add(const K& key, std::size_t position) {
      if (position >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("SharedLinkedMap: too many entries");
      }
      // At most three quarters full, so a probe ends soon.
      if ((_count + 1) * 4 > _slots.size() * 3) grow();
      place(Slot{hashOf(key), static_cast<std::uint32_t>(position + 1)});
      ++_count;
    }

   private:
    struct Slot {
      std::uint32_t hash = 0;
      std::uint32_t position = 0;  // one past the entry's; 0 for an empty slot
    };
    static std::uint32_t hashOf(const K& key) {
      const std::size_t h = std::hash<K>{}(key);
      return static_cast<std::uint32_t>(h ^ (h >> 32));
    }
    void place(Slot slot) {
      std::size_t i = slot.hash & (_slots.size() - 1);
      while (_slots[i].position != 0) i = (i + 1) & (_slots.size() - 1);
      _slots[i] = slot;
    }
    void grow() {
      std::vector<Slot> old =
          std::exchange(_slots, std::vector<Slot>(std::max<std::size_t>(8, _slots.size() * 2)));
      for (const Slot& slot : old) {
        if (slot.position != 0) place(slot);
      }
    }

    std::vector<Slot> _slots;  // a power of two in size
    std::size_t _count = 0;
  };

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SharedLinkedMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return *_leaf->entry(_position & kMask); }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      ++_position;
      _leaf = (_position & kMask) == 0 ? _map->leafFor(_position) : _leaf;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a._position == b._position;
    }

   private:
    friend class SharedLinkedMap;
    const_iterator(const SharedLinkedMap* map, std::size_t position)
        : _map(map), _position(position), _leaf(map->leafFor(position)) {}

    const SharedLinkedMap* _map = nullptr;
    std::size_t _position = 0;
    const Node* _leaf = nullptr;
  };
  using iterator = const_iterator;

  SharedLinkedMap() = default;
  SharedLinkedMap(std::initializer_list<value_type> entries) {
    for (const auto& entry : entries) insert_or_assign(entry.first, entry.second);
  }

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, _size); }

  // The entry at `position` in insertion order; end() past the last. O(log n).
  const_iterator nth(size_type position) const {
    return position < _size ? const_iterator(this, position) : end();
  }

  size_type size() const { return _size; }
  bool empty() const { return _size == 0; }

  const_iterator find(const K& key) const {
    const std::optional<std::size_t> position = positionOf(key);
    return position ? const_iterator(this, *position) : end();
  }
  bool contains(const K& key) const { return positionOf(key).has_value(); }
  size_type count(const K& key) const { return contains(key) ? 1 : 0; }

  const V& at(const K& key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("SharedLinkedMap::at: no such key");
    return it->second;
  }

  // Replaces the value under an existing key in place of order, else appends.
  template <class M>
  std::pair<const_iterator, bool> insert_or_assign(const K& key, M&& value) {
    auto entry = std::make_shared<const value_type>(key, std::forward<M>(value));
    if (const std::optional<std::size_t> position = positionOf(key)) {
      _root = assign(_root.get(), _shift, *position, std::move(entry));
      return {const_iterator(this, *position), false};
    }
    return {append(std::move(entry)), true};
  }
  // Appends unless the key is present; then nothing changes.
  template <class... Args>
  std::pair<const_iterator, bool> emplace(const K& key, Args&&... args) {
    if (const auto it = find(key); it != end()) return {it, false};
    return {append(std::make_shared<const value_type>(
                std::piecewise_construct, std::forward_as_tuple(key),
                std::forward_as_tuple(std::forward<Args>(args)...))),
            true};
  }

  void clear() { *this = SharedLinkedMap(); }

  friend bool operator==(const SharedLinkedMap& a, const SharedLinkedMap& b) {
    if (a._size != b._size) return false;
    if (a._root == b._root) return true;
    if (a._index == b._index) return sameShape(a._root.get(), b._root.get(), a._shift);
    for (const auto& [key, value] : a) {
      const auto it = b.find(key);
      if (it == b.end() || !(it->second == value)) return false;
    }
    return true;
  }

  // Where the key stands in insertion order, as nth counts.
  std::optional<std::size_t> positionOf(const K& key) const {
    if (!_index) return std::nullopt;
    return _index->find(key, [this](std::size_t position) -> const K& {
      return leafFor(position)->entry(position & kMask)->first;
    });
  }

 private:
  // The leaf holding `position`; null at the end.
  const Node* leafFor(std::size_t position) const {
    if (position >= _size) return nullptr;
    const Node* node = _root.get();
    for (unsigned level = _shift; level > 0; level -= kBits) {
      node = node->child((position >> level) & kMask);
    }
    return node;
  }

  static NodePtr assign(const Node* node, unsigned level, std::size_t position, EntryPtr entry) {
    auto copy = std::make_shared<Node>(node ? *node : Node{});
    const std::size_t slot = (position >> level) & kMask;
    if (level == 0) {
      copy->items[slot] = std::move(entry);
    } else {
      copy->items[slot] = assign(copy->child(slot), level - kBits, position, std::move(entry));
    }
    return copy;
  }

  const_iterator append(EntryPtr entry) {
    const std::size_t position = _size;
    if (!_root) {
      _root = std::make_shared<const Node>();
    } else if ((position >> kBits) >= (std::size_t{1} << _shift)) {
      // The tree is full: it becomes the first child of a new root one level up.
      auto root = std::make_shared<Node>();
      root->items[0] = std::move(_root);
      _root = std::move(root);
      _shift += kBits;
    }
    const K& key = entry->first;
    if (!_index) {
      _index = std::make_shared<Index>();
    } else if (_index.use_count() > 1) {
      _index = std::make_shared<Index>(*_index);
    }
    _index->add(key, position);
    _root = assign(_root.get(), _shift, position, std::move(entry));
    ++_size;
    return const_iterator(this, position);
  }

  // Same keys at the same positions: only differing subtrees are compared.
  static bool sameShape(const Node* a, const Node* b, unsigned level) {
    if (a == b) return true;
    if (!a || !b) return false;
    for (std::size_t i = 0; i < kWidth; ++i) {
      if (level == 0) {
        const value_type* x = a->entry(i);
        const value_type* y = b->entry(i);
        if (x == y) continue;
        if (!x || !y || !(x->second == y->second)) return false;
      } else if (!sameShape(a->child(i), b->child(i), level - kBits)) {
        return false;
      }
    }
    return true;
  }

  NodePtr _root{};
  unsigned _shift = 0;  // bits of a position above the leaf level
  std::size_t _size = 0;
  std::shared_ptr<Index> _index{};
};

}  // namespace zt::platform::state
