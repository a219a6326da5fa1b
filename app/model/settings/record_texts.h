#pragma once
// Records kept in a settings text list, one JSON object text per record, in list order.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/mapper.h"
#include "platform/prefs/preferences.h"

namespace zt::app {

// Throws PreferenceTypeError for a text that is not the JSON of an object, and MappingError
// for an object the record's mapper cannot read.
template <class T>
std::vector<T> recordsFromTexts(const std::vector<std::string>& texts, std::string_view key) {
  std::vector<T> records;
  records.reserve(texts.size());
  for (const std::string& text : texts) {
    platform::json::Json parsed;
    try {
      parsed = platform::json::parseJson(text);
    } catch (const platform::json::MappingError& e) {
      throw platform::prefs::PreferenceTypeError("The setting " + std::string(key) +
                                                 " holds a text that is not JSON: " + e.what());
    }
    if (!parsed.is_object()) {
      throw platform::prefs::PreferenceTypeError("The setting " + std::string(key) +
                                                 " holds a JSON " + parsed.type_name() +
                                                 " where an object belongs");
    }
    records.push_back(platform::json::fromJson<T>(parsed));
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
