#pragma once
// How a picture taken from the clipboard is named: its type guessed from its first bytes, and
// a name from the minute it was pasted.

#include <ctime>
#include <string>
#include <string_view>

#include "platform/codec/bytes.h"

namespace zt::app {

// "jpeg", "png", "gif" or "bmp" by the first two bytes; "png" for anything else, including
// one byte or none.
std::string determineImageType(platform::ByteView bytes);

// The number with at least two digits: 5 -> "05".
std::string twoDigitString(int value);

// "clipboard_2025-03-03_09-05.png" for 9:05 local time on 3 March 2025 and the type "png".
std::string clipboardImageName(const std::tm& localTime, std::string_view type);

}  // namespace zt::app
