#pragma once

#include <string>

#include "platform/json/codec.h"
#include "platform/json/linked_map.h"

namespace zt::common {

// The answer to prepare-upload: one upload token per accepted file id; a file id missing here
// was declined.
struct PrepareUploadResponseDto {
  std::string sessionId{};
  platform::json::LinkedMap<std::string, std::string> files{};

  bool operator==(const PrepareUploadResponseDto&) const = default;
};
ZT_JSON_RECORD(PrepareUploadResponseDto, (sessionId, files))

}  // namespace zt::common
