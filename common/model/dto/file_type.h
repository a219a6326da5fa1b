#pragma once

#include <string_view>

#include "platform/json/codec.h"

namespace zt::common {

// Kind of an offered file. Its own mapper reads the exact names, anything else as other; file
// offers carry a MIME type instead (FileDtoMapper).
enum class FileType { image, video, pdf, text, apk, other };
ZT_JSON_ENUM(FileType, image, video, pdf, text, apk, other)
ZT_JSON_ENUM_DEFAULT(FileType, other)

// image/*, video/*, application/pdf, text/*, the Android package type, else other; case matters.
FileType decodeFromMime(std::string_view mime);

}  // namespace zt::common
