/*
 * Checks the mapping between C++ records and JSON in both directions, along with equality,
 * hashing, the text form and the parser beneath. The types come first, each described to the
 * mapper by a macro or a hand-written codec, because the descriptions must be in place before a
 * test converts the type. Most tests start from one fully filled sample or a table of JSON texts,
 * and compare exact output or the MappingError raised. The last parser tests hand parts of a
 * document to a callback during parsing instead of keeping them in the result.
 */
#include "platform/json/mapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "platform/json/json_object.h"
#include "tests/support/case_name.h"

namespace mapper_test {

using zt::platform::json::fromJson;
using zt::platform::json::fromJsonText;
using zt::platform::json::hashOf;
using zt::platform::json::Json;
using zt::platform::json::LinkedMap;
using zt::platform::json::MappingError;
using zt::platform::json::parseJson;
using zt::platform::json::Timestamp;
using zt::platform::json::toJson;
using zt::platform::json::toJsonText;
using zt::platform::json::toString;

enum class Colour { red, green, blue };
// The default declared below is neither the first enumerator nor zero, so a fallback to it cannot
// be mistaken for a value-initialised field.
ZT_JSON_ENUM(Colour, red, green, blue)
ZT_JSON_ENUM_DEFAULT(Colour, green)

enum class Strict { one, two };
// Without a default, an unknown name is a mapping error.
ZT_JSON_ENUM(Strict, one, two)

struct Inner {
  std::string name;
  std::optional<int> size;
  bool operator==(const Inner&) const = default;
};
// name must be present and not null; size may be absent, and is then written as null because this
// record does not omit nulls.
ZT_JSON_RECORD(Inner, (name, size))

// Fields kept on the heap read, write and compare as optionals do.
struct Sparse {
  zt::platform::state::HeapOptional<std::string> note;
  zt::platform::state::HeapOptional<Inner> inner;
  bool operator==(const Sparse&) const = default;
};
ZT_JSON_RECORD(Sparse, (note, inner), .omitNulls = true)

struct Sample {
  std::string name;
  std::optional<std::string> note;
  int count = 0;
  bool on = false;
  std::optional<Timestamp> at;
  Colour colour = Colour::red;
  std::vector<int> list;
  std::set<std::string> tags;
  LinkedMap<std::string, Inner> byId;
  std::optional<Inner> nested;
  bool operator==(const Sample&) const = default;
};
// The order listed here is the order in which keys are written.
ZT_JSON_RECORD(Sample, (name, note, count, on, at, colour, list, tags, byId, nested))

struct Times {
  std::optional<Timestamp> first;
  std::optional<Timestamp> second;
  std::string label;
  bool operator==(const Times&) const = default;
};
// Keys are renamed on reading and writing alike: first is known only as "a". label is not
// optional, so it is always written.
ZT_JSON_RECORD(Times, (first, second, label), .omitNulls = true,
               .keys = {{"first", "a"}, {"second", "b"}})

struct WithDefault {
  std::string id;
  bool custom = false;
  std::optional<std::string> maybe;
};
// custom may be missing or null in the input and then keeps its initialiser, although its type is
// not optional.
ZT_JSON_RECORD(WithDefault, (id, custom, maybe), .defaulted = {"custom"})

// A hand-written mapping: degrees as the text "21C".
struct Celsius {
  int degrees = 0;
  bool operator==(const Celsius&) const = default;
};

// Puts the custom type directly in a field, in an optional, in a list and in a map, to show that
// its codec is found in each place.
struct Weather {
  Celsius now;
  std::optional<Celsius> tomorrow;
  std::vector<Celsius> week;
  LinkedMap<std::string, Celsius> byCity;
  bool operator==(const Weather&) const = default;
};
ZT_JSON_RECORD(Weather, (now, tomorrow, week, byCity))

struct HttpFound {
  std::string ip;
  // The ordering is needed because a std::set of variants compares its alternatives.
  auto operator<=>(const HttpFound&) const = default;
};
ZT_JSON_RECORD(HttpFound, (ip))
struct MulticastFound {
  auto operator<=>(const MulticastFound&) const = default;
};
ZT_JSON_RECORD(MulticastFound, ())
struct Found {
  // Variants order by alternative index first, so MulticastFound comes before any HttpFound
  // whatever the insertion order.
  std::set<std::variant<MulticastFound, HttpFound>> methods;
};
ZT_JSON_RECORD(Found, (methods))

template <class T>
struct Box {
  T value{};
};
// An overload for the template covers each Box<T> at once; the pointer only carries the type.
template <class T>
constexpr zt::platform::json::RecordOptions ztJsonRecordOptions(const Box<T>*) {
  return {.name = "Box"};
}

}  // namespace mapper_test

// Box<T> is described by hand since the macro takes a plain type name.
namespace mapper_test {
// Each T used with reread() needs its own line here.
BOOST_DESCRIBE_STRUCT(Box<std::string>, (), (value))
BOOST_DESCRIBE_STRUCT(Box<int>, (), (value))
BOOST_DESCRIBE_STRUCT(Box<std::int64_t>, (), (value))
BOOST_DESCRIBE_STRUCT(Box<bool>, (), (value))
BOOST_DESCRIBE_STRUCT(Box<double>, (), (value))
BOOST_DESCRIBE_STRUCT(Box<Timestamp>, (), (value))
BOOST_DESCRIBE_STRUCT(Box<Colour>, (), (value))
BOOST_DESCRIBE_STRUCT(Box<Strict>, (), (value))
}  // namespace mapper_test

// This must be visible before the first conversion that uses Celsius, since a specialisation may
// not follow an implicit instantiation of the same type.
template <>
struct zt::platform::json::Codec<mapper_test::Celsius> {
  static Json write(const mapper_test::Celsius& value) {
    return std::to_string(value.degrees) + "C";
  }
  static mapper_test::Celsius read(const Json& value) {
    // A value that is not a string becomes empty text, which the length check below turns into a
    // MappingError.
    const auto text = value.is_string() ? value.get<std::string>() : std::string{};
    // Two characters are the least that can hold a digit and the unit, so "C" alone is refused.
    if (text.size() < 2 || text.back() != 'C') throw MappingError("not degrees");
    // Drops the final letter before converting: "-4C" is read from "-4" as -4.
    return {std::stoi(text.substr(0, text.size() - 1))};
  }
};

namespace mapper_test {
namespace {

using namespace std::chrono;

// The same instant as 1709802303042 ms since the epoch, which the coercion table uses.
constexpr Timestamp kMarch7 = sys_days{2024y / March / 7} + 9h + 5min + 3s + 42ms;

// The values are chosen to reveal order: list is unsorted, tags are given in reverse, and byId
// receives "z" before "a". note stays absent so that a null is written as well.
Sample fullSample() {
  Sample sample;
  sample.name = "x";
  sample.count = 3;
  sample.on = true;
  sample.at = kMarch7;
  sample.colour = Colour::blue;
  sample.list = {3, 1, 2};
  sample.tags = {"b", "a"};
  sample.byId.insert_or_assign("z", Inner{"zed", 1});
  sample.byId.insert_or_assign("a", Inner{"ay", std::nullopt});
  sample.nested = Inner{"n", 7};
  return sample;
}

TEST(Mapper, WritesKeysInFieldOrderWithAbsentOptionalsAsNull) {
  // The set comes out sorted as a, b, while the list and the map keep their own order.
  EXPECT_EQ(toJsonText(fullSample()),
            R"({"name":"x","note":null,"count":3,"on":true,"at":"2024-03-07T09:05:03.042Z",)"
            R"("colour":"blue","list":[3,1,2],"tags":["a","b"],)"
            R"("byId":{"z":{"name":"zed","size":1},"a":{"name":"ay","size":null}},)"
            R"("nested":{"name":"n","size":7}})");
  EXPECT_EQ(toJsonText(Sample{}),
            R"({"name":"","note":null,"count":0,"on":false,"at":null,"colour":"red","list":[],)"
            R"("tags":[],"byId":{},"nested":null})");
}

TEST(Mapper, ReadsBackWhatItWrites) {
  const Sample sample = fullSample();
  const Sample read = fromJsonText<Sample>(toJsonText(sample));
  EXPECT_EQ(read, sample);
  // Equality ignores map order, so only comparing the texts shows that "z" still precedes "a".
  EXPECT_EQ(toJsonText(read), toJsonText(sample)) << "map order survives the round trip";
}

TEST(Mapper, OmitNullsRecordLeavesOutAbsentValuesUnderRenamedKeys) {
  struct Case {
    Times times;
    std::string json;
  };
  // The fraction grows as needed: 42 ms is written as .042, and 5 µs more as .042005.
  const std::vector<Case> cases = {
      {{std::nullopt, std::nullopt, "l"}, R"({"label":"l"})"},
      {{kMarch7, std::nullopt, "l"}, R"({"a":"2024-03-07T09:05:03.042Z","label":"l"})"},
      {{std::nullopt, kMarch7 + 5us, "l"}, R"({"b":"2024-03-07T09:05:03.042005Z","label":"l"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toJsonText(c.times), c.json);
    EXPECT_EQ(fromJsonText<Times>(c.json), c.times) << c.json;
  }
  // Only the declared keys are read.
  EXPECT_EQ(fromJsonText<Times>(R"({"first":"2024-03-07T09:05:03.042Z","label":"l"})").first,
            std::nullopt);
}

// Wraps the value in an object, reads it as Box<T> and writes the result back as JSON text.
// Comparing text lets one table serve all types: the number 12 read as a string comes back as "12"
// with its quotes.
template <class T>
std::string reread(const Json& value) {
  Json object = Json::object();
  object["value"] = value;
  return toJsonText(fromJson<Box<T>>(object).value);
}

struct CoercionCase {
  const char* what;
  // Hides T behind a common signature, so rows for different types fit in one table.
  std::function<std::string(const Json&)> read;
  const char* input;
  std::optional<std::string> expected;  // the value written back; absent: the read fails
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a row readably.
void PrintTo(const CoercionCase& c, std::ostream* os) {
  *os << c.what << " from " << c.input;
}

class Coercion : public testing::TestWithParam<CoercionCase> {};

TEST_P(Coercion, ReadsOrFailsAsDeclared) {
  const auto& c = GetParam();
  // The input is JSON source, so 12 and "12" in quotes are different cases.
  const Json input = Json::parse(c.input);
  if (c.expected) {
    EXPECT_EQ(c.read(input), *c.expected) << c.what << " from " << c.input;
  } else {
    EXPECT_THROW(c.read(input), MappingError) << c.what << " from " << c.input;
  }
}

// Text accepts any value these rows give it; an object or array becomes its compact JSON text.
const auto kText = reread<std::string>;
// Fractions round to the nearest integer and halves away from zero: 12.5 gives 13 and -12.5 gives
// -13. Numeric text may have spaces around it, an exponent or a hex prefix, but must be a number
// to its end, so "12abc" fails. Booleans are not numbers, and 4294967296 fails because it exceeds
// a 32-bit int.
const auto kInt = reread<int>;
// 9007199254740993 is 2^53 + 1, which a double cannot hold, so it comes back intact only if
// integers avoid floating point.
const auto kLong = reread<std::int64_t>;
// Any non-zero number is true, even 0.5. Of the texts only the exact "true" counts; other texts,
// objects and arrays read as false instead of failing.
const auto kFlag = reread<bool>;
const auto kReal = reread<double>;
// A number counts milliseconds since the epoch and may be negative; digits inside quotes are
// refused. Offsets are converted to UTC, so 10:05 at +01:00 becomes 09:05Z, and a day that does
// not exist, such as 30 February, fails.
const auto kTime = reread<Timestamp>;
// Names match by exact case. Whatever does not match, numbers and objects included, reads as the
// default green, so "BLUE" does too.
const auto kColour = reread<Colour>;
const auto kStrict = reread<Strict>;

INSTANTIATE_TEST_SUITE_P(
    Mapper, Coercion,
    testing::Values(
        CoercionCase{"text", kText, R"("abc")", R"("abc")"},
        CoercionCase{"text", kText, "12", R"("12")"},
        CoercionCase{"text", kText, "12.5", R"("12.5")"},
        CoercionCase{"text", kText, "true", R"("true")"},
        CoercionCase{"text", kText, R"({"a":1})", R"("{\"a\":1}")"},
        CoercionCase{"text", kText, "[1,2]", R"("[1,2]")"}, CoercionCase{"whole", kInt, "12", "12"},
        CoercionCase{"whole", kInt, "12.0", "12"}, CoercionCase{"whole", kInt, "12.5", "13"},
        CoercionCase{"whole", kInt, "-12.5", "-13"}, CoercionCase{"whole", kInt, "2.4", "2"},
        CoercionCase{"whole", kInt, R"("42")", "42"},
        CoercionCase{"whole", kInt, R"(" 42 ")", "42"},
        CoercionCase{"whole", kInt, R"("4.6")", "5"}, CoercionCase{"whole", kInt, R"("-7")", "-7"},
        CoercionCase{"whole", kInt, R"("1e3")", "1000"},
        CoercionCase{"whole", kInt, R"("0x1F")", "31"},
        CoercionCase{"whole", kLong, "9007199254740993", "9007199254740993"},
        CoercionCase{"whole", kLong, R"("9223372036854775807")", "9223372036854775807"},
        CoercionCase{"whole", kInt, R"("abc")", std::nullopt},
        CoercionCase{"whole", kInt, R"("")", std::nullopt},
        CoercionCase{"whole", kInt, R"("12abc")", std::nullopt},
        CoercionCase{"whole", kInt, R"("inf")", std::nullopt},
        CoercionCase{"whole", kInt, R"("NaN")", std::nullopt},
        CoercionCase{"whole", kInt, "true", std::nullopt},
        CoercionCase{"whole", kInt, "[]", std::nullopt},
        CoercionCase{"whole", kInt, "{}", std::nullopt},
        CoercionCase{"whole", kInt, "4294967296", std::nullopt},
        CoercionCase{"whole", kLong, "1e300", std::nullopt},
        CoercionCase{"whole", kLong, "18446744073709551615", std::nullopt},
        CoercionCase{"flag", kFlag, "true", "true"}, CoercionCase{"flag", kFlag, "false", "false"},
        CoercionCase{"flag", kFlag, "1", "true"}, CoercionCase{"flag", kFlag, "-3", "true"},
        CoercionCase{"flag", kFlag, "0", "false"}, CoercionCase{"flag", kFlag, "0.0", "false"},
        CoercionCase{"flag", kFlag, "0.5", "true"},
        CoercionCase{"flag", kFlag, R"("true")", "true"},
        CoercionCase{"flag", kFlag, R"("TRUE")", "false"},
        CoercionCase{"flag", kFlag, R"("1")", "false"}, CoercionCase{"flag", kFlag, "{}", "false"},
        CoercionCase{"flag", kFlag, "[true]", "false"}, CoercionCase{"real", kReal, "1.5", "1.5"},
        CoercionCase{"real", kReal, R"("2.25")", "2.25"},
        CoercionCase{"real", kReal, R"("x")", std::nullopt},
        CoercionCase{"time", kTime, R"("2024-03-07T09:05:03.042Z")",
                     R"("2024-03-07T09:05:03.042Z")"},
        CoercionCase{"time", kTime, R"("2024-03-07T10:05:03.042123+01:00")",
                     R"("2024-03-07T09:05:03.042123Z")"},
        CoercionCase{"time", kTime, "1709802303042", R"("2024-03-07T09:05:03.042Z")"},
        CoercionCase{"time", kTime, "1709802303042.4", R"("2024-03-07T09:05:03.042Z")"},
        CoercionCase{"time", kTime, "-1", R"("1969-12-31T23:59:59.999Z")"},
        CoercionCase{"time", kTime, R"("1709802303042")", std::nullopt},
        CoercionCase{"time", kTime, R"("yesterday")", std::nullopt},
        CoercionCase{"time", kTime, R"("2024-02-30T00:00:00Z")", std::nullopt},
        CoercionCase{"time", kTime, "true", std::nullopt},
        CoercionCase{"time", kTime, "9000000000000000", std::nullopt},
        CoercionCase{"enum", kColour, R"("blue")", R"("blue")"},
        CoercionCase{"enum", kColour, R"("BLUE")", R"("green")"},
        CoercionCase{"enum", kColour, R"("")", R"("green")"},
        CoercionCase{"enum", kColour, "2", R"("green")"},
        CoercionCase{"enum", kColour, "{}", R"("green")"},
        CoercionCase{"enum without default", kStrict, R"("two")", R"("two")"},
        CoercionCase{"enum without default", kStrict, R"("three")", std::nullopt}),
    // Rows share a label, so the row number keeps their names apart.
    [](const auto& info) {
      // The index is also needed because test names must be unique within the suite.
      return zt::test_support::caseName(std::string(info.param.what) + " from " +
                                        info.param.input) +
             "_" + std::to_string(info.index);
    });

struct FailureCase {
  const char* what;
  // Damages one spot of a valid document, so the failure can come only from there.
  std::function<void(Json&)> spoil;
  std::string path;  // of keys from the outermost record to the failing value
};

TEST(Mapper, MissingNullOrUncoercibleValueFailsNamingItsKey) {
  const std::vector<FailureCase> cases = {
      {"missing", [](Json& j) { j.erase("name"); }, "name"},
      {"null", [](Json& j) { j["name"] = nullptr; }, "name"},
      {"uncoercible", [](Json& j) { j["count"] = "many"; }, "count"},
      {"nested missing", [](Json& j) { j["nested"].erase("name"); }, "nested.name"},
      {"nested not an object", [](Json& j) { j["nested"] = "n"; }, "nested"},
      {"in a map", [](Json& j) { j["byId"]["z"]["name"] = nullptr; }, "byId.z.name"},
      {"map entry null", [](Json& j) { j["byId"]["z"] = nullptr; }, "byId.z"},
      {"map not an object", [](Json& j) { j["byId"] = Json::array(); }, "byId"},
      {"in a list", [](Json& j) { j["list"][1] = nullptr; }, "list.1"},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh document, as spoil changes it in place.
    Json json = toJson(fullSample());
    c.spoil(json);
    try {
      fromJson<Sample>(json);
      // Reached only when the read did not throw.
      ADD_FAILURE() << c.what << ": read " << json.dump();
    } catch (const MappingError& error) {
      // List positions count from zero, so the second element is "list.1".
      EXPECT_EQ(error.path(), c.path) << c.what;
      // The type named is the outermost record, even when the fault lies in a nested Inner.
      EXPECT_EQ(error.typeName(), "Sample") << c.what;
      EXPECT_NE(std::string(error.what()).find("\"" + c.path + "\""), std::string::npos)
          << error.what();
    }
  }
}

TEST(Mapper, RecordNeedsAnObject) {
  for (const char* json : {"[]", "12", R"("x")", "null", "true"}) {
    EXPECT_THROW(fromJsonText<Inner>(json), MappingError) << json;
  }
  // Broken JSON raises the same exception type as a wrong shape, so callers need to catch only
  // one.
  EXPECT_THROW(fromJsonText<Inner>("{\"name\":"), MappingError) << "not JSON at all";
}

TEST(Mapper, OptionalsReadAbsentDefaultedKeepTheirDefaultUnknownKeysAreIgnored) {
  struct Case {
    const char* json;
    bool custom;
    std::optional<std::string> maybe;
  };
  // A null is treated like a missing key, both for the optional and for the defaulted field.
  const std::vector<Case> cases = {
      {R"({"id":"1"})", false, std::nullopt},
      {R"({"id":"1","custom":null,"maybe":null})", false, std::nullopt},
      {R"({"id":"1","custom":true,"maybe":"m","unknown":[1]})", true, "m"},
  };
  for (const auto& c : cases) {
    const auto read = fromJsonText<WithDefault>(c.json);
    EXPECT_EQ(read.custom, c.custom) << c.json;
    EXPECT_EQ(read.maybe, c.maybe) << c.json;
  }
  WithDefault defaulted;
  defaulted.id = "1";
  // A defaulted field is still written when it holds its default.
  EXPECT_EQ(toJsonText(defaulted), R"({"id":"1","custom":false,"maybe":null})");
}

TEST(Mapper, HandWrittenCodecIsUsedWhereverTheTypeAppears) {
  Weather weather{{21}, Celsius{19}, {{1}, {2}}, {}};
  weather.byCity.insert_or_assign("Oslo", Celsius{-4});
  const std::string json =
      R"({"now":"21C","tomorrow":"19C","week":["1C","2C"],"byCity":{"Oslo":"-4C"}})";
  EXPECT_EQ(toJsonText(weather), json);
  EXPECT_EQ(fromJsonText<Weather>(json), weather);
  // The number 4 reaches the codec, which accepts only strings. The missing "tomorrow" is no cause
  // of the failure, being optional.
  EXPECT_THROW(fromJsonText<Weather>(R"({"now":"21C","week":[],"byCity":{"Oslo":4}})"),
               MappingError);
}

TEST(Mapper, UntaggedAlternativesAreWrittenButCannotBeRead) {
  // The set drops the repeated HttpFound, so two elements are written.
  const Found found{{MulticastFound{}, HttpFound{"10.0.0.2"}, HttpFound{"10.0.0.2"}}};
  EXPECT_EQ(toJsonText(found), R"({"methods":[{},{"ip":"10.0.0.2"}]})");
  // The objects carry nothing that says which alternative they were, so reading an element fails.
  EXPECT_THROW(fromJsonText<Found>(R"({"methods":[{}]})"), MappingError);
  // An empty list is accepted, as no alternative has to be chosen.
  EXPECT_EQ(fromJsonText<Found>(R"({"methods":[]})").methods.size(), 0u);
}

TEST(Mapper, EqualityAndHashIgnoreMapAndSetOrderButNotListOrder) {
  Sample a = fullSample();
  Sample b = a;
  // Same entries, opposite insertion order.
  b.byId.clear();
  b.byId.insert_or_assign("a", Inner{"ay", std::nullopt});
  b.byId.insert_or_assign("z", Inner{"zed", 1});
  EXPECT_EQ(a, b);
  // Values that compare equal must hash equal, or a hash container would store both.
  EXPECT_EQ(hashOf(a), hashOf(b));

  Sample reordered = a;
  reordered.list = {1, 2, 3};
  EXPECT_NE(a, reordered);
  EXPECT_NE(hashOf(a), hashOf(reordered));

  Sample deeper = a;
  // A change two levels down must reach both the comparison and the hash.
  deeper.byId.at("z").size = 2;
  EXPECT_NE(a, deeper);
  EXPECT_NE(hashOf(a), hashOf(deeper));

  // The repeated {"a", 1} collapses, which takes the hash and the equality together.
  std::unordered_set<Inner, zt::platform::json::Hash> set{{"a", 1}, {"a", 1}, {"a", 2}};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Mapper, TextFormListsEveryFieldInOrder) {
  Sample sample = fullSample();
  // Leaves one map entry to keep the expected text short.
  sample.byId.erase("a");
  EXPECT_EQ(toString(sample),
            "Sample(name: x, note: null, count: 3, on: true, at: 2024-03-07T09:05:03.042Z, "
            "colour: blue, list: [3, 1, 2], tags: {a, b}, byId: {z: Inner(name: zed, size: 1)}, "
            "nested: Inner(name: n, size: 7))");
  EXPECT_EQ(toString(MulticastFound{}), "MulticastFound()");
}

TEST(Mapper, JsonObjectFieldMustHoldAnObject) {
  using zt::platform::json::JsonObject;
  EXPECT_EQ(fromJson<JsonObject>(Json::parse(R"({"a":1})")).value, Json::parse(R"({"a":1})"));
  // The last input is a string that contains an object's text; it is not parsed a second time.
  for (const char* json : {"[]", "1", R"("{}")"}) {
    EXPECT_THROW(fromJson<JsonObject>(Json::parse(json)), MappingError) << json;
  }
}

TEST(Mapper, RejectsTextNestedTooDeeply) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(fromJsonText<Json>(nested(100)));
  // Depth must end in an error, since recursion without a limit would exhaust the stack.
  EXPECT_THROW(fromJsonText<Json>(nested(100000)), MappingError);
  // A text field would otherwise accept an array as its JSON text, so it is the depth that is
  // refused here.
  EXPECT_THROW(fromJsonText<Inner>(R"({"name":)" + nested(5000) + "}"), MappingError);
}

TEST(Mapper, ParseReadsWhatTheLibraryReadsInOrder) {
  std::string many = "{";
  // Forty distinct keys make the object large; the line below then repeats k3 and k39 to check
  // that duplicates are still found at that size.
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += R"("k3":"again","k39":[1,{"z":1,"a":2,"z":3}]})";
  const std::vector<std::string> texts{
      R"({"b":1,"a":[true,false,null,-5,18446744073709551615,1.5e3,"x"],"c":{"d":{}}})",
      R"({"a":1,"b":2,"a":3})",  // a repeated key keeps its place and takes the last value
      many,
      R"(["\u00e9",[],{}])",
      "7",
      R"("text")",
  };
  for (const std::string& text : texts) {
    const Json parsed = parseJson(text);
    EXPECT_EQ(parsed, Json::parse(text)) << text;
    // Comparing the dumps checks the order of members as well.
    EXPECT_EQ(parsed.dump(), Json::parse(text).dump()) << text;
  }
  // "1 2" and the trailing x show that nothing may follow the first complete value.
  for (const char* bad : {"", "{", R"({"a":})", "[1,]", "1 2", R"({"a":1}x)", "nul"}) {
    EXPECT_THROW(parseJson(bad), MappingError) << bad;
  }
}

TEST(Mapper, StreamedMembersAreHandedOverInOrderAndLeftOutOfTheRoot) {
  using zt::platform::json::StreamedMembers;
  struct Case {
    std::string text;
    std::vector<std::string> taken;  // key=value as handed over
    std::string root;                // the root as kept; "" when the parse fails
  };
  // Only "files" directly under the root streams; the one inside "b" stays. Members are handed
  // over one by one, so the repeated "x" arrives twice, and an empty object remains in their
  // place.
  const std::vector<Case> cases{
      {R"({"a":1,"files":{"x":{"n":[1,{"m":2}]},"y":7,"x":null},"b":{"files":{"z":1}}})",
       {R"(x={"n":[1,{"m":2}]})", "y=7", "x=null"},
       R"({"a":1,"files":{},"b":{"files":{"z":1}}})"},
      // Only an object streams; anything else stays where it is.
      {R"({"files":[{"x":1}]})", {}, R"({"files":[{"x":1}]})"},
      {R"({"files":{}})", {}, R"({"files":{}})"},
      // Given twice, the second cannot replace what was already handed over.
      {R"({"files":{"x":1},"files":{"y":2}})", {"x=1"}, ""},
      {R"({"files":{"x":1,)", {"x=1"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> taken;
    const StreamedMembers streamed{.under = "files", .take = [&taken](std::string key, Json value) {
                                     taken.push_back(key + "=" + value.dump());
                                   }};
    if (c.root.empty()) {
      EXPECT_THROW(parseJson(c.text, {}, streamed), MappingError) << c.text;
    } else {
      EXPECT_EQ(parseJson(c.text, {}, streamed).dump(), c.root) << c.text;
    }
    // Checked after failed parses too: members handed over before the fault are not taken back.
    EXPECT_EQ(taken, c.taken) << c.text;
  }
  // What the taker throws ends the parse.
  const StreamedMembers refusing{.under = "files", .take = [](std::string key, Json) {
                                   if (key == "bad") throw MappingError("bad file");
                                 }};
  // "ok" is accepted first, then the exception for "bad" comes out of parseJson as it would for a
  // syntax error.
  EXPECT_THROW(parseJson(R"({"files":{"ok":1,"bad":2,"later":3}})", {}, refusing), MappingError);
}

TEST(Mapper, StreamedElementsOfARootArrayOrRootMemberAreHandedOverInOrder) {
  using zt::platform::json::StreamedElements;
  struct Case {
    std::string text;
    std::vector<std::string> taken;
    std::string root;  // "" when the parse fails
    // Empty means the root itself must be the array; otherwise it names a member of the root
    // object.
    std::string under{};
  };
  // Elements arrive whole, however deeply nested, and leave an empty array behind. With under set
  // to "append", a root array stays as it is, and so does an "append" inside another object or one
  // that is not an array. A second "append" fails the parse, with the first one's elements already
  // handed over.
  const std::vector<Case> cases{
      {R"([{"a":[1,{"b":[]}]},7,"s",[2,[3]],null,{}])",
       {R"({"a":[1,{"b":[]}]})", "7", R"("s")", "[2,[3]]", "null", "{}"},
       "[]"},
      {"[]", {}, "[]"},
      // Only a root array streams.
      {R"({"x":[1,2]})", {}, R"({"x":[1,2]})"},
      {"5", {}, "5"},
      // What came before a fault was handed over; the fault still fails the parse.
      {R"([1,{"a":2},{"b")", {"1", R"({"a":2})"}, ""},
      // A member of the root object: only that array streams, the rest stays.
      {R"({"base":"b","append":[1,{"x":[2]}],"n":3})",
       {"1", R"({"x":[2]})"},
       R"({"base":"b","append":[],"n":3})",
       "append"},
      {R"({"o":{"append":[1]},"append":5})", {}, R"({"o":{"append":[1]},"append":5})", "append"},
      {R"([[1]])", {}, "[[1]]", "append"},
      {R"({"append":[1],"append":[2]})", {"1"}, "", "append"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> taken;
    // Each value is dumped at once, so the order and exact content can be compared after the
    // parse.
    const StreamedElements streamed{.take = [&taken](Json value) { taken.push_back(value.dump()); },
                                    .under = c.under};
    if (c.root.empty()) {
      EXPECT_THROW(parseJson(c.text, {}, streamed), MappingError) << c.text;
    } else {
      EXPECT_EQ(parseJson(c.text, {}, streamed).dump(), c.root) << c.text;
    }
    EXPECT_EQ(taken, c.taken) << c.text;
  }
}

TEST(Mapper, TextThatIsNotUtf8IsWrittenWithReplacementsInsteadOfFailing) {
  // The byte 0xFF cannot occur in UTF-8. It is written as U+FFFD, whose encoding is EF BF BD.
  Inner inner{"bad\xff", std::nullopt};
  EXPECT_EQ(toJsonText(inner), "{\"name\":\"bad\xEF\xBF\xBD\",\"size\":null}");
}

TEST(Mapper, HeapOptionalFieldsBehaveAsOptionals) {
  Sparse empty;
  EXPECT_EQ(toJsonText(empty), "{}");
  // An explicit null reads the same as a missing key.
  EXPECT_EQ(fromJsonText<Sparse>(R"({"note":null})"), empty);
  EXPECT_TRUE(empty.note == std::nullopt);

  const auto full = fromJsonText<Sparse>(R"({"note":"hi","inner":{"name":"a","size":2}})");
  ASSERT_TRUE(full.note && full.inner);
  EXPECT_EQ(*full.note, "hi");
  // Comparison works against a bare value and a std::optional without unwrapping first.
  EXPECT_TRUE(full.note == "hi");
  EXPECT_TRUE(full.note == std::optional<std::string>("hi"));
  EXPECT_EQ(full.inner->size, 2);
  EXPECT_EQ(toJsonText(full), R"({"note":"hi","inner":{"name":"a","size":2}})");
  EXPECT_NE(hashOf(full), hashOf(empty));

  // A copy owns its value.
  Sparse copy = full;
  *copy.note = "changed";
  copy.inner.reset();
  // The original must keep both values after its copy was edited and partly reset.
  EXPECT_EQ(*full.note, "hi");
  EXPECT_TRUE(full.inner.has_value());
  EXPECT_NE(copy, full);
  // Converts to a std::optional that holds the changed text.
  const std::optional<std::string> plain = copy.note;
  EXPECT_EQ(plain, "changed");
  EXPECT_EQ(empty.note.value_or("none"), "none");
  // The cast discards the result; only the exception matters, and it is the one std::optional
  // throws.
  EXPECT_THROW((void)empty.note.value(), std::bad_optional_access);
}

}  // namespace
}  // namespace mapper_test
