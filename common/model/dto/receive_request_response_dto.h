/*
 * A plain record that pairs a session id with the answering side's description and its files keyed
 * by id; its JSON form comes from the member list.
 */
#pragma once

#include <string>

#include "common/model/dto/file_dto.h"
#include "common/model/dto/info_dto.h"
#include "platform/json/codec.h"
#include "platform/json/linked_map.h"

namespace zt::common {

// The browser share's answer to prepare-download.
struct ReceiveRequestResponseDto {
  InfoDto info{};
  std::string sessionId{};
  platform::json::LinkedMap<std::string, FileDto> files{};

  bool operator==(const ReceiveRequestResponseDto&) const = default;
};
ZT_JSON_RECORD(ReceiveRequestResponseDto, (info, sessionId, files))

}  // namespace zt::common
