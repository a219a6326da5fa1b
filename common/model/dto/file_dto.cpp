/*
 * Converts FileDto to and from its JSON and supplies the matching equality and hash. Reading goes
 * key by key through small helpers that either return a typed value or throw an error carrying the
 * key and the type name, so a bad offer yields no half-filled record. Writing leaves absent values
 * out, and reading takes a missing optional key and a null one alike.
 */
#include "common/model/dto/file_dto.h"

#include <limits>
#include <tuple>

#include "common/model/dto/mime_types.h"
#include "platform/json/mapper.h"

namespace zt::common {

namespace json = platform::json;

namespace {

using json::Json;
using json::MappingError;

// An empty key, as decode passes when the value is no object at all, adds no key to the error.
MappingError failure(std::string_view key, std::string reason) {
  MappingError error(std::move(reason));
  if (!key.empty()) error.prependKey(key);
  error.setTypeName("FileDto");
  return error;
}

// A missing key gives nullptr but a JSON null gives a valid pointer, so callers test for both. The
// pointer refers into object and must not outlive it.
const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string requiredText(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) throw failure(key, "value is missing or null");
  if (!value->is_string()) throw failure(key, "expected text");
  return value->get<std::string>();
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw failure(key, "expected text or null");
  return value->get<std::string>();
}

std::int64_t requiredInteger(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) throw failure(key, "value is missing or null");
  // An unsigned value above the int64 maximum, such as 9223372036854775808, would turn negative in
  // the conversion below, so it is refused here. A fraction or 1.0 fails the first test.
  if (!value->is_number_integer() ||
      (value->is_number_unsigned() &&
       value->get<std::uint64_t>() >
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    throw failure(key, "expected a whole JSON number");
  }
  return value->get<std::int64_t>();
}

FileType fileTypeOf(const std::string& text) {
  // A slash marks a MIME type, so "image/png" goes to decodeFromMime while "image" is matched
  // against the enum names; "Image" matches none and becomes other.
  if (text.find('/') != std::string::npos) return decodeFromMime(text);
  for (const FileType type : {FileType::image, FileType::video, FileType::pdf, FileType::text,
                              FileType::apk, FileType::other}) {
    if (text == json::enumName(type)) return type;
  }
  return FileType::other;
}

}  // namespace

std::string_view FileDto::lookupMime() const {
  return mimeTypeOfFileName(fileName);
}

bool FileDto::operator==(const FileDto& other) const {
  return std::tie(id, fileName, size, fileType, hash, preview, targetIsV1) ==
         std::tie(other.id, other.fileName, other.size, other.fileType, other.hash, other.preview,
                  other.targetIsV1);
}

Json FileDtoMapper::encode(const FileDto& file) {
  Json object = Json::object();
  object["id"] = file.id;
  object["fileName"] = file.fileName;
  object["size"] = file.size;
  // The MIME type comes from the file name, not from fileType: a name without an extension goes
  // out as "application/octet-stream", which reads back as other.
  object["fileType"] =
      file.targetIsV1 ? std::string(json::enumName(file.fileType)) : std::string(file.lookupMime());
  if (file.hash) object["hash"] = *file.hash;
  if (file.preview) object["preview"] = *file.preview;
  if (file.metadata) object["metadata"] = json::toJson(*file.metadata);
  return object;
}

FileDto FileDtoMapper::decode(const Json& value) {
  if (!value.is_object()) throw failure("", "expected a JSON object");
  FileDto file;
  // The reading order decides which fault is reported when several keys are bad: fileType first,
  // then id.
  file.fileType = fileTypeOf(requiredText(value, "fileType"));
  file.id = requiredText(value, "id");
  file.fileName = requiredText(value, "fileName");
  file.size = requiredInteger(value, "size");
  if (file.size < 0) throw failure("size", "expected a size of 0 or more bytes");
  file.hash = optionalText(value, "hash");
  file.preview = optionalText(value, "preview");
  // Metadata that is not an object is treated as missing, not as a fault.
  if (const Json* metadata = member(value, "metadata"); metadata && metadata->is_object()) {
    try {
      file.metadata = json::fromJson<FileMetadata>(*metadata);
    } catch (MappingError& error) {
      // Caught by reference, so the bare throw passes on the same error with the outer key added.
      error.prependKey("metadata");
      error.setTypeName("FileDto");
      throw;
    }
  }
  file.targetIsV1 = false;
  return file;
}

// Covers the same fields as operator==, leaving metadata out; adding it here alone would give
// equal files different hashes.
std::size_t FileDtoMapper::hash(const FileDto& file) {
  std::size_t seed = json::hashOf(file.id);
  for (const std::size_t part :
       {json::hashOf(file.fileName), json::hashOf(file.size), json::hashOf(file.fileType),
        json::hashOf(file.hash), json::hashOf(file.preview), json::hashOf(file.targetIsV1)}) {
    // The running seed feeds each step, so the order of the parts counts as well as their values.
    seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

}  // namespace zt::common
