#pragma once

#include <optional>
#include <string>

#include "common/model/dto/file_dto.h"
#include "common/model/dto/info_register_dto.h"
#include "platform/json/codec.h"
#include "platform/json/json_object.h"
#include "platform/json/linked_map.h"

namespace zt::common {

// The body of POST prepare-upload: the sender and its files by id, in offer order.
struct PrepareUploadRequestDto {
  InfoRegisterDto info{};
  platform::json::LinkedMap<std::string, FileDto> files{};
  // Present when the transfer belongs to a group; the group context record reads its keys.
  std::optional<platform::json::JsonObject> groupContext{};

  bool operator==(const PrepareUploadRequestDto&) const = default;
};
ZT_JSON_RECORD(PrepareUploadRequestDto, (info, files, groupContext))

}  // namespace zt::common
