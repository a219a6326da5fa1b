#include "common/model/dto/prepare_upload_request_dto.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/json/mapper.h"

namespace zt::common {
namespace {

// An empty files member; no other text of the record can hold it, since a quote inside a
// string is written escaped.
constexpr std::string_view kNoFiles = R"("files":{})";

}  // namespace

PrepareUploadRequestText::PrepareUploadRequestText(const PrepareUploadRequestDto& head) {
  PrepareUploadRequestDto empty{.info = head.info, .files = {}, .groupContext = head.groupContext};
  std::string text = platform::json::toJsonText(empty);
  const std::size_t at = text.find(kNoFiles);
  if (at == std::string::npos) throw std::logic_error("prepare-upload record without files");
  const std::size_t open = at + kNoFiles.size() - 1;  // before its closing brace
  _tail = text.substr(open);
  text.resize(open);
  _text = std::move(text);
}

void PrepareUploadRequestText::addFile(const std::string& id, const FileDto& file) {
  if (!std::exchange(_first, false)) _text += ',';
  _text += platform::json::toJsonText(platform::json::Json(id));
  _text += ':';
  _text += platform::json::toJsonText(platform::json::toJson(file));
}

std::string PrepareUploadRequestText::finish() && {
  _text += _tail;
  return std::move(_text);
}

}  // namespace zt::common
