#pragma once

#include <string_view>

namespace zt::common {

inline constexpr std::string_view kDefaultMimeType = "application/octet-stream";

// The media type of a file name by its extension (case ignored), kDefaultMimeType for a name
// without one or with one the table does not know.
std::string_view mimeTypeOfFileName(std::string_view fileName);

}  // namespace zt::common
