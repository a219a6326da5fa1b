#include <gtest/gtest.h>

#include "group_fixture.h"

namespace zt::app {
namespace {

using testing::GroupFixture;

GroupMember chosenMember(std::string fingerprint, std::string alias) {
  return GroupMember{.fingerprint = std::move(fingerprint),
                     .alias = std::move(alias),
                     .peerIp = "10.0.0.9",
                     .role = GroupMemberRole::member,
                     .joinedAt = 5};
}

using GroupServiceTest = GroupFixture;

TEST_F(GroupServiceTest, CreatedGroupPutsTheOwnerFirstAndSurvivesARestart) {
  std::vector<GroupMember> chosen{chosenMember("BBB", "Bob"), chosenMember("CCC", "Carol"),
                                  chosenMember("BBB", "Bobby")};
  const Group group =
      app.run(groups().createGroup(chosen, "  Team  ", "Alice", "AAA", std::string("10.0.0.1")));
  EXPECT_EQ(group.name, "Team");
  EXPECT_EQ(group.version, 1);
  EXPECT_EQ(group.createdAt, group.updatedAt);
  ASSERT_EQ(group.members.size(), 3u);
  EXPECT_EQ(group.members[0].fingerprint, "AAA");
  EXPECT_EQ(group.members[0].role, GroupMemberRole::owner);
  EXPECT_EQ(group.members[1].alias, "Bobby");  // first place, later entry
  EXPECT_EQ(group.members[2].fingerprint, "CCC");

  app.reopen();
  const GroupState state = groupState();
  ASSERT_NE(state.find(group.id), nullptr);
  EXPECT_EQ(groupToJson(*state.find(group.id)).dump(), groupToJson(group).dump());
}

TEST_F(GroupServiceTest, RemovingAMemberRaisesTheVersionEvenForAStranger) {
  const Group group = app.run(
      groups().createGroup({chosenMember("BBB", "Bob")}, "T", "Alice", "AAA", std::nullopt));
  app.run(groups().removeMember(group.id, "BBB"));
  app.run(groups().removeMember(group.id, "nobody"));
  const Group* now = groupState().find(group.id);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->version, 3);
  EXPECT_EQ(now->members.size(), 1u);
  app.run(groups().removeMember("missing", "BBB"));  // nothing happens
  app.run(groups().removeGroup(group.id));
  app.reopen();
  EXPECT_TRUE(groupState().groups.empty());
}

TEST_F(GroupServiceTest, StoredGroupsLoadInOrderAndAStaleSelectionIsDropped) {
  app.persistence->setGroups({groupToJson(Group{.id = "b"}), groupToJson(Group{.id = "a"}),
                              platform::json::Json::parse(R"({"id":"bad","version":"x"})")});
  const GroupState state = GroupService::buildState(*app.persistence);
  EXPECT_EQ(state.order, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(state.selectedGroupId);
}

}  // namespace
}  // namespace zt::app
