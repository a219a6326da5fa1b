/*
 * Checks a map that iterates in insertion order and whose copies can be changed without affecting
 * each other. The tests build maps with predictable contents, walk them or look keys up, and
 * flatten them into vectors where order matters. Two tests run at several sizes; the others cover
 * equality and emplace on small maps.
 */
#include "platform/state/shared_linked_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::platform::state {
namespace {

using Map = SharedLinkedMap<std::string, int>;

// A key's number is also its value and its position: numbered(3) holds k0=0, k1=1, k2=2 in that
// order. The tests use this to predict each entry.
Map numbered(int count) {
  Map map;
  for (int i = 0; i < count; ++i) map.insert_or_assign("k" + std::to_string(i), i);
  return map;
}

// The map's own equality ignores order, so checks on order compare these vectors instead.
std::vector<std::pair<std::string, int>> entries(const Map& map) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& [key, value] : map) out.emplace_back(key, value);
  return out;
}

// Sizes around the tree's level boundaries (32 and 32 * 32 entries).
class SharedLinkedMapSizes : public ::testing::TestWithParam<int> {};

TEST_P(SharedLinkedMapSizes, KeepsInsertionOrderAndFindsEveryKey) {
  const int count = GetParam();
  const Map map = numbered(count);
  ASSERT_EQ(map.size(), static_cast<std::size_t>(count));
  int expected = 0;
  for (const auto& [key, value] : map) {
    EXPECT_EQ(key, "k" + std::to_string(expected));
    EXPECT_EQ(value, expected);
    ++expected;
  }
  // Catches a walk that stops early, which the checks inside the loop would let pass.
  EXPECT_EQ(expected, count);
  for (int i = 0; i < count; ++i) {
    const auto it = map.find("k" + std::to_string(i));
    // An assertion that stops the test, because the next line dereferences the iterator.
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->second, i);
  }
  EXPECT_EQ(map.find("missing"), map.end());
  EXPECT_THROW(map.at("missing"), std::out_of_range);
}

TEST_P(SharedLinkedMapSizes, ChangingACopyLeavesTheOriginalAsItWas) {
  const int count = GetParam();
  const Map original = numbered(count);
  Map copy = original;
  // Differs from "k0" only from a count of 2 upwards, so 2 is the smallest size in the list below.
  const std::string last = "k" + std::to_string(count - 1);
  copy.insert_or_assign("k0", -1);
  copy.insert_or_assign(last, -2);
  copy.insert_or_assign("new", 7);  // grows the copy's key index, not the original's

  EXPECT_EQ(original.at("k0"), 0);
  EXPECT_EQ(original.at(last), count - 1);
  EXPECT_FALSE(original.contains("new"));
  EXPECT_EQ(original.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(copy.at("k0"), -1);
  EXPECT_EQ(copy.at(last), -2);
  EXPECT_EQ(copy.at("new"), 7);
  EXPECT_EQ(entries(copy).front().first, "k0");  // an assigned key keeps its place
  EXPECT_EQ(entries(copy).back().first, "new");
  EXPECT_FALSE(copy == original);
  copy = original;
  EXPECT_TRUE(copy == original);
}

INSTANTIATE_TEST_SUITE_P(AcrossLevels, SharedLinkedMapSizes,
                         ::testing::Values(2, 31, 32, 33, 1024, 1025, 5000),
                         [](const auto& info) { return "Size" + std::to_string(info.param); });

TEST(SharedLinkedMapTest, EqualityComparesValuesWhateverTheOrderOrSharing) {
  const Map base = numbered(100);
  Map sameValueRebuilt = base;
  sameValueRebuilt.insert_or_assign("k50", 50);  // a new entry with an equal value
  EXPECT_TRUE(sameValueRebuilt == base);

  Map otherValue = base;
  // Key k99 held 99. Size and keys stay equal, so the value alone has to decide.
  otherValue.insert_or_assign("k99", 0);
  EXPECT_FALSE(otherValue == base);

  const Map forward{{"a", 1}, {"b", 2}};
  const Map backward{{"b", 2}, {"a", 1}};
  EXPECT_TRUE(forward == backward);
  // Same size but another key. The extra parentheses keep the macro from splitting its argument at
  // the commas inside the braces.
  EXPECT_FALSE(forward == (Map{{"a", 1}, {"c", 2}}));
  EXPECT_FALSE(forward == (Map{{"a", 1}}));
  EXPECT_TRUE(Map{} == Map{});
}

TEST(SharedLinkedMapTest, EmplaceKeepsAPresentKey) {
  Map map{{"a", 1}};
  // Unlike insert_or_assign, emplace does not overwrite: the 9 is dropped and "a" stays 1.
  EXPECT_FALSE(map.emplace("a", 9).second);
  EXPECT_TRUE(map.emplace("b", 2).second);
  EXPECT_EQ(map.at("a"), 1);
  EXPECT_EQ(entries(map), (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}}));
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
}

}  // namespace
}  // namespace zt::platform::state
