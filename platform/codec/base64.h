#pragma once
// Base64 in the standard alphabet and in the URL-safe one. Decoders are strict: no white space,
// no foreign characters, padding only at the end and only where it belongs, unused bits zero;
// anything else throws DecodeError.

#include <string>
#include <string_view>

#include "platform/codec/bytes.h"
#include "platform/codec/decode_error.h"

namespace zt::platform::codec {

enum class Base64Padding { keep, omit };

// Standard alphabet with "=" padding.
std::string base64Encode(ByteView data);
// The same appended to `out`, which grows once.
void appendBase64(std::string& out, ByteView data);
// Requires the padded form (length a multiple of four).
Bytes base64Decode(std::string_view text);

// URL-safe alphabet ("-" and "_"); file names and query values drop the padding.
std::string base64UrlEncode(ByteView data, Base64Padding padding = Base64Padding::keep);
// Accepts the padded and the unpadded form.
Bytes base64UrlDecode(std::string_view text);

}  // namespace zt::platform::codec
