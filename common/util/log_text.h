#pragma once
// Log lines carry texts that peers chose (aliases, names, ids). Escaping their control and
// bidirectional characters keeps one record on one line and makes a forged line impossible.

#include <string>
#include <string_view>

namespace zt::common {

// The text with "\n", "\r" and "\t" written as such, other C0 controls and DEL as "\xHH", and C1
// controls and bidirectional controls as "\uHHHH"; everything else unchanged.
std::string escapeLogText(std::string_view text);
// The same, appended to `out`.
void appendEscapedLogText(std::string& out, std::string_view text);

}  // namespace zt::common
