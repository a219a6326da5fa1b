#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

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
  // The files of `head` are left out; addFile gives them.
  explicit PrepareUploadRequestText(const PrepareUploadRequestDto& head);
  void addFile(const std::string& id, const FileDto& file);
  // The text not yet taken, for a request written piece by piece: take() hands it over and
  // the files that follow continue it; finish() ends it (all of it when nothing was taken).
  std::size_t size() const { return _text.size(); }
  std::string take() { return std::exchange(_text, std::string()); }
  std::string finish() &&;

 private:
  std::string _text;  // up to the files so far
  std::string _tail;  // what follows the files
  bool _first = true;
};

}  // namespace zt::common
