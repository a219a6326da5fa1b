#pragma once
// One received file or text message in the receive history. The generated rules apply, except
// that "isMessage" is true only for the JSON value true: a missing key, null, a number or a
// text all read as false.

#include <cstdint>
#include <optional>
#include <string>

#include "common/model/dto/file_type.h"
#include "platform/json/codec.h"
#include "platform/json/timestamp.h"

namespace zt::app {

struct ReceiveHistoryEntry {
  std::string id{};        // a file's id in its transfer; a fresh UUID for a message
  std::string fileName{};  // for a message, its text
  common::FileType fileType = common::FileType::other;
  std::optional<std::string> path{};  // where the file was saved; absent for a message
  bool savedToGallery = false;
  bool isMessage = false;
  std::int64_t fileSize = 0;  // bytes; for a message, the UTF-8 length of its text
  std::string senderAlias{};
  platform::json::Timestamp timestamp{};  // UTC

  bool operator==(const ReceiveHistoryEntry&) const = default;
};
ZT_JSON_RECORD(ReceiveHistoryEntry, (id, fileName, fileType, path, savedToGallery, isMessage,
                                     fileSize, senderAlias, timestamp))

}  // namespace zt::app

template <>
struct zt::platform::json::Codec<zt::app::ReceiveHistoryEntry> {
  static Json write(const zt::app::ReceiveHistoryEntry& entry);
  // Throws MappingError.
  static zt::app::ReceiveHistoryEntry read(const Json& value);
};
