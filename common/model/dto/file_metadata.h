#pragma once

#include <optional>

#include "platform/json/codec.h"
#include "platform/json/timestamp.h"

namespace zt::common {

// A file's times; absent ones are left out of the JSON rather than written as null.
struct FileMetadata {
  std::optional<platform::json::Timestamp> lastModified{};
  std::optional<platform::json::Timestamp> lastAccessed{};

  bool operator==(const FileMetadata&) const = default;
};
ZT_JSON_RECORD(FileMetadata, (lastModified, lastAccessed), .omitNulls = true,
               .keys = {{"lastModified", "modified"}, {"lastAccessed", "accessed"}})

}  // namespace zt::common
