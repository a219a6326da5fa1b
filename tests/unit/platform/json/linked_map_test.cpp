/*
 * Checks a map that remembers insertion order and still finds entries by key. Each test changes a
 * map and then looks at both views, the order of iteration and the lookup, because a change that
 * updated only one of them would leave the map inconsistent. Copies, moves and comparison are
 * covered too.
 */
#include "platform/json/linked_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::platform::json {
namespace {

using Map = LinkedMap<std::string, int>;

std::vector<std::string> keysOf(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

TEST(LinkedMap, KeepsInsertionOrderAndPositionOnReassignment) {
  Map map;
  map.insert_or_assign("c", 1);
  map.insert_or_assign("a", 2);
  map["b"] = 3;
  map.insert_or_assign("c", 4);
  // emplace() on a present key reports false and leaves the value 2, whereas insert_or_assign()
  // above overwrote "c" without moving it from first place.
  EXPECT_FALSE(map.emplace("a", 9).second);
  EXPECT_EQ(keysOf(map), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(map.at("c"), 4);
  EXPECT_EQ(map.at("a"), 2);
}

TEST(LinkedMap, KeyTakenFromTheMovedValueStaysFindable) {
  struct Entry {
    std::string name;
    int n;
  };
  LinkedMap<std::string, Entry> map;
  for (int i = 0; i < 2; ++i) {
    Entry e{"alpha-with-a-name-too-long-for-small-strings", i};
    // The key refers into the object being moved from, so a map that moved the value before using
    // the key would look up a moved-from string. The first pass inserts and the second reassigns.
    map.insert_or_assign(e.name, std::move(e));
  }
  ASSERT_EQ(map.size(), 1u);
  ASSERT_NE(map.find("alpha-with-a-name-too-long-for-small-strings"), map.end());
  EXPECT_EQ(map.find("alpha-with-a-name-too-long-for-small-strings")->second.n, 1);
}

TEST(LinkedMap, EraseKeepsTheOthersInOrderAndFindable) {
  Map map{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  EXPECT_EQ(map.erase("b"), 1u);
  EXPECT_EQ(map.erase("b"), 0u);
  map.erase(map.find("d"));
  // An erased key that returns goes to the end and does not regain its old place.
  map.insert_or_assign("b", 5);
  EXPECT_EQ(keysOf(map), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(map.at("b"), 5);
  EXPECT_FALSE(map.contains("d"));
  EXPECT_THROW(map.at("d"), std::out_of_range);
}

TEST(LinkedMap, CopiesAreIndependent) {
  Map original{{"a", 1}, {"b", 2}};
  Map copy = original;
  copy.at("a") = 10;
  copy.erase("b");
  EXPECT_EQ(original.at("a"), 1);
  EXPECT_EQ(original.at("b"), 2);
  EXPECT_EQ(copy.at("a"), 10);
  Map assigned;
  assigned = original;
  // Clearing the source shows that the assigned map shares no storage with it.
  original.clear();
  EXPECT_EQ(assigned.at("b"), 2);
  Map moved = std::move(assigned);
  EXPECT_EQ(moved.at("a"), 1);
  EXPECT_EQ(moved.find("b")->second, 2);
}

TEST(LinkedMap, EqualWhenSameEntriesInAnyOrder) {
  EXPECT_EQ((Map{{"a", 1}, {"b", 2}}), (Map{{"b", 2}, {"a", 1}}));
  EXPECT_NE((Map{{"a", 1}, {"b", 2}}), (Map{{"a", 1}, {"b", 3}}));
  EXPECT_NE((Map{{"a", 1}}), (Map{{"a", 1}, {"b", 2}}));
  EXPECT_NE((Map{{"a", 1}}), (Map{{"b", 1}}));
}

}  // namespace
}  // namespace zt::platform::json
