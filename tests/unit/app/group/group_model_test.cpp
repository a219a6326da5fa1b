#include <gtest/gtest.h>

#include "app/model/group/group.h"
#include "platform/json/mapping_error.h"

namespace zt::app {
namespace {

using platform::json::Json;

// As another member wrote it: the same bytes must come back out.
constexpr std::string_view kStoredGroup =
    R"({"id":"g-1","name":"Team","ownerFingerprint":"AAA","version":3,"createdAt":100,)"
    R"("updatedAt":250,"members":[{"fingerprint":"AAA","alias":"Alice","peerIp":"10.0.0.1",)"
    R"("role":"owner","joinedAt":100},{"fingerprint":"BBB","alias":"Bob","peerIp":null,)"
    R"("role":"admin","joinedAt":120}]})";

TEST(GroupJsonTest, ReadingAndWritingKeepsTheBytes) {
  const Group group = groupFromJson(Json::parse(kStoredGroup));
  EXPECT_EQ(group.version, 3);
  ASSERT_EQ(group.members.size(), 2u);
  EXPECT_EQ(group.members[1].role, GroupMemberRole::admin);
  EXPECT_FALSE(group.members[1].peerIp);
  EXPECT_EQ(groupToJson(group).dump(), kStoredGroup);
}

TEST(GroupJsonTest, MissingValuesTakeDefaultsAndStrayMembersAreSkipped) {
  const Group group = groupFromJson(Json::parse(
      R"({"id":"g","members":[7,{"fingerprint":"X","role":"boss"},"text",{"fingerprint":"Y"}]})"));
  EXPECT_EQ(group.version, 1);
  EXPECT_GT(group.createdAt, 0);
  EXPECT_EQ(group.createdAt, group.updatedAt);
  ASSERT_EQ(group.members.size(), 2u);
  EXPECT_EQ(group.members[0].role, GroupMemberRole::member);
  EXPECT_GT(group.members[1].joinedAt, 0);
}

TEST(GroupJsonTest, AValueOfTheWrongTypeFailsTheWholeRead) {
  for (const char* text : {R"({"id":"g","version":"2"})", R"({"id":5})",
                           R"({"id":"g","members":[{"fingerprint":1}]})", R"([1])"}) {
    EXPECT_THROW(groupFromJson(Json::parse(text)), platform::json::MappingError) << text;
  }
}

struct ValidationCase {
  std::string name;
  std::function<void(Group&)> change;
  bool accepted;
};

Group validGroup() {
  return groupFromJson(Json::parse(kStoredGroup));
}

class ReceivedGroupValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ReceivedGroupValidationTest, ChecksTheCopyBeforeUse) {
  Group group = validGroup();
  GetParam().change(group);
  if (GetParam().accepted) {
    EXPECT_NO_THROW(validateReceivedGroup(group));
  } else {
    EXPECT_THROW(validateReceivedGroup(group), std::invalid_argument);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedGroupValidationTest,
    ::testing::Values(
        ValidationCase{"Valid", [](Group&) {}, true},
        ValidationCase{"DissolveWithNoMembers", [](Group& g) { g.members.clear(); }, true},
        ValidationCase{"EmptyId", [](Group& g) { g.id.clear(); }, false},
        ValidationCase{"MemberWithoutFingerprint",
                       [](Group& g) { g.members[1].fingerprint.clear(); }, false},
        ValidationCase{"RepeatedMember", [](Group& g) { g.members[1].fingerprint = "AAA"; }, false},
        ValidationCase{"OwnerNotAMember", [](Group& g) { g.ownerFingerprint = "ZZZ"; }, false},
        ValidationCase{"OwnerNotMarkedOwner",
                       [](Group& g) { g.members[0].role = GroupMemberRole::admin; }, false},
        ValidationCase{"SecondOwner", [](Group& g) { g.members[1].role = GroupMemberRole::owner; },
                       false},
        ValidationCase{"NameTooLong", [](Group& g) { g.name.assign(2000, 'n'); }, false},
        ValidationCase{"AliasTooLong", [](Group& g) { g.members[1].alias.assign(5000, 'a'); },
                       false},
        ValidationCase{"NameAtTheStoredCap",
                       [](Group& g) { g.name.assign(kMaxGroupNameBytes, 'n'); }, true},
        ValidationCase{"NamePastTheStoredCap",
                       [](Group& g) { g.name.assign(kMaxGroupNameBytes + 1, 'n'); }, false},
        ValidationCase{"AliasAtTheStoredCap",
                       [](Group& g) { g.members[1].alias.assign(kMaxGroupAliasBytes, 'a'); }, true},
        ValidationCase{"AliasPastTheStoredCap",
                       [](Group& g) { g.members[1].alias.assign(kMaxGroupAliasBytes + 1, 'a'); },
                       false},
        ValidationCase{"TooManyMembers",
                       [](Group& g) {
                         for (std::size_t i = 0; i < kMaxGroupMembers; ++i)
                           g.members.push_back({.fingerprint = "M" + std::to_string(i)});
                       },
                       false},
        ValidationCase{"VersionZero", [](Group& g) { g.version = 0; }, false}),
    [](const auto& info) { return info.param.name; });

TEST(GroupStateTest, ReplacingKeepsThePlaceAndRemovingClearsTheSelection) {
  GroupState state;
  state = state.with(Group{.id = "a"}).with(Group{.id = "b"});
  state.selectedGroupId = "a";
  state = state.with(Group{.id = "a", .name = "renamed"});
  EXPECT_EQ(state.order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(state.find("a")->name, "renamed");
  EXPECT_EQ(state.without("b").selectedGroupId, "a");
  EXPECT_FALSE(state.without("a").selectedGroupId);
}

}  // namespace
}  // namespace zt::app
