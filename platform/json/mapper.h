#pragma once
// The generic record mapper: JSON writing and reading, hash and text form of every record
// declared with ZT_JSON_RECORD (codec.h), so that the rules live here once.
//
// Writing: keys in field order (renamed where declared), an absent optional as null (left out
// in records that omit nulls), enums by name, records as objects, maps as objects, sets and
// lists as arrays, times as ISO-8601 UTC text.
// Reading: a record needs an object; unknown keys are ignored; a missing or null field fails
// with a MappingError naming its key unless it is optional (absent) or defaulted. Values are
// coerced: text takes any value's text form; whole numbers take numbers (rounded) or numeric
// text; flags take booleans, numbers (non-zero) or the text "true" (anything else is false);
// times take ISO-8601 text or epoch milliseconds; enums take their names, anything else reads
// as the enum's default. Whatever cannot be coerced fails.
// A record may read by stricter rules of its own (read_rules.h).
// Equality is the record's own operator== (maps compare key by key, sets regardless of order).

#include <algorithm>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/codec.h"
#include "platform/json/linked_map.h"
#include "platform/json/mapping_error.h"
#include "platform/json/parser.h"
#include "platform/json/read_rules.h"
#include "platform/json/timestamp.h"
#include "platform/state/heap_optional.h"

namespace zt::platform::json {

// ---- kinds of types ----------------------------------------------------------------------

template <class T>
concept HasCodec = requires(const T& value, const Json& json) {
  { Codec<T>::write(value) } -> std::convertible_to<Json>;
  { Codec<T>::read(json) } -> std::same_as<T>;
};

template <class T>
concept Record = boost::describe::has_describe_members<T>::value && requires {
  { ztJsonRecordOptions(static_cast<const T*>(nullptr)) } -> std::same_as<RecordOptions>;
};

template <class T>
concept DescribedEnum = std::is_enum_v<T> && boost::describe::has_describe_enumerators<T>::value;

template <class T>
concept EnumWithDefault = DescribedEnum<T> && requires {
  { ztJsonEnumDefault(static_cast<const T*>(nullptr)) } -> std::same_as<T>;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsOptional<state::HeapOptional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsSet : std::false_type {};
template <class T, class C, class A>
struct IsSet<std::set<T, C, A>> : std::true_type {};

template <class T>
struct IsLinkedMap : std::false_type {};
template <class V>
struct IsLinkedMap<LinkedMap<std::string, V>> : std::true_type {};

template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

template <class T>
inline constexpr bool kIsWholeNumber =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class T>
inline constexpr bool kAlwaysFalse = false;

template <class T>
constexpr RecordOptions recordOptions() {
  return ztJsonRecordOptions(static_cast<const T*>(nullptr));
}

template <class T>
constexpr ReadRules readRules() {
  if constexpr (requires {
                  { ztJsonReadRules(static_cast<const T*>(nullptr)) } -> std::same_as<ReadRules>;
                }) {
    return ztJsonReadRules(static_cast<const T*>(nullptr));
  } else {
    return ReadRules{};
  }
}

// What a record's missing fields keep when it is read.
template <class T>
T readStart() {
  if constexpr (requires {
                  { ztJsonReadStart(static_cast<const T*>(nullptr)) } -> std::same_as<T>;
                }) {
    return ztJsonReadStart(static_cast<const T*>(nullptr));
  } else {
    return T{};
  }
}

// The reading rules of the record a value belongs to, for the values inside it.
struct ValueRules {
  bool failOnWrongType = false;
  bool skipNonObjectEntries = false;
  bool enumsNeverFail = false;
};

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public |
                                                         boost::describe::mod_inherited>;

inline void hashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Coercions of single values (mapper.cpp). None is given null.
std::string readText(const Json& value);
std::int64_t readWholeNumber(const Json& value);
double readReal(const Json& value);
bool readFlag(const Json& value);
Timestamp readTime(const Json& value);
std::string jsonText(const Json& value);
MappingError missingValue();

template <class T>
Json writeValue(const T& value);
template <class T>
T readValue(const Json& value, ValueRules rules = {});
template <class T>
std::size_t hashValue(const T& value);
template <class T>
std::string textValue(const T& value);

template <DescribedEnum E>
std::string_view enumName(E value) {
  std::string_view name;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto enumerator) {
    if (enumerator.value == value) name = enumerator.name;
  });
  return name;
}

template <DescribedEnum E>
E readEnum(const Json& value) {
  std::optional<E> found;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto enumerator) {
      if (!found && text == enumerator.name) found = enumerator.value;
    });
  }
  if (found) return *found;
  if constexpr (EnumWithDefault<E>) {
    return ztJsonEnumDefault(static_cast<const E*>(nullptr));
  } else {
    throw MappingError("not a known name: " + jsonText(value));
  }
}

template <Record T>
Json writeRecord(const T& record) {
  constexpr RecordOptions options = recordOptions<T>();
  Json object = Json::object();
  boost::mp11::mp_for_each<Members<T>>([&](auto member) {
    const auto& field = record.*member.pointer;
    using Field = std::remove_cvref_t<decltype(field)>;
    if constexpr (IsOptional<Field>::value) {
      if (options.omitNulls && !field) return;
    }
    object[std::string(options.keyOf(member.name))] = writeValue(field);
  });
  return object;
}

template <class T>
struct WholeNumberOf {
  using type = void;
};
template <class T>
requires kIsWholeNumber<T>
struct WholeNumberOf<T> {
  using type = T;
};
template <class T>
requires kIsWholeNumber<T>
struct WholeNumberOf<std::optional<T>> {
  using type = T;
};

template <class N>
N readTruncated(const Json& value, const TruncatedField& bounds) {
  if (!value.is_number()) throw MappingError("expected a number: " + jsonText(value));
  const double whole = std::trunc(value.get<double>());
  const double low =
      std::max(static_cast<double>(bounds.min), static_cast<double>(std::numeric_limits<N>::min()));
  const double high =
      std::min(static_cast<double>(bounds.max), static_cast<double>(std::numeric_limits<N>::max()));
  // 2^63 is where a 64-bit maximum lands as a real; it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(whole >= low && whole <= high && whole < kLimit)) {
    throw MappingError("number out of range: " + jsonText(value));
  }
  return static_cast<N>(whole);
}

template <Record T>
T readRecord(const Json& json, T record = readStart<T>()) {
  constexpr RecordOptions options = recordOptions<T>();
  constexpr ReadRules rules = readRules<T>();
  constexpr ValueRules valueRules{.failOnWrongType = rules.failOnWrongType,
                                  .skipNonObjectEntries = rules.skipNonObjectEntries,
                                  .enumsNeverFail = rules.enumsNeverFail};
  try {
    if (!json.is_object()) throw MappingError("expected a JSON object");
    boost::mp11::mp_for_each<Members<T>>([&](auto member) {
      auto& field = record.*member.pointer;
      using Field = std::remove_cvref_t<decltype(field)>;
      const std::string_view key = options.keyOf(member.name);
      const auto found = json.find(std::string(key));
      if (found == json.end() || found->is_null()) {
        if (rules.everyFieldDefaulted || options.isDefaulted(member.name)) return;
        if constexpr (IsOptional<Field>::value) {
          field = std::nullopt;
          return;
        } else {
          MappingError error = missingValue();
          error.prependKey(key);
          throw error;
        }
      }
      try {
        using Whole = typename WholeNumberOf<Field>::type;
        if constexpr (!std::is_void_v<Whole>) {
          if (const TruncatedField* bounds = rules.truncatedOf(member.name)) {
            field = readTruncated<Whole>(*found, *bounds);
            return;
          }
        }
        field = readValue<Field>(*found, valueRules);
      } catch (MappingError& error) {
        error.prependKey(key);
        throw;
      }
    });
    return record;
  } catch (MappingError& error) {
    error.setTypeName(options.name);
    throw;
  }
}

template <class T>
Json writeValue(const T& value) {
  if constexpr (HasCodec<T>) {
    return Codec<T>::write(value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                       kIsWholeNumber<T> || std::is_floating_point_v<T>) {
    return value;
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return formatIso8601(value);
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (IsOptional<T>::value) {
    return value ? writeValue(*value) : Json(nullptr);
  } else if constexpr (DescribedEnum<T>) {
    return std::string(enumName(value));
  } else if constexpr (Record<T>) {
    return writeRecord(value);
  } else if constexpr (IsVariant<T>::value) {
    // Written untagged, as the alternative it holds.
    return std::visit([](const auto& alternative) { return writeValue(alternative); }, value);
  } else if constexpr (IsLinkedMap<T>::value) {
    // Appended, not assigned by key: the ordered object's key lookup is a linear search, which
    // made writing an offer of 10,000 files quadratic. The map's keys are unique already.
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(value.size());
    for (const auto& [key, item] : value) members.emplace_back(key, writeValue(item));
    return object;
  } else if constexpr (IsVector<T>::value || IsSet<T>::value) {
    Json array = Json::array();
    for (const auto& item : value) array.push_back(writeValue(item));
    return array;
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON mapping for this type");
  }
}

[[noreturn]] void wrongType(std::string_view expected, const Json& value);

template <class T>
T readValue(const Json& value, ValueRules rules) {
  if constexpr (IsOptional<T>::value) {
    if (value.is_null()) return std::nullopt;
    return readValue<typename T::value_type>(value, rules);
  } else {
    if (value.is_null()) throw missingValue();
    if constexpr (HasCodec<T>) {
      return Codec<T>::read(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (rules.failOnWrongType && !value.is_string()) wrongType("text", value);
      return readText(value);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (rules.failOnWrongType && !value.is_boolean()) wrongType("a boolean", value);
      return readFlag(value);
    } else if constexpr (kIsWholeNumber<T>) {
      if (rules.failOnWrongType && !value.is_number_integer()) wrongType("a whole number", value);
      const std::int64_t number = readWholeNumber(value);
      if (!std::in_range<T>(number)) throw MappingError("number out of range: " + jsonText(value));
      return static_cast<T>(number);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (rules.failOnWrongType && !value.is_number()) wrongType("a number", value);
      return static_cast<T>(readReal(value));
    } else if constexpr (std::is_same_v<T, Timestamp>) {
      return readTime(value);
    } else if constexpr (std::is_same_v<T, Json>) {
      return value;
    } else if constexpr (DescribedEnum<T>) {
      if constexpr (EnumWithDefault<T>) {
        if (rules.enumsNeverFail) return readEnum<T>(value);
      }
      if (rules.failOnWrongType && !value.is_string()) wrongType("text", value);
      return readEnum<T>(value);
    } else if constexpr (Record<T>) {
      return readRecord<T>(value, readStart<T>());
    } else if constexpr (IsVariant<T>::value) {
      // Nothing in the JSON tells which alternative it is.
      throw MappingError("an untagged value of several record types cannot be read");
    } else if constexpr (IsLinkedMap<T>::value) {
      if (!value.is_object()) throw MappingError("expected a JSON object");
      T map;
      for (const auto& [key, item] : value.items()) {
        try {
          map.insert_or_assign(key, readValue<typename T::mapped_type>(item, rules));
        } catch (MappingError& error) {
          error.prependKey(key);
          throw;
        }
      }
      return map;
    } else if constexpr (IsVector<T>::value || IsSet<T>::value) {
      if (!value.is_array()) throw MappingError("expected a JSON array");
      T items;
      std::size_t index = 0;
      for (const auto& item : value) {
        if constexpr (Record<typename T::value_type>) {
          if (rules.skipNonObjectEntries && !item.is_object()) {
            ++index;
            continue;
          }
        }
        try {
          if constexpr (IsVector<T>::value) {
            items.push_back(readValue<typename T::value_type>(item, rules));
          } else {
            items.insert(readValue<typename T::value_type>(item, rules));
          }
        } catch (MappingError& error) {
          error.prependKey(std::to_string(index));
          throw;
        }
        ++index;
      }
      return items;
    } else {
      static_assert(kAlwaysFalse<T>, "no JSON mapping for this type");
    }
  }
}

template <class T>
std::size_t hashValue(const T& value) {
  if constexpr (requires { Codec<T>::hash(value); }) {
    return Codec<T>::hash(value);
  } else if constexpr (Record<T>) {
    std::size_t seed = std::hash<std::string_view>{}(recordOptions<T>().name);
    boost::mp11::mp_for_each<Members<T>>(
        [&](auto member) { hashCombine(seed, hashValue(value.*member.pointer)); });
    return seed;
  } else if constexpr (IsOptional<T>::value) {
    return value ? hashValue(*value) ^ 0x5bd1e995ULL : 0;
  } else if constexpr (IsVariant<T>::value) {
    std::size_t seed = value.index();
    hashCombine(seed, std::visit([](const auto& v) { return hashValue(v); }, value));
    return seed;
  } else if constexpr (IsLinkedMap<T>::value || IsSet<T>::value) {
    // Order-free, as equality is.
    std::size_t sum = value.size();
    for (const auto& item : value) {
      if constexpr (IsLinkedMap<T>::value) {
        std::size_t entry = std::hash<std::string>{}(item.first);
        hashCombine(entry, hashValue(item.second));
        sum += entry;
      } else {
        sum += hashValue(item);
      }
    }
    return sum;
  } else if constexpr (IsVector<T>::value) {
    std::size_t seed = value.size();
    for (const auto& item : value) hashCombine(seed, hashValue(item));
    return seed;
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return std::hash<std::int64_t>{}(value.time_since_epoch().count());
  } else if constexpr (std::is_enum_v<T>) {
    return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value));
  } else {
    return std::hash<T>{}(value);
  }
}

template <class T>
std::string textValue(const T& value) {
  if constexpr (requires { Codec<T>::text(value); }) {
    return Codec<T>::text(value);
  } else if constexpr (Record<T>) {
    std::string text = std::string(recordOptions<T>().name) + "(";
    bool first = true;
    boost::mp11::mp_for_each<Members<T>>([&](auto member) {
      if (!first) text += ", ";
      first = false;
      text += member.name;
      text += ": ";
      text += textValue(value.*member.pointer);
    });
    return text + ")";
  } else if constexpr (HasCodec<T>) {
    return jsonText(Codec<T>::write(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (kIsWholeNumber<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_floating_point_v<T> || std::is_same_v<T, Json>) {
    return jsonText(Json(value));
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return formatIso8601(value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? textValue(*value) : "null";
  } else if constexpr (DescribedEnum<T>) {
    return std::string(enumName(value));
  } else if constexpr (IsVariant<T>::value) {
    return std::visit([](const auto& v) { return textValue(v); }, value);
  } else if constexpr (IsLinkedMap<T>::value || IsSet<T>::value || IsVector<T>::value) {
    std::string text = IsVector<T>::value ? "[" : "{";
    bool first = true;
    for (const auto& item : value) {
      if (!first) text += ", ";
      first = false;
      if constexpr (IsLinkedMap<T>::value) {
        text += item.first + ": " + textValue(item.second);
      } else {
        text += textValue(item);
      }
    }
    return text + (IsVector<T>::value ? "]" : "}");
  } else {
    static_assert(kAlwaysFalse<T>, "no text form for this type");
  }
}

std::string dumpJson(const Json& json);

}  // namespace detail

// ---- the operations -----------------------------------------------------------------------

template <class T>
Json toJson(const T& value) {
  return detail::writeValue(value);
}

// Throws MappingError.
template <class T>
T fromJson(const Json& json) {
  if constexpr (Record<T> && !HasCodec<T>) {
    return detail::readRecord<T>(json, detail::readStart<T>());
  } else {
    return detail::readValue<T>(json);
  }
}

// Reads a record over `start`: the fields the record lets be missing keep its values.
template <Record T>
T fromJson(const Json& json, T start) {
  return detail::readRecord<T>(json, std::move(start));
}

// Compact JSON text; invalid UTF-8 in texts is replaced rather than failing.
template <class T>
std::string toJsonText(const T& value) {
  return detail::dumpJson(toJson(value));
}

// Throws MappingError, also for text that is not JSON.
template <class T>
T fromJsonText(std::string_view text) {
  return fromJson<T>(parseJson(text));
}

// Reads record T out of text whose member `under` is a map of many entries: each is handed to
// `take` (key, value as V) as it is read, so that the parsed map never stands beside what the
// caller keeps of it. The record's own member stays empty. Throws MappingError.
template <Record T, class V, class Take>
T fromJsonTextEach(std::string_view text, std::string_view under, Take take) {
  const Json parsed =
      parseJson(text, {}, {.under = under, .take = [&](std::string key, Json value) {
                             try {
                               take(std::move(key), fromJson<V>(value));
                             } catch (MappingError& error) {
                               error.prependKey(std::string(under));
                               throw;
                             }
                           }});
  if (!parsed.is_object()) throw MappingError("not an object");
  return fromJson<T>(parsed);
}

// The same with each entry put into `entries`.
template <Record T, class V>
T fromJsonTextStreaming(std::string_view text, std::string_view under,
                        LinkedMap<std::string, V>& entries) {
  return fromJsonTextEach<T, V>(text, under, [&](std::string key, V value) {
    entries.insert_or_assign(std::move(key), std::move(value));
  });
}

template <class T>
std::size_t hashOf(const T& value) {
  return detail::hashValue(value);
}

// For unordered containers of records: std::unordered_set<InfoDto, json::Hash>.
struct Hash {
  template <class T>
  std::size_t operator()(const T& value) const {
    return hashOf(value);
  }
};

// "Type(field: value, ...)" for logs.
template <class T>
std::string toString(const T& value) {
  return detail::textValue(value);
}

// The name an enum value is written with.
template <DescribedEnum E>
std::string_view enumName(E value) {
  return detail::enumName(value);
}

}  // namespace zt::platform::json
