#pragma once
// How a type declares its JSON mapping to the generic mapper (mapper.h).
//
// A record: a struct with public fields (each with an initialiser, `{}` at least, so that
// designated initialisers may leave fields out), then, in the same namespace,
//   ZT_JSON_RECORD(InfoDto, (alias, version, deviceModel))
// or with options (designated, in the order of RecordOptions):
//   ZT_JSON_RECORD(FileMetadata, (lastModified, lastAccessed), .omitNulls = true,
//                  .keys = {{"lastModified", "modified"}, {"lastAccessed", "accessed"}})
// An enum: ZT_JSON_ENUM(DeviceType, mobile, desktop) and, for a value that unknown names read
// as, ZT_JSON_ENUM_DEFAULT(DeviceType, desktop). Without a default an unknown name fails.
// A hand-written mapping: a specialisation of Codec<T> declared next to T (below).

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/json/mapping_error.h"

namespace zt::platform::json {

using Json = nlohmann::ordered_json;

// Specialise with
//   static Json write(const T& value);
//   static T read(const Json& value);        // never given null; throws MappingError
// and optionally
//   static std::size_t hash(const T& value);
//   static std::string text(const T& value);
// Every record, map or list holding a T then reads and writes it through these.
template <class T>
struct Codec {};

struct KeyRename {
  std::string_view field;
  std::string_view key;
};

struct RecordOptions {
  static constexpr int kMaxListed = 8;

  std::string_view name;
  // Absent optional fields are left out instead of being written as null.
  bool omitNulls = false;
  // Fields whose JSON key differs from the field name.
  KeyRename keys[kMaxListed] = {};
  // Fields that may be missing or null in JSON and then keep the value the record is built
  // with (its default member initialiser).
  std::string_view defaulted[kMaxListed] = {};

  constexpr std::string_view keyOf(std::string_view field) const {
    for (const auto& rename : keys) {
      if (rename.field == field) return rename.key;
    }
    return field;
  }
  constexpr bool isDefaulted(std::string_view field) const {
    for (const auto& name : defaulted) {
      if (!name.empty() && name == field) return true;
    }
    return false;
  }
};

}  // namespace zt::platform::json

#define ZT_JSON_RECORD(Type, Members, ...)                                                \
  BOOST_DESCRIBE_STRUCT(Type, (), Members)                                                \
  constexpr ::zt::platform::json::RecordOptions ztJsonRecordOptions(const Type*) {        \
    return ::zt::platform::json::RecordOptions{.name = #Type __VA_OPT__(, ) __VA_ARGS__}; \
  }

#define ZT_JSON_ENUM(Type, ...) BOOST_DESCRIBE_ENUM(Type, __VA_ARGS__)

#define ZT_JSON_ENUM_DEFAULT(Type, Value)         \
  constexpr Type ztJsonEnumDefault(const Type*) { \
    return Type::Value;                           \
  }
