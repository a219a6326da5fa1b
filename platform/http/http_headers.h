#pragma once
// Header fields of a request or a response: kept in the order they were added, names looked up
// without regard to letter case. Names must be HTTP tokens and values must not hold CR, LF or
// NUL, so that no caller can smuggle a header of its own into a message.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt::platform::http {

class HttpHeaders {
 public:
  using Entry = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Entry> entries);

  // The first value of the field, if any.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> getAll(std::string_view name) const;
  bool contains(std::string_view name) const;

  // Throws HttpError on an invalid name or value.
  void add(std::string name, std::string value);
  // Replaces every field of that name by one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  const std::vector<Entry>& entries() const { return _entries; }
  std::vector<Entry>::const_iterator begin() const { return _entries.begin(); }
  std::vector<Entry>::const_iterator end() const { return _entries.end(); }
  std::size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }

 private:
  std::vector<Entry> _entries;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace zt::platform::http
