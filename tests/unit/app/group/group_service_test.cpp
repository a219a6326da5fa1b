/*
 * Exercises the group store on a real settings folder: groups are created, stored, changed and
 * removed, then checked in memory and again after app.reopen(), which shows what reached storage.
 * Two helpers compare the folder's files before and after a store, so that one test can bound how
 * many bytes a single group costs. Results are read through groupState(), or through
 * GroupService::buildState where a test writes the stored entries itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "group_fixture.h"
#include "platform/json/mapper.h"
#include "tests/support/temp_folder.h"

namespace zt::app {
namespace {

using testing::GroupFixture;

// Address, role and join time are fixed, so two chosen members differ only in fingerprint and
// alias.
GroupMember chosenMember(std::string fingerprint, std::string alias) {
  return GroupMember{.fingerprint = std::move(fingerprint),
                     .alias = std::move(alias),
                     .peerIp = "10.0.0.9",
                     .role = GroupMemberRole::member,
                     .joinedAt = 5};
}

using GroupServiceTest = GroupFixture;

// Every file under the folder with its content.
std::map<std::filesystem::path, std::string> contentsUnder(const std::filesystem::path& folder) {
  std::map<std::filesystem::path, std::string> out;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) out[item.path()] = zt::testing::readText(item.path());
  }
  return out;
}

// The bytes of the files that are new or differ.
std::size_t bytesChanged(const std::map<std::filesystem::path, std::string>& before,
                         const std::map<std::filesystem::path, std::string>& after) {
  // A changed file counts with its whole new size, not with the size of the difference. Files that
  // vanished add nothing, because only after is walked.
  std::size_t bytes = 0;
  for (const auto& [path, content] : after) {
    const auto was = before.find(path);
    if (was == before.end() || was->second != content) bytes += content.size();
  }
  return bytes;
}

// members includes the owner, so the loop starts at 1: a size of 200 gives one owner and 199
// others. The 56 padding letters make each fingerprint long, and so a crowded group heavy on disk.
Group crowdedGroup(const std::string& id, int members) {
  Group group{.id = id, .name = id, .ownerFingerprint = "OWNER-" + id};
  group.members.push_back({.fingerprint = group.ownerFingerprint, .role = GroupMemberRole::owner});
  for (int i = 1; i < members; ++i) {
    group.members.push_back(chosenMember(id + "-" + std::to_string(i) + std::string(56, 'F'),
                                         "Member " + std::to_string(i)));
  }
  return group;
}

TEST_F(GroupServiceTest, CreatedGroupPutsTheOwnerFirstAndSurvivesARestart) {
  // BBB is chosen twice, so four people come down to three members: the owner AAA, then BBB, then
  // CCC.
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
  EXPECT_EQ(platform::json::toJson(*state.find(group.id)).dump(),
            platform::json::toJson(group).dump());
}

TEST_F(GroupServiceTest, RemovingAMemberRaisesTheVersionEvenForAStranger) {
  const Group group = app.run(
      groups().createGroup({chosenMember("BBB", "Bob")}, "T", "Alice", "AAA", std::nullopt));
  app.run(groups().removeMember(group.id, "BBB"));
  // A fingerprint outside the group still counts as a change: the version is 1 on creation, 2
  // after BBB goes and 3 after this call.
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
  // The last entry has text where the version needs a number. It must be skipped without losing
  // the two before it, which keep their stored order instead of being sorted by id.
  app.persistence->setGroups({platform::json::toJson(Group{.id = "b"}),
                              platform::json::toJson(Group{.id = "a"}),
                              platform::json::Json::parse(R"({"id":"bad","version":"x"})")});
  const GroupState state = GroupService::buildState(*app.persistence);
  EXPECT_EQ(state.order, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(state.selectedGroupId);
}

TEST_F(GroupServiceTest, StoringAGroupWritesAsMuchHoweverManyOthersAreHeld) {
  const std::filesystem::path folder = app.persistence->settingsFile().parent_path();
  auto bytesWrittenFor = [&](const Group& group) {
    const auto before = contentsUnder(folder);
    app.run(groups().upsertGroup(group));
    return bytesChanged(before, contentsUnder(folder));
  };
  Group team = crowdedGroup("team", 3);
  const std::size_t alone = bytesWrittenFor(team);
  for (int i = 0; i < 20; ++i)
    app.run(groups().upsertGroup(crowdedGroup("g" + std::to_string(i), 200)));
  // The new version and name make the stored text differ from the first store, so there is a
  // change to measure among the 20 large groups. Rewriting those groups as well would push the
  // bytes far past twice the first figure.
  team.version = 2;
  team.name = "Team";
  const std::size_t amongOthers = bytesWrittenFor(team);
  EXPECT_GT(alone, 0u);
  EXPECT_LT(amongOthers, alone * 2) << alone;
  app.run(groups().removeGroup("g3"));

  app.reopen();
  const GroupState state = groupState();
  // 21 groups were stored and g3 was removed. Storing team again did not move it from the front,
  // so g2 sits at index 3 and g4 closes the gap at 4.
  ASSERT_EQ(state.order.size(), 20u);
  EXPECT_EQ(state.order[0], "team");
  EXPECT_EQ(state.order[3], "g2");
  EXPECT_EQ(state.order[4], "g4");
  EXPECT_EQ(state.find("team")->name, "Team");
  EXPECT_EQ(state.find("g19")->members.size(), 200u);
}

}  // namespace
}  // namespace zt::app
