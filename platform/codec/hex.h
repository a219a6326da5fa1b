#pragma once
// Hexadecimal text of bytes, two digits a byte.

#include <string>
#include <string_view>

#include "platform/codec/bytes.h"
#include "platform/codec/decode_error.h"

namespace zt::platform::codec {

std::string toHexLower(ByteView data);
std::string toHexUpper(ByteView data);

// Accepts either letter case; an odd length or a non-hex character throws DecodeError.
Bytes fromHex(std::string_view text);

}  // namespace zt::platform::codec
