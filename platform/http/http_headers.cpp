/*
 * Stores fields in one flat list and searches it from the front, so repeated names can coexist and
 * get returns the earliest. Fields enter through add or set, and both run checkField first, so a
 * stored entry has passed it; the initializer list goes through add. Lookup and removal share
 * equalsIgnoreCase, which folds ASCII letters only and ignores the locale.
 */
#include "platform/http/http_headers.h"

#include <algorithm>

#include "platform/http/http_error.h"

namespace zt::platform::http {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' 0x41 becomes 0x61, while '[' 0x5B becomes
  // 0x7B, past 'z', and is rejected.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void checkField(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return isTokenChar(static_cast<unsigned char>(c));
      })) {
    throw HttpError("Invalid header name: \"" + std::string(name) + "\"");
  }
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw HttpError("Invalid value for header " + std::string(name));
  }
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

HttpHeaders::HttpHeaders(std::initializer_list<Entry> entries) {
  for (const auto& [name, value] : entries) add(name, value);
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [key, value] : _entries) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpHeaders::getAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : _entries) {
    if (equalsIgnoreCase(key, name)) values.push_back(value);
  }
  return values;
}

bool HttpHeaders::contains(std::string_view name) const {
  return get(name).has_value();
}

void HttpHeaders::add(std::string name, std::string value) {
  checkField(name, value);
  _entries.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(std::string name, std::string value) {
  checkField(name, value);
  // Runs after the check, so a rejected value leaves the old fields in place. The replacement goes
  // to the end of the list.
  remove(name);
  _entries.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(_entries, [&](const Entry& e) { return equalsIgnoreCase(e.first, name); });
}

}  // namespace zt::platform::http
