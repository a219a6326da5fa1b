/*
 * Reads typed members of one JSON object for the record mappers. The typed getters look a member
 * up with find, which folds missing and null into nullptr, then check its type and either convert
 * it or end in fail. The reader copies neither the object nor the type name, so both must outlive
 * it.
 */
#include "app/model/chat/chat_json_reader.h"

#include <limits>

namespace zt::app::chat_json {

using platform::json::MappingError;

Reader::Reader(const Json& object, std::string_view typeName)
    : _object(object), _typeName(typeName) {
  if (!object.is_object()) fail("", "expected a JSON object");
}

void Reader::fail(std::string_view key, std::string reason) const {
  MappingError error(std::move(reason));
  if (!key.empty()) error.prependKey(key);
  error.setTypeName(_typeName);
  throw error;
}

const Json* Reader::find(std::string_view key) const {
  const auto found = _object.find(key);
  if (found == _object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::string Reader::requiredText(std::string_view key) const {
  const Json* value = find(key);
  // fail never returns, so the dereference below is reached only with a value.
  if (value == nullptr) fail(key, "value is missing or null");
  if (!value->is_string()) fail(key, "expected text");
  return value->get<std::string>();
}

std::optional<std::string> Reader::optionalText(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) fail(key, "expected text or null");
  return value->get<std::string>();
}

std::optional<std::int64_t> Reader::optionalInteger(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  // A number written as 3.0 is held as floating point and is refused, although it is whole.
  if (!value->is_number_integer()) fail(key, "expected a whole number or null");
  // Large positive numbers are held unsigned, and reading them as signed would wrap:
  // 9223372036854775808 would come out negative.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    fail(key, "number out of range");
  }
  return value->get<std::int64_t>();
}

std::optional<double> Reader::optionalNumber(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  // Whole numbers pass as well: 2 reads as 2.0.
  if (!value->is_number()) fail(key, "expected a number or null");
  return value->get<double>();
}

std::optional<bool> Reader::optionalFlag(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) fail(key, "expected a boolean or null");
  return value->get<bool>();
}

// The pointer leads into the object being read, and the elements are not checked; that is left to
// the caller.
const Json* Reader::optionalArray(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) return nullptr;
  if (!value->is_array()) fail(key, "expected a list or null");
  return value;
}

}  // namespace zt::app::chat_json
