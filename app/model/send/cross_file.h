#pragma once
// One thing chosen for sending: a file, an entry of a picked folder, or a text or image held in
// memory. Every send starts from a list of these; the JSON form exists for diagnostics only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/model/dto/file_type.h"
#include "platform/codec/bytes.h"
#include "platform/json/codec.h"
#include "platform/json/timestamp.h"

namespace zt::app {

struct CrossFile {
  // For a folder entry: the folder's name, "/" and the relative path, so the receiver can
  // rebuild the folder.
  std::string name{};
  common::FileType fileType = common::FileType::other;
  std::int64_t size = 0;  // -1 when unknown
  std::optional<platform::Bytes> thumbnail{};
  std::optional<std::string> asset{};  // a media-library reference
  std::optional<std::string> path{};
  std::optional<platform::Bytes> bytes{};  // content held in memory
  std::optional<platform::json::Timestamp> lastModified{};
  std::optional<platform::json::Timestamp> lastAccessed{};

  bool operator==(const CrossFile&) const = default;
};
ZT_JSON_RECORD(CrossFile,
               (name, fileType, size, thumbnail, asset, path, bytes, lastModified, lastAccessed))

// A chosen list as the selection, a prompt and a session share it: a hand-over can hold
// thousands of files.
using SharedCrossFiles = std::shared_ptr<const std::vector<CrossFile>>;

// "CrossFile(name: ..., ...)"; byte fields show only their length, the times are left out.
std::string toString(const CrossFile& file);

}  // namespace zt::app
