/*
 * Checks the group data model without a running app: reading and writing groups and message bodies
 * as JSON, validating a received group, and changing the group state. One stored group text serves
 * both the round trip and, once parsed, the validation cases, which each spoil or stretch one part
 * of it. Missing values are filled in when read, while values of a wrong type make the read fail.
 * Written bodies are compared as text, so key order and explicit defaults count as part of the
 * format.
 */
#include <gtest/gtest.h>

#include "app/model/chat/chat_message.h"
#include "app/model/group/group.h"
#include "app/model/group/group_dtos.h"
#include "platform/json/mapper.h"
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

// Compares the whole text, so a reordered, renamed or omitted key fails even when the values are
// right.
TEST(GroupJsonTest, ReadingAndWritingKeepsTheBytes) {
  const Group group = platform::json::fromJson<Group>(Json::parse(kStoredGroup));
  EXPECT_EQ(group.version, 3);
  ASSERT_EQ(group.members.size(), 2u);
  EXPECT_EQ(group.members[1].role, GroupMemberRole::admin);
  // A null address reads as an empty optional and has to be written as null again, not left out.
  EXPECT_FALSE(group.members[1].peerIp);
  EXPECT_EQ(platform::json::toJson(group).dump(), kStoredGroup);
}

// Of the four entries, 7 and "text" are no objects and are dropped, which leaves X and Y. The
// unknown role "boss" becomes member, and a missing version becomes 1.
TEST(GroupJsonTest, MissingValuesTakeDefaultsAndStrayMembersAreSkipped) {
  const Group group = platform::json::fromJson<Group>(Json::parse(
      R"({"id":"g","members":[7,{"fingerprint":"X","role":"boss"},"text",{"fingerprint":"Y"}]})"));
  EXPECT_EQ(group.version, 1);
  EXPECT_GT(group.createdAt, 0);
  // Both times are missing, and they must be filled with the same value, so a new group does not
  // look changed after its creation.
  EXPECT_EQ(group.createdAt, group.updatedAt);
  ASSERT_EQ(group.members.size(), 2u);
  EXPECT_EQ(group.members[0].role, GroupMemberRole::member);
  EXPECT_GT(group.members[1].joinedAt, 0);
}

// Unlike a stray entry, a member that is an object with a numeric fingerprint is not skipped: it
// fails the whole group. The last text is valid JSON but an array at the top.
TEST(GroupJsonTest, AValueOfTheWrongTypeFailsTheWholeRead) {
  for (const char* text : {R"({"id":"g","version":"2"})", R"({"id":5})",
                           R"({"id":"g","members":[{"fingerprint":1}]})", R"([1])"}) {
    EXPECT_THROW(platform::json::fromJson<Group>(Json::parse(text)), platform::json::MappingError)
        << text;
  }
}

// One change to a valid group and whether the result may pass. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits or underscores.
struct ValidationCase {
  std::string name;
  std::function<void(Group&)> change;
  bool accepted;
};

// Parses a new group for each case, so no edit leaks into another. The cases rely on its order:
// the owner AAA at index 0 and the admin BBB at index 1.
Group validGroup() {
  return platform::json::fromJson<Group>(Json::parse(kStoredGroup));
}

class ReceivedGroupValidationTest : public ::testing::TestWithParam<ValidationCase> {};

// A refusal has to be std::invalid_argument; another exception type fails the case too.
TEST_P(ReceivedGroupValidationTest, ChecksTheCopyBeforeUse) {
  Group group = validGroup();
  GetParam().change(group);
  if (GetParam().accepted) {
    EXPECT_NO_THROW(validateReceivedGroup(group));
  } else {
    EXPECT_THROW(validateReceivedGroup(group), std::invalid_argument);
  }
}

// An empty member list passes although the owner is then not in it, because that is how a
// dissolved group is sent. For name and alias, the length exactly at the cap passes and one byte
// more fails, which pins the comparison on both sides.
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
                         // Adds a full cap's worth to the two members already there, so the list
                         // ends two past the limit. The names M0, M1 and so on differ, which keeps
                         // the rule on repeated members from being the cause.
                         for (std::size_t i = 0; i < kMaxGroupMembers; ++i)
                           g.members.push_back({.fingerprint = "M" + std::to_string(i)});
                       },
                       false},
        ValidationCase{"VersionZero", [](Group& g) { g.version = 0; }, false}),
    [](const auto& info) { return info.param.name; });

// The bytes a peer reads, one body of every route.
TEST(GroupDtoTest, EveryBodyIsWrittenByteForByte) {
  using platform::json::toJson;
  // Leaves out the owner's alias and address and the second member's joinedAt, so the expected
  // text shows that they are written as "", null and 0.
  const Group group{
      .id = "g",
      .name = "n",
      .ownerFingerprint = "o",
      .version = 3,
      .createdAt = 1,
      .updatedAt = 2,
      .members = {GroupMember{.fingerprint = "o", .role = GroupMemberRole::owner, .joinedAt = 9},
                  GroupMember{.fingerprint = "m",
                              .alias = "M",
                              .peerIp = "1.2.3.4",
                              .role = GroupMemberRole::admin}}};
  // Pairs each body with its exact text. A change to the order of a struct's mapped fields shows
  // up here, even if reading would still work.
  const std::pair<Json, const char*> cases[] = {
      {toJson(GroupUpsertDto{.requestId = "r", .senderFingerprint = "o", .group = group}),
       R"({"requestId":"r","senderFingerprint":"o","group":{"id":"g","name":"n","ownerFingerprint":"o","version":3,"createdAt":1,"updatedAt":2,"members":[{"fingerprint":"o","alias":"","peerIp":null,"role":"owner","joinedAt":9},{"fingerprint":"m","alias":"M","peerIp":"1.2.3.4","role":"admin","joinedAt":0}]}})"},
      {toJson(GroupSyncRequestDto{.groupId = "g", .requesterFingerprint = "m"}),
       R"({"groupId":"g","requesterFingerprint":"m"})"},
      {toJson(GroupLeaveDto{.requestId = "r", .groupId = "g", .memberFingerprint = "m"}),
       R"({"requestId":"r","groupId":"g","memberFingerprint":"m"})"},
      {toJson(GroupTextMessageDto{.groupId = "g",
                                  .groupName = "n",
                                  .messageId = "i",
                                  .senderFingerprint = "o",
                                  .senderAlias = "O",
                                  .message = "hi",
                                  .timestampUtcMs = 4,
                                  .memberCount = 2}),
       R"({"groupId":"g","groupName":"n","messageId":"i","senderFingerprint":"o","senderAlias":"O","message":"hi","timestampUtcMs":4,"memberCount":2})"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written.dump(), expected);
}

// A body without its group or its time was made now; a wrong type anywhere fails it.
TEST(GroupDtoTest, MissingGroupsAndTimesAreReadAsNow) {
  using platform::json::fromJson;
  // Taken before the first read, so a time at or after it shows that the value was filled in
  // during the read.
  const std::int64_t before = currentEpochMillis();
  // Even an empty object gives a usable body: its group gets version 1 and two equal, current
  // times.
  const GroupUpsertDto upsert = fromJson<GroupUpsertDto>(Json::object());
  EXPECT_GE(upsert.group.createdAt, before);
  EXPECT_EQ(upsert.group.updatedAt, upsert.group.createdAt);
  EXPECT_EQ(upsert.group.version, 1);
  // A group given as null is treated like one that is missing.
  EXPECT_GE(fromJson<GroupSyncResponseDto>(Json{{"group", nullptr}}).group.createdAt, before);
  EXPECT_GE(fromJson<GroupTextMessageDto>(Json{{"message", "hi"}}).timestampUtcMs, before);
  // A time that is present is kept, however old: 4 stays 4.
  EXPECT_EQ(fromJson<GroupTextMessageDto>(Json{{"timestampUtcMs", 4}}).timestampUtcMs, 4);
  // The fourth body has a number as role. Only an unknown text falls back to member; a number is a
  // wrong type and fails the body, even this deep inside it.
  for (const char* body : {R"({"group":[]})", R"({"requestId":5})", R"({"senderFingerprint":true})",
                           R"({"group":{"members":[{"role":1}]}})", R"([])"}) {
    EXPECT_THROW(fromJson<GroupUpsertDto>(Json::parse(body)), platform::json::MappingError) << body;
  }
}

// Renaming a must not move it behind b, so the order stays a, b while the name changes.
TEST(GroupStateTest, ReplacingKeepsThePlaceAndRemovingClearsTheSelection) {
  GroupState state;
  state = state.with(Group{.id = "a"}).with(Group{.id = "b"});
  state.selectedGroupId = "a";
  state = state.with(Group{.id = "a", .name = "renamed"});
  EXPECT_EQ(state.order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(state.find("a")->name, "renamed");
  // Only removing the selected group clears the selection: without b it is still a, and without a
  // it is empty.
  EXPECT_EQ(state.without("b").selectedGroupId, "a");
  EXPECT_FALSE(state.without("a").selectedGroupId);
}

}  // namespace
}  // namespace zt::app
