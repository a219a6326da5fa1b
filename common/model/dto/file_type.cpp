/*
 * Sorts a MIME type into a FileType by prefix or exact match; "audio/mpeg", like others without a
 * rule, falls to other.
 */
#include "common/model/dto/file_type.h"

namespace zt::common {

FileType decodeFromMime(std::string_view mime) {
  if (mime.starts_with("image/")) return FileType::image;
  if (mime.starts_with("video/")) return FileType::video;
  if (mime == "application/pdf") return FileType::pdf;
  if (mime.starts_with("text/")) return FileType::text;
  if (mime == "application/vnd.android.package-archive") return FileType::apk;
  return FileType::other;
}

}  // namespace zt::common
