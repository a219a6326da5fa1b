/*
 * Wraps a single owning pointer, where null is the empty state and each non-empty object has its
 * own T. Constructors, copy assignment and emplace allocate a fresh T, while moves only hand the
 * pointer over. Dereferencing is unchecked; value() is the accessor that throws on empty.
 */
#pragma once
// An optional whose value lives on the heap: one pointer wide when empty (std::optional of a
// string is five), for the fields that records held by the thousand rarely set. Reads and writes
// like std::optional; copies copy the value.

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zt::platform::state {

template <class T>
class HeapOptional {
 public:
  using value_type = T;

  HeapOptional() = default;
  HeapOptional(std::nullopt_t) {}
  HeapOptional(const std::optional<T>& value) {
    if (value) _value = std::make_unique<T>(*value);
  }
  HeapOptional(std::optional<T>&& value) {
    if (value) _value = std::make_unique<T>(std::move(*value));
  }
  // The exclusions leave copies, nullopt and std::optional to their own constructors; without the
  // first, copying a non-const HeapOptional would prefer this template.
  template <class U = T>
    requires(!std::same_as<std::remove_cvref_t<U>, HeapOptional> &&
             !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::same_as<std::remove_cvref_t<U>, std::optional<T>> &&
             std::constructible_from<T, U &&>)
  HeapOptional(U&& value) : _value(std::make_unique<T>(std::forward<U>(value))) {}

  HeapOptional(const HeapOptional& other)
      : _value(other._value ? std::make_unique<T>(*other._value) : nullptr) {}
  // The source ends up empty, unlike a moved-from std::optional, which stays engaged.
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(const HeapOptional& other) {
    // The copy is made before the old value is released, so a throwing copy leaves this object as
    // it was.
    if (this != &other) _value = other._value ? std::make_unique<T>(*other._value) : nullptr;
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) {
    _value.reset();
    return *this;
  }

  bool has_value() const { return _value != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Returning const T& carries constness to the value, which unique_ptr alone would not do.
  const T& operator*() const { return *_value; }
  T& operator*() { return *_value; }
  const T* operator->() const { return _value.get(); }
  T* operator->() { return _value.get(); }
  const T& value() const {
    if (!_value) throw std::bad_optional_access();
    return *_value;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return _value ? *_value : static_cast<T>(std::forward<U>(fallback));
  }
  template <class... Args>
  T& emplace(Args&&... args) {
    // The old value dies only after the new one is built, so args may refer to it.
    _value = std::make_unique<T>(std::forward<Args>(args)...);
    return *_value;
  }
  void reset() { _value.reset(); }

  operator std::optional<T>() const { return _value ? std::optional<T>(*_value) : std::nullopt; }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    // With at least one side empty, the pointers match only when both are null.
    return a._value && b._value ? *a._value == *b._value : a._value == b._value;
  }
  friend bool operator==(const HeapOptional& a, std::nullopt_t) { return !a._value; }
  friend bool operator==(const HeapOptional& a, const std::optional<T>& b) {
    return a._value && b ? *a._value == *b : !a._value && !b;
  }
  template <class U>
    requires(!std::same_as<U, HeapOptional> && !std::same_as<U, std::nullopt_t> &&
             !std::same_as<U, std::optional<T>> && std::constructible_from<T, const U&>)
  friend bool operator==(const HeapOptional& a, const U& b) {
    // Empty equals no plain value: an empty HeapOptional<int> == 0 is false.
    return a._value && *a._value == b;
  }

 private:
  std::unique_ptr<T> _value;
};

}  // namespace zt::platform::state
