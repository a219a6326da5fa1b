#pragma once
// A JSON value that must be an object, for fields whose content another record reads.

#include <functional>
#include <string>

#include "platform/json/codec.h"

namespace zt::platform::json {

struct JsonObject {
  Json value = Json::object();

  bool operator==(const JsonObject&) const = default;
};

template <>
struct Codec<JsonObject> {
  static Json write(const JsonObject& object) { return object.value; }
  static JsonObject read(const Json& value) {
    if (!value.is_object()) throw MappingError("expected a JSON object");
    return JsonObject{value};
  }
  static std::size_t hash(const JsonObject& object) { return std::hash<Json>{}(object.value); }
  static std::string text(const JsonObject& object) { return object.value.dump(); }
};

}  // namespace zt::platform::json
