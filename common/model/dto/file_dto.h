#pragma once
// One offered file. Its JSON is hand-written (FileDtoMapper): the type travels as a MIME type
// (as a FileType name only towards a "1.0" peer), absent values are left out, and reading is
// strict. Every record, map or list holding FileDto values goes through it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/model/dto/file_metadata.h"
#include "common/model/dto/file_type.h"
#include "platform/json/codec.h"
#include "platform/state/heap_optional.h"

namespace zt::common {

struct FileDto {
  std::string id{};  // unique within its session
  std::string fileName{};
  std::int64_t size = 0;  // bytes
  FileType fileType = FileType::other;
  // Rarely set, so kept on the heap: a session holds a record for each of thousands of files.
  platform::state::HeapOptional<std::string> hash{};
  platform::state::HeapOptional<std::string> preview{};  // the text of a lone text message
  platform::state::HeapOptional<FileMetadata> metadata{};
  // Meant for a peer of version "1.0"; never in the JSON, false when read.
  bool targetIsV1 = false;

  // The media type of fileName by its extension, "application/octet-stream" when unknown.
  std::string_view lookupMime() const;

  // metadata takes no part in equality or hash.
  bool operator==(const FileDto& other) const;
};
ZT_JSON_RECORD(FileDto, (id, fileName, size, fileType, hash, preview, metadata, targetIsV1))

struct FileDtoMapper {
  static platform::json::Json encode(const FileDto& file);
  // Throws platform::json::MappingError.
  static FileDto decode(const platform::json::Json& value);
  static std::size_t hash(const FileDto& file);
};

}  // namespace zt::common

template <>
struct zt::platform::json::Codec<zt::common::FileDto> {
  static Json write(const zt::common::FileDto& file) {
    return zt::common::FileDtoMapper::encode(file);
  }
  static zt::common::FileDto read(const Json& value) {
    return zt::common::FileDtoMapper::decode(value);
  }
  static std::size_t hash(const zt::common::FileDto& file) {
    return zt::common::FileDtoMapper::hash(file);
  }
};
