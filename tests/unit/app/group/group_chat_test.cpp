/*
 * Runs group text sending against recording peers on loopback addresses. Each test stores group g1
 * with the local device as owner, sends on the app's loop, then compares the stored messages and
 * their delivery with the requests the peers received. B and C are registered as nearby in SetUp,
 * so another fingerprint counts as offline.
 */
#include <gtest/gtest.h>

#include "app/provider/group/group_chat_service.h"
#include "app/provider/network/nearby_devices_service.h"
#include "group_fixture.h"
#include "recording_peer.h"

namespace zt::app {
namespace {

constexpr std::string_view kMessage = "/api/zentrove/v2/group-message";

class GroupChatTest : public testing::GroupFixture {
 protected:
  // The order matters: the peers are created on the app's loop, and online() needs them to build
  // its devices.
  void SetUp() override {
    GroupFixture::SetUp();
    peers = app.run(makePeers());
    online("B", 2);
    online("C", 3);
  }
  void TearDown() override {
    // The peers hold the loop's executor, so their release is handed to the app as a hook. It has
    // to be set before close().
    app.afterLoopShutdown = [this] { peers.reset(); };
    app.close();
  }

  // Calling it again replaces the members of g1 but leaves its messages, so a second send in one
  // test is found at index 1.
  void withMembers(std::vector<std::string> others) {
    const std::string me = testing::sharedIdentity().certificateHash;
    Group group{.id = "g1",
                .name = "Team",
                .ownerFingerprint = me,
                .members = {GroupMember{.fingerprint = me, .role = GroupMemberRole::owner}}};
    for (std::string& fp : others) group.members.push_back({.fingerprint = fp});
    app.run(groups().upsertGroup(group));
  }
  void sendText(std::string groupId, std::string text) {
    app.run(sendOnLoop(std::move(groupId), std::move(text)));
  }
  std::vector<ChatMessage> stored() { return app.stored("group:g1"); }
  // The number selects the loopback host: B with 2 answers at 127.0.0.2.
  void online(std::string fingerprint, int n) {
    app.run(registerOnLoop(peers->device(std::move(fingerprint), n)));
  }

  std::unique_ptr<testing::RecordingPeers> peers;

 private:
  asio::awaitable<std::unique_ptr<testing::RecordingPeers>> makePeers() {
    co_return std::make_unique<testing::RecordingPeers>(co_await asio::this_coro::executor);
  }
  // Arguments are taken by value because the coroutine frame must own them across suspension.
  asio::awaitable<void> sendOnLoop(std::string groupId, std::string text) {
    auto chat = app.container->read(groupChatProvider);
    co_await chat->sendGroupText(std::move(groupId), std::move(text));
  }
  asio::awaitable<void> registerOnLoop(common::Device device) {
    RegisterDeviceAction add(std::move(device));
    auto adding = app.container->dispatchAsync(nearbyDevicesProvider, std::move(add));
    co_await std::move(adding);
  }
};

// The text is trimmed before it is stored and sent, and the stored id is the one each peer
// receives.
TEST_F(GroupChatTest, EveryOnlineMemberGetsTheTextUnderOneId) {
  withMembers({"B", "C"});
  sendText("g1", "  hello  ");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].delivery, ChatMessageDelivery::sent);
  EXPECT_EQ(stored()[0].content, "hello");
  EXPECT_EQ(peers->hostsOf(std::string(kMessage)),
            (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  for (const auto& request : peers->requests()) {
    EXPECT_EQ(request.body["messageId"], stored()[0].id);
    EXPECT_EQ(request.body["message"], "hello");
  }
}

TEST_F(GroupChatTest, AnOfflineOrRefusingMemberFailsTheSendButNotTheOthers) {
  // D stands between B and C, so two recorded requests prove that sending went on past it.
  withMembers({"B", "D", "C"});  // D is offline
  sendText("g1", "one");
  EXPECT_EQ(stored()[0].delivery, ChatMessageDelivery::failed);
  EXPECT_EQ(peers->hostsOf(std::string(kMessage)).size(), 2u);

  withMembers({"B", "C"});
  // Here everyone is online, so the refusal alone makes the delivery fail.
  peers->answer(std::string(kMessage), 403, R"({"message":"Sender is not a group member"})");
  sendText("g1", "two");
  EXPECT_EQ(stored()[1].delivery, ChatMessageDelivery::failed);
}

TEST_F(GroupChatTest, BlankTextsAndUnknownGroupsSendNothing) {
  withMembers({"B"});
  sendText("g1", "   ");
  EXPECT_TRUE(stored().empty());
  // A blank text returns quietly, but an unknown group throws. Neither may reach a peer.
  try {
    sendText("missing", "hi");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Group not found: missing");
  }
  EXPECT_TRUE(peers->requests().empty());
  // Alone in the group: stored and sent at once.
  withMembers({});
  sendText("g1", "note");
  EXPECT_EQ(stored()[0].delivery, ChatMessageDelivery::sent);
}

}  // namespace
}  // namespace zt::app
