#pragma once
// Strict readers for the hand-written JSON of chat records: a missing or null member gives the
// caller's fallback, a member of another JSON type fails with a MappingError naming the record
// and the key. Nothing is coerced (a number is never read as text, nor text as a number).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/codec.h"
#include "platform/json/mapping_error.h"

namespace zt::app::chat_json {

using Json = platform::json::Json;

class Reader {
 public:
  // Throws when `object` is not a JSON object.
  Reader(const Json& object, std::string_view typeName);

  // The member, or nullptr when it is missing or null.
  const Json* find(std::string_view key) const;

  std::string requiredText(std::string_view key) const;
  std::optional<std::string> optionalText(std::string_view key) const;
  std::optional<std::int64_t> optionalInteger(std::string_view key) const;
  std::optional<double> optionalNumber(std::string_view key) const;
  std::optional<bool> optionalFlag(std::string_view key) const;
  // A value name must be text; which names are known is the caller's business.
  std::optional<std::string> optionalName(std::string_view key) const { return optionalText(key); }
  // A JSON array, or nullptr when the member is missing or null.
  const Json* optionalArray(std::string_view key) const;

  [[noreturn]] void fail(std::string_view key, std::string reason) const;

 private:
  const Json& _object;
  std::string_view _typeName;
};

}  // namespace zt::app::chat_json
