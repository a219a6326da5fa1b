/*
 * Drives group push and sync through real requests to a server running in the same app. Because
 * client and server share their state, a push that gets through appears in groupState(), and
 * putGroup supplies what a sync will fetch. The service calls run as coroutines on the app's loop,
 * and each test starts the server first.
 */
#include <gtest/gtest.h>

#include "app/provider/group/group_control_service.h"
#include "group_server_fixture.h"
#include "platform/http/http_error.h"
#include "platform/json/mapper.h"
#include "tests/support/free_port.h"
#include "tests/support/full_backlog_listener.h"

namespace zt::app {
namespace {

using testing::GroupServerFixture;

class GroupControlTest : public GroupServerFixture {
 protected:
  // The local device is an ordinary member at index 1, an entry the sync test rewrites.
  Group groupOfOwner(std::string owner) {
    return Group{.id = "g1",
                 .name = "Team",
                 .ownerFingerprint = owner,
                 .createdAt = 1,
                 .updatedAt = 1,
                 .members = {GroupMember{.fingerprint = owner, .role = GroupMemberRole::owner},
                             GroupMember{.fingerprint = me()}}};
  }
  GroupDispatchResult push(Group group, std::string sender, std::vector<common::Device> targets) {
    return app.run(pushOnLoop(std::move(group), std::move(sender), std::move(targets)));
  }
  asio::awaitable<GroupDispatchResult> pushOnLoop(Group group, std::string sender,
                                                  std::vector<common::Device> targets) {
    auto control = app.container->read(groupControlProvider);
    // Awaiting here, rather than returning the inner awaitable, keeps control alive until the push
    // is done.
    co_return co_await control->pushGroupToMembers(std::move(group), std::move(sender),
                                                   std::move(targets));
  }
  asio::awaitable<std::optional<Group>> syncOnLoop(std::string id, common::Device owner,
                                                   std::string requester) {
    auto control = app.container->read(groupControlProvider);
    co_return co_await control->syncGroupFromPeer(std::move(id), std::move(owner),
                                                  std::move(requester));
  }
};

TEST_F(GroupControlTest, PushGoesOnPastUnsupportedAndUnreachableTargets) {
  startServer();
  addNearby("OWNER", "127.0.0.1");
  common::Device legacy = selfDevice("LEGACY");
  legacy.version = "2.1";
  common::Device gone = selfDevice("GONE");
  // Nothing listens on a free port, so this target fails at the connection.
  gone.port = zt::testing::freePort();
  // Of four targets, one is reached and two fail. OWNER appears in neither list because the sender
  // is skipped. MEMBER comes last to show that earlier failures do not stop the loop.
  const GroupDispatchResult result = push(
      groupOfOwner("OWNER"), "OWNER", {selfDevice("OWNER"), legacy, gone, selfDevice("MEMBER")});
  EXPECT_EQ(result.reached, (std::vector<std::string>{"MEMBER"}));
  ASSERT_EQ(result.failures.size(), 2u);
  EXPECT_EQ(result.failures.at("LEGACY"), "Peer does not support group_chat_v1.");
  EXPECT_TRUE(result.failures.contains("GONE"));
  ASSERT_NE(groupState().find("g1"), nullptr);  // the server took it
}

TEST_F(GroupControlTest, AMemberThatAcceptsNoConnectionFailsAtTheConnectLimit) {
  startServer();
  // With the backlog full, a connection attempt is neither completed nor refused, so only a time
  // limit can end it.
  zt::testing::FullBacklogListener silent;
  common::Device member = selfDevice("SILENT");
  member.port = silent.port();
  const GroupDispatchResult result = push(groupOfOwner("OWNER"), "OWNER", {member});
  ASSERT_EQ(result.failures.size(), 1u);
  // The connect limit, not the overall one.
  EXPECT_NE(result.failures.at("SILENT").find("timed out after 5000 ms"), std::string::npos)
      << result.failures.at("SILENT");
}

TEST_F(GroupControlTest, PushPinsTheMembersCertificate) {
  startServer(true);
  // The pinned certificate is the server's: the request arrives (and is refused: this client's
  // certificate is not the owner's). A wrong pin stops it before anything is sent.
  const GroupDispatchResult result =
      push(groupOfOwner("OWNER"), "OWNER", {selfDevice(me()), selfDevice(std::string(64, 'A'))});
  ASSERT_EQ(result.failures.size(), 2u);
  // A status in the text proves that a response came back. The other failure has none, so it ended
  // before any HTTP answer.
  EXPECT_NE(result.failures.at(me()).find("HTTP status 403"), std::string::npos);
  EXPECT_EQ(result.failures.at(std::string(64, 'A')).find("HTTP status"), std::string::npos);
  EXPECT_EQ(groupState().find("g1"), nullptr);
}

TEST_F(GroupControlTest, SyncReturnsTheOwnersCopyAndPassesStatusErrorsOn) {
  startServer();
  Group group = groupOfOwner("OWNER");
  group.members[1].peerIp = "127.0.0.1";
  // REQ takes over the local member's entry together with the loopback address, and the local
  // device is then added again as a third member. The requester is thus a member at the address it
  // calls from.
  group.members[1].fingerprint = "REQ";
  group.members.push_back(GroupMember{.fingerprint = me()});
  putGroup(group);
  const std::optional<Group> copy = app.run(syncOnLoop("g1", selfDevice("OWNER"), "REQ"));
  ASSERT_TRUE(copy);
  // Comparing the JSON text covers nested fields and the order of members as well.
  EXPECT_EQ(platform::json::toJson(*copy).dump(), platform::json::toJson(group).dump());
  try {
    // Unlike a push, which collects failures per target, a sync throws on an HTTP error status.
    app.run(syncOnLoop("missing", selfDevice("OWNER"), "REQ"));
    ADD_FAILURE() << "no error";
  } catch (const platform::http::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 404);
  }
  common::Device legacy = selfDevice("OWNER");
  legacy.version = "2.1";
  // A peer that is too old gives an empty result without an exception, even though its server does
  // hold g1.
  EXPECT_FALSE(app.run(syncOnLoop("g1", legacy, "REQ")));
}

}  // namespace
}  // namespace zt::app
