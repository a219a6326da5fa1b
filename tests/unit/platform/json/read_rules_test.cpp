/*
 * Checks how JSON is read into records under the rules each record declares: which wrong types
 * throw MappingError, when a field keeps its start value, and how fractions are cut. The records
 * at the top each carry a different mix of rules, and the tests feed them small bodies and compare
 * the whole record or a single field. Strictly and Lenient hold the same fields, so one body given
 * to both shows what the two extra rules change. The last test leaves records aside and checks the
 * parser's handling of repeated keys, depth and malformed text.
 */
#include "platform/json/read_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json/mapper.h"
#include "platform/json/parser.h"

namespace read_rules_test {

using zt::platform::json::fromJson;
using zt::platform::json::Json;
using zt::platform::json::JsonParseError;
using zt::platform::json::MappingError;
using zt::platform::json::parseJson;
using zt::platform::json::toJson;

enum class Mood { calm, busy };
ZT_JSON_ENUM(Mood, calm, busy)
ZT_JSON_ENUM_DEFAULT(Mood, calm)

struct Entry {
  std::string id{};
  Mood mood = Mood::calm;
  // The whole-record comparisons below rest on this, since comparing two Strictly values also
  // compares their lists of Entry.
  bool operator==(const Entry&) const = default;
};
ZT_JSON_RECORD(Entry, (id, mood))
ZT_JSON_READ_RULES(Entry, .failOnWrongType = true, .everyFieldDefaulted = true)

struct Strictly {
  // text, whole, real and mood start at something other than an empty string, 0 or calm, so a
  // missing key that wrote such a zero value would differ from Strictly{}.
  std::string text = "t";
  std::int64_t whole = 7;
  bool flag = false;
  double real = 0.5;
  std::optional<std::string> note{};
  Mood mood = Mood::busy;
  std::vector<std::string> names{};
  std::vector<Entry> entries{};
  bool operator==(const Strictly&) const = default;
};
ZT_JSON_RECORD(Strictly, (text, whole, flag, real, note, mood, names, entries))
ZT_JSON_READ_RULES(Strictly, .failOnWrongType = true, .everyFieldDefaulted = true)

// The same fields, read by the rules of a record whose lists and enums forgive.
struct Lenient : Strictly {};
ZT_JSON_RECORD_EXTENDING(Lenient, Strictly)
ZT_JSON_READ_RULES(Lenient, .failOnWrongType = true, .everyFieldDefaulted = true,
                   .skipNonObjectEntries = true, .enumsNeverFail = true)

struct Stamped {
  std::string id{};
  std::int64_t at = 0;
};
ZT_JSON_RECORD(Stamped, (id, at))
ZT_JSON_READ_RULES(Stamped, .everyFieldDefaulted = true)
ZT_JSON_READ_START(Stamped)
Stamped ztJsonReadStart(const Stamped*) {
  // 42 differs from the member's own 0, which shows that this function and not the initialiser
  // supplied the value.
  return Stamped{.at = 42};
}

struct Line {
  // index gets bounds narrower than int and level gets none, so the tests cover both ways a cut
  // number is limited.
  std::optional<int> index{};
  int level = 0;
};
ZT_JSON_RECORD(Line, (index, level))
ZT_JSON_READ_RULES(Line, .failOnWrongType = true, .everyFieldDefaulted = true,
                   .truncated = {{.field = "index", .min = 0, .max = 255}, {.field = "level"}})

namespace {

TEST(ReadRules, ARecordThatFailsOnAWrongTypeCoercesNothing) {
  // Each body spoils one value or is no object at all, so a missing throw points at one rule. 1e3
  // is whole in value but written as a floating number, and 18446744073709551615 is 2^64 - 1, past
  // the int64_t range.
  for (const char* body :
       {R"({"text":5})", R"({"whole":"5"})", R"({"whole":1.5})", R"({"whole":1e3})",
        R"({"whole":18446744073709551615})", R"({"flag":1})", R"({"flag":"true"})",
        R"({"real":"1"})", R"({"note":false})", R"({"mood":1})", R"({"names":["a",1]})",
        R"({"names":{}})", R"({"entries":[1]})", R"({"entries":[{"id":2}]})", "[]", R"("x")"}) {
    EXPECT_THROW(fromJson<Strictly>(Json::parse(body)), MappingError) << body;
  }
  // real is given the integer 2, which a double accepts, while whole refused 1.5 above. The body
  // leaves out entries, so it stays empty.
  const Strictly read = fromJson<Strictly>(Json::parse(
      R"({"text":"a","whole":-3,"flag":true,"real":2,"note":"n","mood":"calm","names":["x"]})"));
  EXPECT_EQ(read, (Strictly{.text = "a",
                            .whole = -3,
                            .flag = true,
                            .real = 2,
                            .note = "n",
                            .mood = Mood::calm,
                            .names = {"x"}}));
  // An unknown name is no wrong type: it reads as the enum's default.
  EXPECT_EQ(fromJson<Strictly>(Json{{"mood", "asleep"}}).mood, Mood::calm);
}

TEST(ReadRules, MissingAndNullKeysKeepTheStartValue) {
  EXPECT_EQ(fromJson<Strictly>(Json::object()), Strictly{});
  // null counts as a missing key even for fields that are not optional: text stays "t" and whole
  // stays 7.
  EXPECT_EQ(fromJson<Strictly>(Json{{"text", nullptr}, {"whole", nullptr}}), Strictly{});
  EXPECT_EQ(fromJson<Stamped>(Json{{"id", "s"}}).at, 42);
  EXPECT_EQ(fromJson<Stamped>(Json{{"at", 5}}).at, 5);
  // A start the caller gives replaces the record's own.
  EXPECT_EQ(fromJson(Json::object(), Stamped{.id = "given", .at = 1}).id, "given");
  // The body is applied over the given start, so a key that is present wins.
  EXPECT_EQ(fromJson(Json{{"id", "read"}}, Stamped{.id = "given", .at = 1}).id, "read");
}

TEST(ReadRules, StrayEntriesAreSkippedAndEnumsNeverFailWhereTheRecordSaysSo) {
  const Json body = Json::parse(R"({"mood":3,"entries":[1,null,"x",{"id":"a"},[]]})");
  EXPECT_THROW(fromJson<Strictly>(body), MappingError);
  const Lenient read = fromJson<Lenient>(body);
  // The result is the enum's default, not the start value: mood starts as busy in Strictly, and
  // the number 3 turns it into calm.
  EXPECT_EQ(read.mood, Mood::calm);
  EXPECT_EQ(read.entries, std::vector<Entry>{Entry{.id = "a"}});
  // Only the entries are forgiven, not what is inside them, nor a list that is no list.
  EXPECT_THROW(fromJson<Lenient>(Json::parse(R"({"entries":[{"id":1}]})")), MappingError);
  EXPECT_THROW(fromJson<Lenient>(Json::parse(R"({"entries":{}})")), MappingError);
  // names holds strings, so skipping entries that are no objects does not help it.
  EXPECT_THROW(fromJson<Lenient>(Json::parse(R"({"names":[1]})")), MappingError);
}

TEST(ReadRules, TruncatedNumbersAreCutTowardZeroWithinTheirBounds) {
  // The bounds apply to the number after the cut: 255.7 becomes 255 and -0.5 becomes 0, both
  // inside 0 to 255, while 256 and -1 fall outside.
  const struct {
    Json value;
    std::optional<int> index;  // none: the read fails
  } cases[] = {{1, 1},      {1.9, 1},  {-0.5, 0},  {255.7, 255},       {0, 0}, {256, {}}, {-1, {}},
               {1e300, {}}, {"1", {}}, {true, {}}, {Json::array(), {}}};
  for (const auto& c : cases) {
    const Json body{{"index", c.value}};
    // Tests whether a result is expected, not its value, so the rows that expect 0 still take this
    // branch.
    if (c.index) {
      EXPECT_EQ(fromJson<Line>(body).index, c.index) << body.dump();
    } else {
      EXPECT_THROW(fromJson<Line>(body), MappingError) << body.dump();
    }
  }
  // Without bounds of its own a field keeps to its type's range.
  EXPECT_EQ(fromJson<Line>(Json{{"level", -2147483648.9}}).level, -2147483647 - 1);
  // 2147483648 is one past the largest int, while -2147483648.9 above is first cut to the smallest
  // one and fits.
  EXPECT_THROW(fromJson<Line>(Json{{"level", 2147483648.0}}), MappingError);
  EXPECT_FALSE(fromJson<Line>(Json{{"index", nullptr}}).index);
}

TEST(ReadRules, AnExtendingRecordIsItsBaseUnderItsOwnName) {
  Lenient lenient;
  lenient.text = "a";
  Strictly strictly;
  strictly.text = "a";
  // The two are different types, so their JSON text is compared.
  EXPECT_EQ(toJson(lenient).dump(), toJson(strictly).dump());
  try {
    fromJson<Lenient>(Json{{"text", 1}});
    FAIL() << "read a number as text";
  } catch (const MappingError& error) {
    // The error names the type that was asked for, although the field text is declared in
    // Strictly.
    EXPECT_EQ(error.typeName(), "Lenient");
    EXPECT_EQ(error.key(), "text");
  }
}

TEST(Parser, RepeatedKeysAndDepthFollowTheRules) {
  // The later value replaces the earlier one, so a ends as 3.
  EXPECT_EQ(parseJson(R"({"a":1,"b":2,"a":3})").dump(), R"({"a":3,"b":2})");
  try {
    // The repeat sits in the inner object, which shows that the check reaches below the top level.
    parseJson(R"({"a":1,"b":{"c":1,"c":2}})", {.refuseRepeatedKeys = true});
    FAIL() << "took a repeated key";
  } catch (const JsonParseError& error) {
    EXPECT_EQ(error.kind(), JsonParseError::Kind::repeatedKey);
    EXPECT_EQ(error.detail(), "c");
  }
  // Each open bracket counts as one level and the limit itself is allowed: two levels pass with
  // maxDepth 2, three do not.
  EXPECT_NO_THROW(parseJson("[[1]]", {.maxDepth = 2}));
  try {
    parseJson("[[[1]]]", {.maxDepth = 2});
    FAIL() << "took text nested too deeply";
  } catch (const JsonParseError& error) {
    EXPECT_EQ(error.kind(), JsonParseError::Kind::tooDeep);
  }
  try {
    parseJson("[1,]");
    FAIL() << "took text that is not JSON";
  } catch (const JsonParseError& error) {
    EXPECT_EQ(error.kind(), JsonParseError::Kind::notJson);
    // Matching a fragment leaves the rest of the wording free to change.
    EXPECT_NE(error.detail().find("parse error"), std::string::npos) << error.detail();
  }
}

}  // namespace
}  // namespace read_rules_test
