#pragma once
// One table per handle type: numbers the UI program holds, each with a reference count and a
// shared reference to the object. A call that decodes a handle takes over the count the caller
// added before sending it and gives it back when the call ends (HandleArg), so a release by the
// UI program during the call leaves the object alive until then. Each object sits in a cell
// with its lock, which a call holds shared while its body runs.

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/src/async/async_rw_lock.h"
#include "native/src/codec.h"

namespace zt::native {

// After this number the next one is 1 again.
constexpr std::uint64_t kLastHandleNumber = 2'147'483'600;

template <typename T>
struct HandleTypeName;

// What a handle names: the object inside its lock; the table and each running call that
// decoded the handle hold the cell.
template <typename T>
struct ObjectCell {
  explicit ObjectCell(std::shared_ptr<T> o) : object(std::move(o)) {}
  core::AsyncRwLock lock;
  std::shared_ptr<T> object;
};

template <typename T>
class HandleTable {
 public:
  // Created on first use and kept for the life of the process.
  static HandleTable& instance() {
    static auto* table = new HandleTable;
    return *table;
  }

  // The new entry's count 1 belongs to whoever receives the number.
  std::uint64_t registerObject(std::shared_ptr<T> object) {
    std::unique_lock lock(_mutex);
    const std::uint64_t number = _next;
    _next = number < kLastHandleNumber ? number + 1 : 1;
    auto cell = std::make_shared<ObjectCell<T>>(std::move(object));
    if (!_entries.emplace(number, Entry{1, std::move(cell)}).second) {
      throw CodecFault(std::string(HandleTypeName<T>::value) + " handle " + std::to_string(number) +
                       " is still in use");
    }
    return number;
  }

  std::shared_ptr<ObjectCell<T>> lookup(std::uint64_t number) const {
    std::shared_lock lock(_mutex);
    const auto it = _entries.find(number);
    if (it == _entries.end()) {
      throw CodecFault("no " + std::string(HandleTypeName<T>::value) + " with handle " +
                       std::to_string(number));
    }
    return it->second.object;
  }

  // Unknown numbers are ignored: the UI program only passes numbers it holds.
  void retain(std::uint64_t number) {
    std::unique_lock lock(_mutex);
    if (const auto it = _entries.find(number); it != _entries.end()) ++it->second.count;
  }

  void release(std::uint64_t number) {
    std::shared_ptr<ObjectCell<T>> removed;
    {
      std::unique_lock lock(_mutex);
      const auto it = _entries.find(number);
      if (it == _entries.end()) return;
      if (--it->second.count <= 0) {
        removed = std::move(it->second.object);
        _entries.erase(it);
      }
    }
    // `removed` goes here, outside the lock: the object may be destroyed now.
  }

  // Drops every entry (the core's shutdown); the objects go outside the lock.
  void clear() {
    std::unordered_map<std::uint64_t, Entry> dropped;
    std::unique_lock lock(_mutex);
    dropped.swap(_entries);
    lock.unlock();
  }

  // 0 when the number is not in the table.
  std::int32_t count(std::uint64_t number) const {
    std::shared_lock lock(_mutex);
    const auto it = _entries.find(number);
    return it == _entries.end() ? 0 : it->second.count;
  }

  void setNextNumberForTest(std::uint64_t next) {
    std::unique_lock lock(_mutex);
    _next = next;
  }

 private:
  struct Entry {
    std::int32_t count = 0;
    std::shared_ptr<ObjectCell<T>> object;
  };

  HandleTable() = default;

  mutable std::shared_mutex _mutex;
  std::unordered_map<std::uint64_t, Entry> _entries;
  std::uint64_t _next = 1;
};

// A decoded handle argument: the object for the call's length, and the count given back after.
template <typename T>
class HandleArg {
 public:
  HandleArg(std::uint64_t number, std::shared_ptr<ObjectCell<T>> cell)
      : _number(number), _object(std::move(cell)) {}
  HandleArg(HandleArg&& other) noexcept
      : _number(other._number), _object(std::move(other._object)) {}
  HandleArg(const HandleArg&) = delete;
  HandleArg& operator=(const HandleArg&) = delete;
  HandleArg& operator=(HandleArg&&) = delete;
  ~HandleArg() {
    if (_object) {
      _object.reset();
      HandleTable<T>::instance().release(_number);
    }
  }

  T& operator*() const { return *_object->object; }
  T* operator->() const { return _object->object.get(); }
  const std::shared_ptr<T>& object() const { return _object->object; }
  core::AsyncRwLock& lock() const { return _object->lock; }
  std::uint64_t number() const { return _number; }

 private:
  std::uint64_t _number;
  std::shared_ptr<ObjectCell<T>> _object;
};

template <typename T>
HandleArg<T> decodeHandle(WireReader& r) {
  const std::uint64_t number = decodeHandleNumber(r);
  return HandleArg<T>(number, HandleTable<T>::instance().lookup(number));
}

// Registers a new object and writes its number and size.
template <typename T>
void encodeNewHandle(std::shared_ptr<T> object, WireWriter& w) {
  const std::uint64_t number = HandleTable<T>::instance().registerObject(std::move(object));
  encodeHandleResult({number, static_cast<std::int32_t>(sizeof(T))}, w);
}

}  // namespace zt::native
