/*
 * Posts request bodies to a running server's group routes and checks the status, the answer and
 * what the device holds afterwards. Most tests put a group in place, edit a copy of it, and post
 * that copy in the name of some sender. Over plain HTTP a sender is matched by address: the one in
 * the held group, or for a group not held yet, the one listed nearby. Over HTTPS the client
 * certificate decides instead. Refused requests are also checked for leaving the stored state as
 * it was.
 */
#include <gtest/gtest.h>

#include "group_server_fixture.h"
#include "platform/json/mapper.h"

namespace zt::app {
namespace {

using common::ApiRoute;
using platform::json::Json;
using testing::GroupServerFixture;

// Alias and join time are fixed, so members differ only in what the routes decide on. Without an
// address the member's peerIp is empty.
GroupMember routeMember(std::string fingerprint, GroupMemberRole role,
                        std::optional<std::string> ip = std::nullopt) {
  return GroupMember{.fingerprint = std::move(fingerprint),
                     .alias = "A",
                     .peerIp = std::move(ip),
                     .role = role,
                     .joinedAt = 100};
}

// Serves plain HTTP, so the tests built on it depend on the loopback address their requests come
// from.
class GroupRoutesTest : public GroupServerFixture {
 protected:
  void SetUp() override {
    GroupServerFixture::SetUp();
    startServer();
  }

  // Held here: owner OWNER and admin ADMIN known at the loopback address, this device a member.
  Group held(std::string ownerIp = "127.0.0.1") const {
    // Tests count on this order and these numbers: this device is at index 1, the version is 3 and
    // updatedAt is 200.
    return Group{.id = "g1",
                 .name = "Team",
                 .ownerFingerprint = "OWNER",
                 .version = 3,
                 .createdAt = 100,
                 .updatedAt = 200,
                 .members = {routeMember("OWNER", GroupMemberRole::owner, ownerIp),
                             routeMember(me(), GroupMemberRole::member),
                             routeMember("ADMIN", GroupMemberRole::admin, "127.0.0.1")}};
  }
  // The sender is given apart from the group, so a test can claim a name other than the group's
  // owner.
  static Json upsert(std::string sender, const Group& group) {
    return platform::json::toJson(
        GroupUpsertDto{.requestId = "r", .senderFingerprint = sender, .group = group});
  }
  // Returns an empty group when the id is not held. The failed check is then reported, and the
  // caller can go on without reading through a null pointer.
  Group stored(const std::string& id = "g1") {
    const GroupState state = groupState();
    EXPECT_NE(state.find(id), nullptr);
    return state.find(id) ? *state.find(id) : Group{};
  }
};

// One posted change and its expected result. A versionAfter of 0 means that the group must be
// gone.
struct UpsertCase {
  std::string name;
  std::string sender;
  std::function<void(Group&)> change;  // on a copy of the held group
  int status;
  Json answer;  // null: do not compare
  std::int64_t versionAfter;
};

class GroupUpsertRuleTest : public GroupRoutesTest,
                            public ::testing::WithParamInterface<UpsertCase> {};

// The device holds version 3 and receives an edited copy of the same group. No device is listed
// nearby here, because the held copy already gives the owner's address.
TEST_P(GroupUpsertRuleTest, DecidesAgainstTheHeldCopy) {
  const UpsertCase& c = GetParam();
  putGroup(held());
  Group sent = held();
  c.change(sent);
  const Answer answer = post(ApiRoute::groupUpsert, upsert(c.sender, sent));
  EXPECT_EQ(answer.status, c.status);
  if (!c.answer.is_null()) {
    EXPECT_EQ(answer.body, c.answer);
  }
  const GroupState state = groupState();
  if (c.versionAfter == 0) {
    EXPECT_EQ(state.find("g1"), nullptr);
  } else {
    ASSERT_NE(state.find("g1"), nullptr);
    EXPECT_EQ(state.find("g1")->version, c.versionAfter);
  }
}

// Against the held version 3, a 4 is stored and a 2 is a conflict that reports the 3. An identical
// copy is answered with 200 but ignored, so sending it again does no harm. Only the owner may
// push, not even an admin.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupUpsertRuleTest,
    ::testing::Values(
        UpsertCase{"NewerFromTheOwnerIsStored", "OWNER", [](Group& g) { g.version = 4; }, 200,
                   Json::object(), 4},
        UpsertCase{"OlderIsAConflict", "OWNER", [](Group& g) { g.version = 2; }, 409,
                   Json{{"message", "Group version conflict"}, {"currentVersion", 3}}, 3},
        UpsertCase{"SameVersionIsIgnored", "OWNER", [](Group&) {}, 200, Json{{"ignored", true}}, 3},
        UpsertCase{"SameVersionLaterChangeIsStored", "OWNER",
                   [](Group& g) {
                     // With equal versions the later updatedAt wins: 300 against the held 200.
                     g.updatedAt = 300;
                     g.name = "Later";
                   },
                   200, Json::object(), 3},
        UpsertCase{"AnAdminCannotPush", "ADMIN", [](Group& g) { g.version = 4; }, 403,
                   Json{{"message", "No permission"}}, 3},
        UpsertCase{"APlainMemberCannotPush", "NOBODY", [](Group& g) { g.version = 4; }, 403,
                   Json{{"message", "No permission"}}, 3},
        UpsertCase{"WithoutThisDeviceTheGroupGoes", "OWNER",
                   [](Group& g) {
                     // Index 1 is this device, so the owner's copy says that it was removed from
                     // the group.
                     g.version = 4;
                     g.members.erase(g.members.begin() + 1);
                   },
                   200, Json{{"removed", true}}, 0},
        UpsertCase{"ADissolveRemovesTheGroup", "OWNER",
                   [](Group& g) {
                     g.version = 4;
                     g.members.clear();
                   },
                   200, Json{{"removed", true}}, 0},
        UpsertCase{"AnInvalidCopyIsMalformed", "OWNER",
                   [](Group& g) {
                     // Lists the owner twice, which validation refuses. The held group stays at
                     // version 3 although the copy says 4.
                     g.version = 4;
                     g.members.push_back(g.members[0]);
                   },
                   400, Json{{"message", "Request body malformed"}}, 3}),
    [](const auto& info) { return info.param.name; });

// No group is held yet, so the owner must be listed nearby first. Storing must not change a byte,
// or later copies of the group would differ between members.
TEST_F(GroupRoutesTest, StoredCopyIsByteIdenticalAndGetsItsConversation) {
  addNearby("OWNER", "127.0.0.1");
  Group sent = held();
  sent.version = 1;
  ASSERT_EQ(post(ApiRoute::groupUpsert, upsert("OWNER", sent)).status, 200);
  EXPECT_EQ(platform::json::toJson(stored()).dump(), platform::json::toJson(sent).dump());
  EXPECT_TRUE(hasConversation("g1"));
}

// Only the group goes when the owner removes this device; the conversation stays.
TEST_F(GroupRoutesTest, RemovedDeviceKeepsItsConversation) {
  putGroup(held());
  app.dispatch(EnsureGroupConversationAction(ChatGroupInfo{.id = "g1", .name = "Team"}));
  Group sent = held();
  sent.version = 4;
  sent.members.erase(sent.members.begin() + 1);
  EXPECT_EQ(post(ApiRoute::groupUpsert, upsert("OWNER", sent)).body, (Json{{"removed", true}}));
  EXPECT_TRUE(hasConversation("g1"));
  // The same body for a group not held any more, from the owner's nearby address.
  addNearby("OWNER", "127.0.0.1");
  // Answered with false, since there is nothing left to remove.
  EXPECT_EQ(post(ApiRoute::groupUpsert, upsert("OWNER", sent)).body, (Json{{"removed", false}}));
}

TEST_F(GroupRoutesTest, AClaimFromAnotherAddressChangesNothing) {
  putGroup(held("10.9.9.9"));
  Group sent = held("10.9.9.9");
  sent.version = 4;
  sent.name = "Hijacked";
  EXPECT_EQ(post(ApiRoute::groupUpsert, upsert("OWNER", sent)).status, 403);
  EXPECT_EQ(stored().name, "Team");
  // A new group's own copy cannot vouch for its sender's address.
  Group fresh = held();
  // This copy does give the owner the loopback address, but with no nearby entry the address is
  // backed only by the body itself.
  fresh.id = "g2";
  EXPECT_EQ(post(ApiRoute::groupUpsert, upsert("OWNER", fresh)).status, 403);
  EXPECT_EQ(groupState().find("g2"), nullptr);
  // Nor can a sender that is not the copy's owner.
  addNearby("ADMIN", "127.0.0.1");
  EXPECT_EQ(post(ApiRoute::groupUpsert, upsert("ADMIN", fresh)).status, 403);
}

// The placeholder has no members, and its updatedAt of 999 is later than the 200 in the owner's
// copy. Neither may count against the owner: the text is accepted, and the older-looking copy
// replaces the placeholder.
TEST_F(GroupRoutesTest, APlaceholderDoesNotBlockTheOwnersFirstCopyOrTexts) {
  putGroup(Group{.id = "g1", .name = "Team", .ownerFingerprint = "OWNER", .updatedAt = 999});
  addNearby("OWNER", "127.0.0.1");
  const Json text = platform::json::toJson(GroupTextMessageDto{.groupId = "g1",
                                                               .groupName = "Team",
                                                               .messageId = "m1",
                                                               .senderFingerprint = "OWNER",
                                                               .message = "first"});
  EXPECT_EQ(post(ApiRoute::groupMessage, text).status, 200);
  Group sent = held();
  sent.version = 1;
  EXPECT_EQ(post(ApiRoute::groupUpsert, upsert("OWNER", sent)).status, 200);
  EXPECT_EQ(stored().members.size(), 3u);
}

// The third body is a readable object with a version of the wrong type. The upsert route refuses
// it with 400, while the sync route finds no groupId in it and answers 404 for an unknown group.
TEST_F(GroupRoutesTest, UnreadableBodiesAreRefused) {
  for (std::string body :
       {std::string("not json"), std::string("[1]"),
        std::string(R"({"senderFingerprint":"OWNER","group":{"id":"g1","version":"4"}})")}) {
    EXPECT_EQ(post(ApiRoute::groupUpsert, body).status, 400) << body;
    EXPECT_EQ(post(ApiRoute::groupSync, body).status, body[0] == '{' ? 404 : 400) << body;
  }
  // The filler alone is as long as the limit, so the JSON around it pushes the body over.
  const std::string huge = R"({"requestId":")" + std::string(kMaxGroupBodyBytes, 'x') + R"("})";
  EXPECT_EQ(post(ApiRoute::groupUpsert, huge).status, 413);
}

// An unknown group and a requester outside the group get different answers. A member gets the
// group exactly as it is held.
TEST_F(GroupRoutesTest, SyncAnswersMembersOnly) {
  putGroup(held());
  auto sync = [](std::string id, std::string requester) {
    return platform::json::toJson(
        GroupSyncRequestDto{.groupId = id, .requesterFingerprint = requester});
  };
  EXPECT_EQ(post(ApiRoute::groupSync, sync("nope", "ADMIN")).body,
            (Json{{"message", "Group not found"}}));
  EXPECT_EQ(post(ApiRoute::groupSync, sync("g1", "STRANGER")).status, 403);
  const Answer answer = post(ApiRoute::groupSync, sync("g1", "ADMIN"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body["group"].dump(), platform::json::toJson(held()).dump());
}

// Taking the member out raises the version from 3 to 4. The same request sent again is refused,
// because the membership it relies on is gone.
TEST_F(GroupRoutesTest, LeaveRemovesTheMemberHereOnly) {
  putGroup(held());
  const Json leave = platform::json::toJson(
      GroupLeaveDto{.requestId = "r", .groupId = "g1", .memberFingerprint = "ADMIN"});
  EXPECT_EQ(post(ApiRoute::groupLeave, leave).status, 200);
  EXPECT_EQ(stored().version, 4);
  EXPECT_FALSE(stored().hasMember("ADMIN"));
  EXPECT_EQ(post(ApiRoute::groupLeave, leave).status, 403);  // no longer a member
}

// Posting the same messageId twice succeeds both times but stores one message, so a sender may
// repeat a text whose answer was lost.
TEST_F(GroupRoutesTest, GroupTextIsStoredOnceAndOnlyFromMembers) {
  putGroup(held());
  GroupTextMessageDto text{.groupId = "g1",
                           .groupName = "Team",
                           .messageId = "m1",
                           .senderFingerprint = "ADMIN",
                           .senderAlias = "Adm",
                           .message = "hello",
                           .memberCount = 3};
  EXPECT_EQ(post(ApiRoute::groupMessage, platform::json::toJson(text)).status, 200);
  EXPECT_EQ(post(ApiRoute::groupMessage, platform::json::toJson(text)).status, 200);
  ASSERT_EQ(app.stored("group:g1").size(), 1u);
  EXPECT_EQ(app.stored("group:g1")[0].senderFingerprint, "ADMIN");
  text.senderFingerprint = "STRANGER";
  // A new id, so that the refusal comes from the membership check and not from the message being
  // known already.
  text.messageId = "m2";
  EXPECT_EQ(post(ApiRoute::groupMessage, platform::json::toJson(text)).body,
            (Json{{"message", "Sender is not a group member"}}));
  text.groupId = "other";
  EXPECT_EQ(post(ApiRoute::groupMessage, platform::json::toJson(text)).status, 404);
  EXPECT_EQ(app.stored("group:g1").size(), 1u);
}

TEST_F(GroupRoutesTest, NewGroupsPastTheCapsAreRefusedWhileHeldOnesStillChange) {
  // The owner's fingerprint is changed in both places, as a group whose owner is not among its
  // members would fail validation before the caps matter.
  auto fresh = [this](const std::string& id, const std::string& owner) {
    Group group = held();
    group.id = id;
    group.ownerFingerprint = owner;
    group.members[0].fingerprint = owner;
    return group;
  };
  // One way of reaching a cap: how many groups are there first, how many more the peer may add,
  // and the message expected for the next.
  struct Case {
    std::string name;
    std::size_t heldFromOthers;  // groups of other owners at other addresses, held first
    std::size_t acceptedFromPeer;
    std::string refusal;
  };
  const std::string perPeer = "Too many groups from this device: at most " +
                              std::to_string(GroupService::kMaxGroupsPerPeer);
  const std::string total =
      "Too many groups on this device: at most " + std::to_string(GroupService::kMaxHeldGroups);
  // The first case fills the limit for one peer with nothing else held. The second holds all but
  // two of the total, so the peer's two groups fill it and the next is refused for the total.
  for (const Case& c : {Case{"per peer", 0, GroupService::kMaxGroupsPerPeer, perPeer},
                        Case{"in total", GroupService::kMaxHeldGroups - 2, 2, total}}) {
    // Clears what the previous case left. groupState returns a copy, so removing groups does not
    // disturb the list being walked.
    for (const std::string& id : groupState().order) app.run(groups().removeGroup(id));
    for (std::size_t i = 0; i < c.heldFromOthers; ++i) {
      // The remainder keeps the last part of the address between 0 and 249, however many groups
      // are needed.
      Group other = held("10.7.0." + std::to_string(i % 250));
      other.id = "other-" + std::to_string(i);
      other.ownerFingerprint = other.members[0].fingerprint = "OTHER-" + std::to_string(i);
      putGroup(other);
    }
    // A group not held yet is taken only from a device listed nearby.
    addNearby("OWNER", "127.0.0.1");
    for (std::size_t i = 0; i < c.acceptedFromPeer; ++i) {
      ASSERT_EQ(
          post(ApiRoute::groupUpsert, upsert("OWNER", fresh("p" + std::to_string(i), "OWNER")))
              .status,
          200)
          << c.name << " " << i;
    }
    // The next one, and one under a fingerprint the same address claims anew.
    for (const std::string& owner : {std::string("OWNER"), std::string("FRESH")}) {
      // FRESH is a new fingerprint at the same address. In the first case it is refused with the
      // per-peer message, which shows that groups are counted by address and a new name does not
      // start a new count.
      addNearby(owner, "127.0.0.1");
      const Answer refused = post(ApiRoute::groupUpsert, upsert(owner, fresh("next", owner)));
      EXPECT_EQ(refused.status, 413) << c.name;
      EXPECT_EQ(refused.body, (Json{{"message", c.refusal}})) << c.name;
    }
    // A refusal must leave neither the group nor an empty conversation behind.
    EXPECT_EQ(groupState().find("next"), nullptr) << c.name;
    EXPECT_FALSE(hasConversation("next")) << c.name;
    // A newer copy of p0 replaces a held group and adds none, so it is accepted even with the cap
    // reached.
    Group changed = fresh("p0", "OWNER");
    changed.version = 4;
    EXPECT_EQ(post(ApiRoute::groupUpsert, upsert("OWNER", changed)).status, 200) << c.name;
    EXPECT_EQ(stored("p0").version, 4) << c.name;
  }
}

// Runs the same helpers over HTTPS. SetUp calls GroupServerFixture directly, because going through
// GroupRoutesTest would already start a plain HTTP server.
class GroupRoutesHttpsTest : public GroupRoutesTest {
 protected:
  void SetUp() override {
    GroupServerFixture::SetUp();
    startServer(true);
  }
};

// The owner is the device whose certificate the client can present. The same body is refused
// without the certificate and accepted with it.
TEST_F(GroupRoutesHttpsTest, TheSenderIsTheClientCertificate) {
  const std::string other = testing::otherIdentity().certificateHash;
  Group group = held("10.9.9.9");  // addresses play no part over HTTPS
  group.ownerFingerprint = other;
  group.members[0].fingerprint = other;
  putGroup(group);
  Group sent = group;
  sent.version = 4;
  EXPECT_EQ(post(ApiRoute::groupUpsert, upsert(other, sent), false).status, 403);
  EXPECT_EQ(post(ApiRoute::groupUpsert, upsert(other, sent), true).status, 200);
  // Another device's certificate naming the owner.
  putGroup(held());
  // The request does come from the address held for OWNER, but the certificate's hash is a
  // different fingerprint, so it is refused.
  EXPECT_EQ(post(ApiRoute::groupUpsert, upsert("OWNER", held()), true).status, 403);
}

}  // namespace
}  // namespace zt::app
