#pragma once
// Test names for parameterised cases whose labels are sentences: gtest accepts only
// [A-Za-z0-9_], and "/0", "/1" in a ctest listing says nothing about the failing case.

#include <cctype>
#include <string>
#include <string_view>

namespace zt::test_support {

// "info answer: the record's port" -> "InfoAnswerTheRecordsPort".
inline std::string caseName(std::string_view label) {
  std::string name;
  bool wordStart = true;
  for (const char c : label) {
    if (c == '\'') continue;  // "record's" stays one word
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u)) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(u)) : c;
    wordStart = false;
  }
  return name.empty() ? "Unnamed" : name;
}

}  // namespace zt::test_support
