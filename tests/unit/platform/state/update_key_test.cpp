/*
 * Calls updateKey() on constant maps and compares the map it returns with the expected one. The
 * function passed in receives the current value and answers an optional: a value replaces the
 * entry, while an empty answer keeps it. For an absent key the function is not called and nothing
 * is inserted. A table covers these cases on an ordered map, and a separate test repeats the main
 * ones on an unordered map.
 */
#include "platform/state/update_key.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>

namespace zt::platform::state {
namespace {

struct Session {
  std::string status;
  int files = 0;
  bool operator==(const Session&) const = default;
};

using Sessions = std::map<std::string, Session>;

struct UpdateKeyCase {
  std::string name;
  std::string key;
  std::optional<Session> replacement;  // what the update function answers
  Sessions expected;
  // Tells apart the two cases that leave the map unchanged: the key was there but the answer was
  // empty, or the key was absent and nobody was asked.
  bool fnCalled;

  friend void PrintTo(const UpdateKeyCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateKeyTest : public ::testing::TestWithParam<UpdateKeyCase> {};

TEST_P(UpdateKeyTest, ReplacesOnlyAPresentKeyWithTheAnswerGiven) {
  const UpdateKeyCase& c = GetParam();
  const Sessions sessions{{"a", {"waiting", 1}}, {"b", {"sending", 2}}};
  bool called = false;
  Sessions updated = updateKey(sessions, c.key, [&](const Session& current) {
    called = true;
    // at() would throw for an absent key, but the function runs only when the key is present.
    EXPECT_EQ(current, sessions.at(c.key));
    return c.replacement;
  });
  EXPECT_EQ(updated, c.expected);
  EXPECT_EQ(called, c.fnCalled);
  // The original map is a state record: never touched.
  EXPECT_EQ(sessions.at("a").status, "waiting");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateKeyTest,
    ::testing::Values(UpdateKeyCase{"PresentKeyIsReplaced",
                                    "a",
                                    Session{"finished", 1},
                                    {{"a", {"finished", 1}}, {"b", {"sending", 2}}},
                                    true},
                      UpdateKeyCase{"NoAnswerLeavesTheMap",
                                    "b",
                                    std::nullopt,
                                    {{"a", {"waiting", 1}}, {"b", {"sending", 2}}},
                                    true},
                      UpdateKeyCase{"RemovedKeyDropsTheUpdate",
                                    "gone",
                                    Session{"finished", 9},
                                    {{"a", {"waiting", 1}}, {"b", {"sending", 2}}},
                                    false}),
    [](const auto& info) { return info.param.name; });

TEST(UpdateKeyOtherMapsTest, WorksOnUnorderedMaps) {
  const std::unordered_map<int, int> values{{1, 10}};
  // The return type is spelled out because v + 1 alone would make the lambda return a plain int
  // instead of an optional.
  auto updated = updateKey(values, 1, [](const int& v) -> std::optional<int> { return v + 1; });
  EXPECT_EQ(updated.at(1), 11);
  // Key 2 is absent, so the offered 0 is not inserted and the result equals the input.
  EXPECT_EQ(updateKey(values, 2, [](const int&) -> std::optional<int> { return 0; }), values);
}

}  // namespace
}  // namespace zt::platform::state
