// The group screens' bridge over the program's real group services and stores.
#include "app/pages/chat/group/group_shell_bridge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/qt_eventually.h"
#include "tests/support/temp_folder.h"
#include "tests/unit/app/group/group_fixture.h"

namespace zt::app {
namespace {

class GroupShellBridgeTest : public testing::GroupFixture {};

// The bubble of a group file send that no member takes fails; the user is told why (the
// bridge dropped the send's result, so the failure came with no text).
TEST_F(GroupShellBridgeTest, AFileSendThatReachesNoMemberSaysTheTargetIsOffline) {
  const std::string me = testing::sharedIdentity().certificateHash;
  Group group{.id = "g1",
              .name = "Team",
              .ownerFingerprint = me,
              .members = {GroupMember{.fingerprint = me, .role = GroupMemberRole::owner},
                          GroupMember{.fingerprint = "B", .alias = "Bea"}}};
  app.run(groups().upsertGroup(group));
  zt::testing::TempFolder folder;
  const std::string file = (folder.path() / "a.txt").string();
  std::ofstream(file) << "abc";

  GroupShellBridge bridge(*app.container, [](const std::string&) {}, {});
  std::optional<std::optional<std::string>> answer;
  bridge.sendGroupFiles({CrossFile{.name = "a.txt", .size = 3, .path = file}}, "g1",
                        [&answer](std::optional<std::string> error) { answer = error; });
  ASSERT_TRUE(zt::testing::pumpUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::optional<std::string>("Target device is offline."));
}

}  // namespace
}  // namespace zt::app
