#pragma once
// Records kept in a settings text list, one JSON object text per record, in list order.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/mapper.h"

namespace zt::app {

namespace detail {
// The object a record text holds; throws MappingError for a text that is not such an object.
platform::json::Json recordObject(const std::string& text);
void warnSkippedRecord(std::string_view key, std::size_t index, const std::exception& error);
}  // namespace detail

// A text that is not the JSON of a record the mapper can read is skipped with a warning: one
// damaged entry must not take the whole list (and every handler that reads it) down.
template <class T>
std::vector<T> recordsFromTexts(const std::vector<std::string>& texts, std::string_view key) {
  std::vector<T> records;
  records.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    try {
      records.push_back(platform::json::fromJson<T>(detail::recordObject(texts[i])));
    } catch (const std::exception& e) {
      detail::warnSkippedRecord(key, i, e);
    }
  }
  return records;
}

template <class T>
std::vector<std::string> recordsToTexts(const std::vector<T>& records) {
  std::vector<std::string> texts;
  texts.reserve(records.size());
  for (const T& record : records) texts.push_back(platform::json::toJsonText(record));
  return texts;
}

}  // namespace zt::app
