#pragma once
// What the port, time-out and multicast fields accept. A field stores only a value the
// workers and the server can use; anything else shows its error and stores nothing.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zt::app {

// 1..65535, decimal digits only.
std::optional<std::int64_t> parsePortField(std::string_view text);
// Milliseconds above zero, decimal digits only.
std::optional<std::int64_t> parseTimeoutField(std::string_view text);
// A dotted IPv4 address in 224.0.0.0/4, exactly as written (no blanks).
bool isMulticastGroupField(std::string_view text);

}  // namespace zt::app
