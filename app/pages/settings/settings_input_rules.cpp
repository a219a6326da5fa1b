#include "app/pages/settings/settings_input_rules.h"

#include <arpa/inet.h>

#include <charconv>
#include <string>

namespace zt::app {

namespace {

// Longer than any time-out anyone wants, short enough for every timer type.
constexpr std::int64_t kMaxTimeoutMs = 24LL * 60 * 60 * 1000;

std::optional<std::int64_t> digits(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::optional<std::int64_t> parsePortField(std::string_view text) {
  const auto value = digits(text);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseTimeoutField(std::string_view text) {
  const auto value = digits(text);
  if (!value || *value < 1 || *value > kMaxTimeoutMs) return std::nullopt;
  return value;
}

bool isMulticastGroupField(std::string_view text) {
  // inet_pton takes exactly four dotted decimal parts, no blanks and no leading zeros' octal.
  const std::string copy(text);
  in_addr address{};
  if (::inet_pton(AF_INET, copy.c_str(), &address) != 1) return false;
  const unsigned first = ntohl(address.s_addr) >> 24;
  return first >= 224 && first <= 239;
}

}  // namespace zt::app
