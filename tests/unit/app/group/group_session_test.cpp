#include <gtest/gtest.h>

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/group/group_session_service.h"
#include "app/provider/network/nearby_devices_service.h"
#include "group_fixture.h"
#include "platform/json/mapper.h"
#include "recording_peer.h"

namespace zt::app {
namespace {

using testing::RecordingPeers;

// RecordingPeers compares paths as exact text, both when listing hosts and when choosing an
// answer. A path that differs from what the service sends would show up as no request, or as the
// default 200 with an empty object.
constexpr std::string_view kUpsert = "/api/zentrove/v2/group-upsert";
constexpr std::string_view kLeave = "/api/zentrove/v2/group-leave";
constexpr std::string_view kSync = "/api/zentrove/v2/group-sync";

GroupMember sessionMember(std::string fingerprint, GroupMemberRole role = GroupMemberRole::member) {
  return GroupMember{.fingerprint = std::move(fingerprint), .alias = "A", .role = role};
}

class GroupSessionTest : public testing::GroupFixture {
 protected:
  void SetUp() override {
    GroupFixture::SetUp();
    peers = app.run(makePeers());
    // B and C are online; D is not.
    online("B", 2);
    online("C", 3);
  }
  void TearDown() override {
    // The peers' server uses the loop's executor, so it must not be destroyed here while the app
    // is still open. The hook has to be set before close() is called.
    app.afterLoopShutdown = [this] { peers.reset(); };
    app.close();
  }

  std::string me() const { return testing::sharedIdentity().certificateHash; }
  GroupSessionService& session() { return *app.run(sessionOnLoop()); }

  // owner should be one of the four fingerprints. group("B") turns B from admin into owner and
  // leaves this device a plain member, while group(me()) keeps B as admin. The versions expected
  // in the tests count up from the 5 given here.
  Group group(std::string owner) const {
    std::vector<GroupMember> members{sessionMember(me()),
                                     sessionMember("B", GroupMemberRole::admin), sessionMember("C"),
                                     sessionMember("D")};
    for (GroupMember& m : members) {
      if (m.fingerprint == owner) m.role = GroupMemberRole::owner;
    }
    return Group{
        .id = "g1", .name = "Team", .ownerFingerprint = owner, .version = 5, .members = members};
  }
  // The conversation is ensured explicitly, so the tests that expect it to outlive its group start
  // with one in place.
  Group put(Group g) {
    app.run(groups().upsertGroup(g));
    app.dispatch(EnsureGroupConversationAction(ChatGroupInfo{.id = g.id, .name = g.name}));
    return g;
  }
  // Keeps a copy of the state in the fixture so that the returned pointer outlives this call. The
  // next held() replaces that copy, so pointers from earlier calls must not be used after it.
  const Group* held() {
    heldState = groupState();
    return heldState.find("g1");
  }
  std::vector<std::string> pushedTo() { return peers->hostsOf(std::string(kUpsert)); }
  bool hasConversation() { return app.state().conversations.contains("group:g1"); }

  void online(std::string fingerprint, int n) {
    app.run(registerOnLoop(peers->device(std::move(fingerprint), n)));
  }

  std::unique_ptr<RecordingPeers> peers;
  GroupState heldState;

 private:
  // A coroutine, because the server must be bound to the executor that runs it, which this_coro
  // gives only from inside.
  asio::awaitable<std::unique_ptr<RecordingPeers>> makePeers() {
    co_return std::make_unique<RecordingPeers>(co_await asio::this_coro::executor);
  }
  // Reads the provider on the loop. The pointer stays owned by the container, so callers must not
  // keep it past close().
  asio::awaitable<GroupSessionService*> sessionOnLoop() {
    co_return app.container->read(groupSessionProvider).get();
  }
  // Waits for the dispatch to finish, so a device passed to online() is registered before the test
  // goes on.
  asio::awaitable<void> registerOnLoop(common::Device device) {
    RegisterDeviceAction add(std::move(device));
    auto adding = app.container->dispatchAsync(nearbyDevicesProvider, std::move(add));
    co_await std::move(adding);
  }
};

// ownedHere chooses between this device and B as owner. message is the bare text, without the "Bad
// state: " that what() puts in front. name becomes part of the test's name, so GoogleTest accepts
// only letters, digits and underscores in it.
struct RuleCase {
  std::string name;
  bool ownedHere;
  std::function<asio::awaitable<void>(GroupSessionService&)> operation;
  std::string message;
};

class GroupRuleTest : public GroupSessionTest, public ::testing::WithParamInterface<RuleCase> {};

// A refusal must come before any effect: the version stays 5 and no peer hears anything. An
// exception of another type is not caught here and fails the test.
TEST_P(GroupRuleTest, RefusesWithItsTextAndChangesNothing) {
  const RuleCase& c = GetParam();
  put(group(c.ownedHere ? me() : "B"));
  try {
    app.run(c.operation(session()));
    ADD_FAILURE() << "not refused";
  } catch (const GroupRuleError& e) {
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(std::string(e.what()), "Bad state: " + c.message);
  }
  ASSERT_NE(held(), nullptr);
  EXPECT_EQ(held()->version, 5);
  EXPECT_TRUE(peers->requests().empty());
}

// Drops the returned group so that operations yielding one fit the void signature in RuleCase.
// dissolveGroup and leaveGroup fit without it.
asio::awaitable<void> ignore(asio::awaitable<Group> op) {
  co_await std::move(op);
}

// Z is in no group, while D is a member without a registered device. That pair separates "Target
// member not found" from "New owner must be online". Where s.me() is the target, ownedHere is
// true, so it names the owner.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupRuleTest,
    ::testing::Values(
        RuleCase{"RenameByNonOwner", false,
                 [](GroupSessionService& s) { return ignore(s.renameGroup("g1", "X")); },
                 "Only the group owner can rename the group"},
        RuleCase{"RoleByNonOwner", false,
                 [](GroupSessionService& s) {
                   return ignore(s.setMemberRole("g1", "C", GroupMemberRole::admin));
                 },
                 "Only the group owner can manage the group"},
        RuleCase{"UnknownGroup", true,
                 [](GroupSessionService& s) { return ignore(s.kickMember("nope", "C")); },
                 "Group not found"},
        RuleCase{"OwnersRole", true,
                 [](GroupSessionService& s) {
                   return ignore(s.setMemberRole("g1", s.me(), GroupMemberRole::member));
                 },
                 "Group owner role cannot be changed"},
        RuleCase{"RoleOfAStranger", true,
                 [](GroupSessionService& s) {
                   return ignore(s.setMemberRole("g1", "Z", GroupMemberRole::admin));
                 },
                 "Member not found"},
        RuleCase{"KickTheOwner", true,
                 [](GroupSessionService& s) { return ignore(s.kickMember("g1", s.me())); },
                 "Group owner cannot be removed"},
        RuleCase{"TransferToAStranger", true,
                 [](GroupSessionService& s) { return ignore(s.transferOwnership("g1", "Z")); },
                 "Target member not found"},
        RuleCase{"TransferToAnOfflineMember", true,
                 [](GroupSessionService& s) { return ignore(s.transferOwnership("g1", "D")); },
                 "New owner must be online"},
        RuleCase{"DissolveByNonOwner", false,
                 [](GroupSessionService& s) { return s.dissolveGroup("g1"); },
                 "Only the group owner can manage the group"},
        RuleCase{"OwnerLeavesOthersBehind", true,
                 [](GroupSessionService& s) { return s.leaveGroup("g1"); },
                 "Transfer ownership or dissolve the group before leaving"}),
    [](const auto& info) { return info.param.name; });

// C has already left the member list when the push goes out, yet it is told, so it can learn of
// its own removal. This device is not among the receivers.
TEST_F(GroupSessionTest, KickPushesToTheRemainingOnlineMembersAndTheRemovedOne) {
  put(group(me()));
  const Group after = app.run(session().kickMember("g1", "C"));
  EXPECT_EQ(after.version, 6);
  EXPECT_FALSE(after.hasMember("C"));
  EXPECT_EQ(pushedTo(), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  // hostsOf reads everything recorded so far, so the first kick's pushes must go before the second
  // is checked.
  peers->clear();
  app.run(session().kickMember("g1", "D"));  // offline: only B hears of it
  EXPECT_EQ(pushedTo(), (std::vector<std::string>{"127.0.0.2"}));
  EXPECT_EQ(held()->version, 7);
}

// Each call asks for what already holds or cannot apply: a role B has, a kick of a non-member, a
// transfer to the present owner, and adding a member already in plus a device with an empty
// fingerprint.
TEST_F(GroupSessionTest, UnchangedResultsKeepTheVersionAndSendNothing) {
  put(group(me()));
  EXPECT_EQ(app.run(session().setMemberRole("g1", "B", GroupMemberRole::admin)).version, 5);
  EXPECT_EQ(app.run(session().kickMember("g1", "Z")).version, 5);
  EXPECT_EQ(app.run(session().transferOwnership("g1", me())).version, 5);
  common::Device blank = peers->device("", 9);
  EXPECT_EQ(app.run(session().addMembers({peers->device("B", 2), blank}, "g1")).version, 5);
  EXPECT_TRUE(peers->requests().empty());
}

TEST_F(GroupSessionTest, RenameRoleAndAddEachRaiseTheVersionOnce) {
  put(group(me()));
  // A name of spaces is trimmed to nothing and still accepted. It takes the version from 5 to 6,
  // so the role change gives 7 and the new member 8.
  EXPECT_EQ(app.run(session().renameGroup("g1", "   ")).name, "");
  EXPECT_EQ(app.run(session().setMemberRole("g1", "C", GroupMemberRole::admin)).version, 7);
  online("E", 4);
  const Group added = app.run(session().addMembers({peers->device("E", 4)}, "g1"));
  EXPECT_EQ(added.version, 8);
  EXPECT_EQ(added.members.back().fingerprint, "E");
  EXPECT_EQ(added.members.back().peerIp, "127.0.0.4");
  // The added device hears of it too.
  EXPECT_EQ(peers->hostsOf(std::string(kUpsert)).back(), "127.0.0.4");
  // Four members from group() plus E; the conversation's count follows the group.
  EXPECT_EQ(app.state().conversations.at("group:g1").memberCount, 5);
}

// The old owner becomes an admin, not a plain member, and the result must pass the same validation
// as a group received from another device. The refused rename then shows that the stored copy
// changed hands too.
TEST_F(GroupSessionTest, TransferSwapsTheRolesAndEndsTheOwnersRights) {
  put(group(me()));
  const Group after = app.run(session().transferOwnership("g1", "C"));
  EXPECT_EQ(after.ownerFingerprint, "C");
  EXPECT_EQ(after.memberOf(me())->role, GroupMemberRole::admin);
  EXPECT_EQ(after.memberOf("C")->role, GroupMemberRole::owner);
  EXPECT_NO_THROW(validateReceivedGroup(after));
  EXPECT_THROW(app.run(session().renameGroup("g1", "Mine")), GroupRuleError);
}

TEST_F(GroupSessionTest, DissolveTellsTheOnlineMembersAndKeepsTheConversation) {
  put(group(me()));
  app.run(session().dissolveGroup("g1"));
  EXPECT_EQ(pushedTo(), (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  // The dissolving push goes to the ordinary upsert route and is marked by an empty member list.
  EXPECT_TRUE(peers->requests()[0].body["group"]["members"].empty());
  EXPECT_EQ(held(), nullptr);
  EXPECT_TRUE(hasConversation());
}

TEST_F(GroupSessionTest, LeaveTellsAnOnlineOwnerAndKeepsTheConversation) {
  put(group("B"));
  app.run(session().leaveGroup("g1"));
  EXPECT_EQ(peers->hostsOf(std::string(kLeave)), (std::vector<std::string>{"127.0.0.2"}));
  EXPECT_EQ(peers->requests()[0].body["memberFingerprint"], me());
  EXPECT_EQ(held(), nullptr);
  EXPECT_TRUE(hasConversation());

  // Owner offline: nothing is sent. A refused notice keeps the group.
  put(group("D"));
  // clear() forgets the recorded requests but not the answers set, so the 500 set below stays in
  // force to the end of the test. The last case is not touched by it, since a lone owner sends
  // nothing.
  peers->clear();
  app.run(session().leaveGroup("g1"));
  EXPECT_TRUE(peers->requests().empty());
  put(group("B"));
  peers->answer(std::string(kLeave), 500);
  EXPECT_ANY_THROW(app.run(session().leaveGroup("g1")));
  EXPECT_NE(held(), nullptr);

  // An owner alone leaves without a word.
  Group alone{.id = "g1",
              .ownerFingerprint = me(),
              .members = {sessionMember(me(), GroupMemberRole::owner)}};
  put(alone);
  peers->clear();
  app.run(session().leaveGroup("g1"));
  EXPECT_EQ(held(), nullptr);
  EXPECT_TRUE(peers->requests().empty());
}

// Three replies, three outcomes: a newer copy replaces the held one and retitles the conversation,
// a 403 throws and leaves the group alone, and a 404 removes the group and returns false.
TEST_F(GroupSessionTest, SyncTakesTheOwnersCopyAndAGoneGroupEndsHere) {
  put(group("B"));
  Group newer = group("B");
  // Raised above the held version 5, so the reply counts as newer.
  newer.version = 9;
  newer.name = "Renamed";
  peers->answer(std::string(kSync), 200,
                R"({"group":)" + platform::json::toJson(newer).dump() + "}");
  ASSERT_TRUE(app.run(session().syncGroup("g1")));
  EXPECT_EQ(held()->name, "Renamed");
  EXPECT_EQ(app.state().conversations.at("group:g1").title, "Renamed");

  peers->answer(std::string(kSync), 403, R"({"message":"No permission"})");
  EXPECT_ANY_THROW(app.run(session().syncGroup("g1")));
  EXPECT_NE(held(), nullptr);

  peers->answer(std::string(kSync), 404, R"({"message":"Group not found"})");
  EXPECT_FALSE(app.run(session().syncGroup("g1")));
  EXPECT_EQ(held(), nullptr);
  EXPECT_TRUE(hasConversation());
}

}  // namespace
}  // namespace zt::app
