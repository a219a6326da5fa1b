#pragma once
// Text forms used in log lines and record texts: lists as "[a, b]", absent values as "null".

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace zt::common {

inline std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + "]";
}

inline std::string listText(const std::optional<std::vector<std::string>>& items) {
  return items ? listText(*items) : "null";
}

template <class T>
std::string optionalText(const std::optional<T>& value) {
  if (!value) return "null";
  if constexpr (std::is_same_v<T, std::string>) {
    return *value;
  } else {
    return std::to_string(*value);
  }
}

}  // namespace zt::common
