// Groups between three real instances in network namespaces on one bridge, driven through the
// instance host's JSON commands: creation and replication, the owner-only rules over real
// HTTPS, group texts and group file sends. Nothing leaves the namespaces of the rig.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/e2e/host/instance_node.h"
#include "tests/e2e/netns/netns_rig.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"

namespace zt::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Alice owns the groups, and Bob and Carol are members. The nodes' positions in the rig are 0, 1
// and 2, which a test needs when it cuts one off by its namespace.
class GroupE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetnsRig::unavailable()) GTEST_SKIP() << *why;
    rig = std::make_unique<NetnsRig>(3);
    a = std::make_unique<Node>(*rig, 0, "Alice");
    b = std::make_unique<Node>(*rig, 1, "Bob");
    c = std::make_unique<Node>(*rig, 2, "Carol");
    ASSERT_TRUE(eventually(
        [&] {
          // Each must see the other two, since creating a group delivers it to both members
          // straight away.
          return a->sees({b->fingerprint, c->fingerprint}) &&
                 b->sees({a->fingerprint, c->fingerprint}) &&
                 c->sees({a->fingerprint, b->fingerprint});
        },
        30s, 200ms))
        << a->output();
  }
  void TearDown() override {
    // Each instance's log beside the test's, for a failure's reading.
    if (const char* dir = std::getenv("ZT_E2E_LOG_DIR")) {
      for (Node* n : {a.get(), b.get(), c.get()}) {
        // The pointers are null when SetUp skipped the test, and then there is no log to write.
        if (n)
          std::ofstream(std::string(dir) + "/" + n->fingerprint.substr(0, 8) + ".log")
              << n->output();
      }
    }
    // The instances go before the rig whose namespaces they run in.
    c.reset();
    b.reset();
    a.reset();
    rig.reset();
  }

  // A's group of B and C, held by all three.
  std::string createGroup() {
    const Json created = a->call(
        {{"cmd", "createGroup"}, {"name", "Team"}, {"members", {b->fingerprint, c->fingerprint}}});
    // Two reached means both members took the group, so tests may read their copies without
    // waiting.
    EXPECT_EQ(created["reached"], 2);
    return created["group"]["id"];
  }
  // Builds the body of a replication request with a freely chosen sender and group, so a test can
  // send an old copy again or claim another's name.
  Json upsert(const std::string& sender, Json group) {
    return {{"requestId", "replay"}, {"senderFingerprint", sender}, {"group", std::move(group)}};
  }

  std::unique_ptr<NetnsRig> rig;
  std::unique_ptr<Node> a, b, c;
};

// The version counts changes to the group: created 1, renamed 2, role set 3, member removed 4. The
// text sent in between does not count.
TEST_F(GroupE2eTest, MembersHoldTheOwnersCopyAndOnlyTheOwnerChangesIt) {
  const std::string id = createGroup();
  const Json first = a->group(id);
  EXPECT_EQ(first["version"], 1);
  // Compares the serialised form, so the copies must agree in all fields and, as the JSON type is
  // ordered, in the order of the keys.
  EXPECT_EQ(b->group(id).dump(), first.dump());
  EXPECT_EQ(c->group(id).dump(), first.dump());
  EXPECT_TRUE(b->hasConversation(id));
  EXPECT_TRUE(c->hasConversation(id));

  // Kept for the replay below: this is the group at version 2.
  const Json renamed = a->call({{"cmd", "renameGroup"}, {"groupId", id}, {"name", "Crew"}});
  a->call({{"cmd", "setRole"}, {"groupId", id}, {"member", b->fingerprint}, {"role", "admin"}});
  // Sent before the removal, so Carol has one text whose survival can be checked.
  c->call({{"cmd", "sendText"}, {"groupId", id}, {"text", "before I go"}});
  const Json kicked = a->call({{"cmd", "kick"}, {"groupId", id}, {"member", c->fingerprint}});
  EXPECT_EQ(kicked["version"], 4);
  EXPECT_EQ(b->group(id).dump(), kicked.dump());
  EXPECT_TRUE(c->group(id).is_null());
  // C's history stays, read-only: no group backs the conversation any more.
  EXPECT_EQ(c->messages(id, "text").size(), 1u);

  // Replays over real HTTPS on B.
  const Json older = a->call({{"cmd", "post"},
                              {"to", b->fingerprint},
                              {"route", "group-upsert"},
                              {"body", upsert(a->fingerprint, renamed)}});
  // Version 2 against Bob's 4: refused, and the answer tells the sender which version is held.
  EXPECT_EQ(older["status"], 409);
  EXPECT_EQ(older["body"]["currentVersion"], 4);
  const Json same = a->call({{"cmd", "post"},
                             {"to", b->fingerprint},
                             {"route", "group-upsert"},
                             {"body", upsert(a->fingerprint, kicked)}});
  // The version Bob already has is no conflict. It is accepted and ignored, so a repeated delivery
  // does no harm.
  EXPECT_EQ(same["status"], 200);
  EXPECT_EQ(same["body"], (Json{{"ignored", true}}));
  Json forged = kicked;
  // Version 5 would be the next one, so the version rule has nothing against it. Carol posts it in
  // Alice's name, and the mismatch with her certificate gives the 403.
  forged["version"] = 5;
  forged["name"] = "Forged";
  const Json claim = c->call({{"cmd", "post"},
                              {"to", b->fingerprint},
                              {"route", "group-upsert"},
                              {"body", upsert(a->fingerprint, forged)}});
  EXPECT_EQ(claim["status"], 403);
  EXPECT_EQ(b->group(id).dump(), kicked.dump());
}

TEST_F(GroupE2eTest, AGroupTextIsStoredOnceEverywhereAndFailsWhenAMemberIsCutOff) {
  const std::string id = createGroup();
  // Sent by a member, not the owner: only changes to the group are the owner's.
  b->call({{"cmd", "sendText"}, {"groupId", id}, {"text", "hello group"}});
  for (Node* n : {a.get(), c.get()}) {
    const Json texts = n->messages(id, "text");
    ASSERT_EQ(texts.size(), 1u) << n->output();
    EXPECT_EQ(texts[0]["senderFingerprint"], b->fingerprint);
    EXPECT_EQ(texts[0]["content"], "hello group");
  }
  EXPECT_EQ(b->messages(id, "text")[0]["delivery"], "sent");

  // The same body twice: one message.
  const Json body = {{"groupId", id},           {"groupName", "Team"},
                     {"messageId", "fixed-id"}, {"senderFingerprint", a->fingerprint},
                     {"senderAlias", "Alice"},  {"message", "twice"},
                     {"timestampUtcMs", 1},     {"memberCount", 3}};
  // Both posts carry the same message id and both are answered with 200, so a sender that repeats
  // itself sees no error.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(a->call({{"cmd", "post"},
                       {"to", c->fingerprint},
                       {"route", "group-message"},
                       {"body", body}})["status"],
              200);
  }
  // "hello group" and one "twice".
  EXPECT_EQ(c->messages(id, "text").size(), 2u);

  // Position 2 is Carol. Her stored texts are checked before this, while her link is still up.
  ASSERT_EQ(shell("ip -n " + rig->ns(2) + " link set eth0 down"), 0);
  b->call({{"cmd", "sendText"}, {"groupId", id}, {"text", "anyone?"}});
  const Json mine = b->messages(id, "text");
  // Bob has his own two texts. "twice" was posted to Carol alone.
  ASSERT_EQ(mine.size(), 2u);
  // One member out of reach fails the message as a whole, even though Alice received it.
  EXPECT_EQ(mine[1]["delivery"], "failed");
  EXPECT_EQ(a->messages(id, "text").size(), 2u);  // A still got it
}

TEST_F(GroupE2eTest, GroupFilesReachEveryMemberWithTheSameIdsAndADeclineFailsTheSend) {
  const std::string id = createGroup();
  TempFolder files;
  std::vector<std::string> paths;
  for (const char* name : {"one.txt", "two.txt"}) {
    const auto path = files.path() / name;
    std::ofstream(path) << "content of " << name;
    paths.push_back(path.string());
  }
  const Json sent = a->call({{"cmd", "sendFiles"}, {"groupId", id}, {"paths", paths}});
  EXPECT_EQ(sent["started"].size(), 2u);
  // Reads the transfer afresh from Alice's state, so it can be polled while the send goes on.
  auto aggregate = [&](const std::string& aggregateId) {
    const Json now = a->state();
    for (const Json& t : now["fileTransfers"]) {
      if (t["id"] == aggregateId) return t;
    }
    return Json();
  };
  ASSERT_TRUE(eventually([&] { return aggregate(sent["aggregateId"])["delivery"] != "sending"; },
                         30s, 100ms));
  const Json done = aggregate(sent["aggregateId"]);
  EXPECT_EQ(done["delivery"], "sent") << done.dump();
  std::vector<std::string> ids;
  // The ordered JSON gives the file ids in the order in which they were stored.
  for (const auto& [fileId, item] : done["items"].items()) ids.push_back(fileId);
  for (Node* n : {b.get(), c.get()}) {
    std::vector<std::string> received;
    ASSERT_TRUE(eventually([&] { return n->messages(id, "file").size() == 2u; }, 20s, 100ms))
        << n->output();
    for (const Json& m : n->messages(id, "file")) received.push_back(m["transferFileId"]);
    // Compared as lists, so the members must have the same ids in the same order as the sender.
    EXPECT_EQ(received, ids);
  }

  c->call({{"cmd", "declineOffers"}});
  const Json second = a->call({{"cmd", "sendFiles"}, {"groupId", id}, {"paths", paths}});
  ASSERT_TRUE(eventually([&] { return aggregate(second["aggregateId"])["delivery"] != "sending"; },
                         30s, 100ms));
  const Json declined = aggregate(second["aggregateId"]);
  EXPECT_EQ(declined["failureReasonByFingerprint"][c->fingerprint], "rejected");
  // The counts are of members, not files: two files went out, yet Bob is the one success and Carol
  // the one failure. A single refusal is enough to mark the whole send as failed.
  EXPECT_EQ(declined["successCount"], 1);
  EXPECT_EQ(declined["failureCount"], 1);
  EXPECT_EQ(declined["delivery"], "failed");
}

}  // namespace
}  // namespace zt::testing
