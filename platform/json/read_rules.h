#pragma once
// Rules of reading that a record may take in place of the mapper's coercing ones (mapper.h), for
// the bodies that peers already read strictly. Declared next to the record, after its
// ZT_JSON_RECORD:
//   ZT_JSON_READ_RULES(GroupMember, .failOnWrongType = true, .everyFieldDefaulted = true)
// A record whose missing fields take something other than its member initialisers (the time of
// reading, say) declares ZT_JSON_READ_START(Type) and defines `Type ztJsonReadStart(const Type*)`
// in its .cpp. A record that is another record under its own name:
//   ZT_JSON_RECORD_EXTENDING(GroupCallLeaveDto, GroupCallRoomMessageDto)
// It reads by the base's rules unless it declares its own; its start is its own (member
// initialisers or its own ZT_JSON_READ_START).

#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/json/codec.h"

namespace zt::platform::json {

struct TruncatedField {
  std::string_view field;
  std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t max = std::numeric_limits<std::int64_t>::max();
};

struct ReadRules {
  // A value of another JSON type fails the read: text only from text, whole numbers only from
  // JSON integers, reals from numbers, flags from booleans, enums from text.
  bool failOnWrongType = false;
  // Every field may be missing or null and then keeps the value the record starts from.
  bool everyFieldDefaulted = false;
  // Entries of a list of records that are not JSON objects are skipped.
  bool skipNonObjectEntries = false;
  // An enum takes its default for anything but one of its names, whatever the JSON type.
  bool enumsNeverFail = false;
  // Whole-number fields that take any JSON number cut toward zero; outside [min, max] or the
  // field's type the read fails.
  TruncatedField truncated[RecordOptions::kMaxListed] = {};

  constexpr const TruncatedField* truncatedOf(std::string_view field) const {
    for (const auto& entry : truncated) {
      if (!entry.field.empty() && entry.field == field) return &entry;
    }
    return nullptr;
  }
};

}  // namespace zt::platform::json

#define ZT_JSON_READ_RULES(Type, ...)                                      \
  constexpr ::zt::platform::json::ReadRules ztJsonReadRules(const Type*) { \
    return ::zt::platform::json::ReadRules{__VA_ARGS__};                   \
  }

#define ZT_JSON_READ_START(Type) Type ztJsonReadStart(const Type*);

#define ZT_JSON_RECORD_EXTENDING(Type, Base, ...)                                         \
  BOOST_DESCRIBE_STRUCT(Type, (Base), ())                                                 \
  constexpr ::zt::platform::json::RecordOptions ztJsonRecordOptions(const Type*) {        \
    return ::zt::platform::json::RecordOptions{.name = #Type __VA_OPT__(, ) __VA_ARGS__}; \
  }
