#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Every text that
// arrives from outside (request bodies, arguments, file bytes sent as a message) is checked
// with this one rule.

#include <string_view>

#include "platform/codec/bytes.h"

namespace zt::platform {

bool isValidUtf8(std::string_view text);

inline bool isValidUtf8(ByteView bytes) {
  return isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zt::platform
