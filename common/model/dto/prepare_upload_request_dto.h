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

// The request's JSON text, the very text its record writes, with the files added one by one:
// a tree of a whole request held every file again in its heaviest form (16 MB for 10,000).
class PrepareUploadRequestText {
 public:
  // The files of `head` are left out; addFile gives them. `expectedFiles` sizes the text from
  // the first file, so that thousands are not grown into by doubling.
  explicit PrepareUploadRequestText(const PrepareUploadRequestDto& head,
                                    std::size_t expectedFiles = 0);
  void addFile(const std::string& id, const FileDto& file);
  std::string finish() &&;

 private:
  std::string _text;  // up to the files so far
  std::string _tail;  // what follows the files
  bool _first = true;
  std::size_t _expectedFiles = 0;
};

}  // namespace zt::common
