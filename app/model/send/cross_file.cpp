/*
 * Renders a chosen file as one line of text, with sizes in place of its binary content.
 */
#include "app/model/send/cross_file.h"

#include "platform/json/mapper.h"

namespace zt::app {

namespace {
// An empty buffer prints 0 and an absent one null, so the two can be told apart.
std::string lengthOrNull(const std::optional<platform::Bytes>& bytes) {
  return bytes ? std::to_string(bytes->size()) : "null";
}
}  // namespace

std::string toString(const CrossFile& file) {
  return "CrossFile(name: " + file.name + ", fileType: " + platform::json::toString(file.fileType) +
         ", size: " + std::to_string(file.size) + ", thumbnail: " + lengthOrNull(file.thumbnail) +
         ", asset: " + file.asset.value_or("null") + ", path: " + file.path.value_or("null") +
         ", bytes: " + lengthOrNull(file.bytes) + ")";
}

}  // namespace zt::app
