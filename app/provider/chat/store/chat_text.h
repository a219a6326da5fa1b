#pragma once
// Text rules of the chat stores on UTF-8: trimming Unicode white space, lower-casing for
// case-insensitive search, and the UTF-8 check of decoded file names. Bytes that are not
// UTF-8 are kept as they are by the first two.

#include <string>
#include <string_view>

namespace zt::app::chat_text {

// Without leading and trailing white space (ASCII blanks, NEL, NBSP and the Unicode spaces,
// line and paragraph separators and BOM).
std::string_view trim(std::string_view text);

// Every letter in its lower-case form (simple Unicode case mapping).
std::string toLower(std::string_view text);

bool isValidUtf8(std::string_view text);

}  // namespace zt::app::chat_text
