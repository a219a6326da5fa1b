// Group calls between four real instances in network namespaces on one bridge, each with a
// test tone of its own as its microphone and a 1280x720 test source to share: invitations,
// answers and snapshots over HTTPS, the audio mesh over webrtcbin, the coordinator's screen
// share, an unreachable member, leaving and ending, an instance killed in a call, and the route
// checks. Nothing leaves the namespaces of the rig.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>

#include "tests/e2e/host/instance_node.h"
#include "tests/e2e/netns/netns_rig.h"
#include "tests/support/eventually.h"

namespace zt::testing {
namespace {

// One frequency per instance, by its index. They differ so that a listener can tell which peer a
// sound comes from.
const double kTones[] = {440, 550, 660, 770, 880};

// Starts the instances, waits until they know each other and gives the tests short names for them.
// The helpers read everything back through the instances' JSON state or their logs, so a test sees
// what a device holds itself, not what the coordinator thinks it holds.
class GroupCallE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine that cannot build the namespaces skips the test instead of failing it. TearDown
    // still runs then, with an empty node list and no rig.
    if (auto why = NetnsRig::unavailable()) GTEST_SKIP() << *why;
    // instances() is virtual and is asked here, not in a constructor, so a derived fixture's
    // number counts.
    rig = std::make_unique<NetnsRig>(instances());
    // The order matches the accessors below: index 0 is Carol, reached as C(), then Ann, Bob, Dan
    // and, in the fixture of five, Eve.
    const char* aliases[] = {"Carol", "Ann", "Bob", "Dan", "Eve"};
    for (int i = 0; i < instances(); ++i) {
      // With tones off the variable is still passed, but empty, so a value from the surrounding
      // environment cannot slip through.
      nodes.push_back(std::make_unique<Node>(
          *rig, i, aliases[i],
          std::vector<std::string>{tones() ? "ZENTROVE_GROUP_CALL_TONE=" + std::to_string(kTones[i])
                                           : std::string("ZENTROVE_GROUP_CALL_TONE="),
                                   "ZENTROVE_CAPTURE_TEST_SOURCES=1280x720"}));
      tone[nodes.back()->fingerprint] = kTones[i];
    }
    ASSERT_TRUE(eventually(
        [&] {
          // Discovery is checked in both directions, since A seeing B does not tell that B sees A.
          // Groups and calls address members by fingerprint, so a test that started earlier could
          // fail for an unknown peer.
          for (auto& n : nodes) {
            std::vector<std::string> others;
            for (auto& o : nodes) {
              if (o != n) others.push_back(o->fingerprint);
            }
            if (!n->sees(others)) return false;
          }
          return true;
        },
        30s, 200ms));
  }
  void TearDown() override {
    if (const char* dir = std::getenv("ZT_E2E_LOG_DIR")) {
      // The logs are written while the nodes still exist, because the output is read from them.
      for (auto& n : nodes) {
        std::ofstream(std::string(dir) + "/call-" + n->fingerprint.substr(0, 8) + ".log")
            << n->output();
      }
    }
    // The nodes go before the rig, since they were started in its namespaces.
    nodes.clear();
    rig.reset();
  }

  virtual int instances() const { return 4; }
  // Off: the devices' own microphones and speakers, as the program runs (in a namespace without
  // a sound server the microphone cannot run and sends silence).
  virtual bool tones() const { return true; }

  Node& C() { return *nodes[0]; }
  Node& A() { return *nodes[1]; }
  Node& B() { return *nodes[2]; }
  Node& D() { return *nodes[3]; }
  // Uses at() because the fifth node exists in the fixture of five alone. Elsewhere this throws
  // instead of reading past the end.
  Node& E() { return *nodes.at(4); }

  // C's group of the given members, held by all of them.
  std::string createGroup(const std::vector<Node*>& members) {
    // C gives the command and so is not among the members listed. Three fingerprints make a group
    // of four.
    std::vector<std::string> fingerprints;
    for (Node* m : members) fingerprints.push_back(m->fingerprint);
    const Json created =
        C().call({{"cmd", "createGroup"}, {"name", "Team"}, {"members", fingerprints}});
    return created["group"]["id"];
  }
  // The optional listen map goes from a peer's fingerprint to a frequency, and the answer's
  // "heard" then gives a level per peer. Without it the call just reads the rooms, screens and
  // active room.
  static Json calls(Node& n, Json listen = Json::object()) {
    return n.call({{"cmd", "groupCallState"}, {"listen", std::move(listen)}});
  }
  // Gives null while the device does not know the room. The result is a temporary that is not
  // const, so reading a key such as "status" from that null gives null again. Polls can therefore
  // compare it before the invitation has arrived.
  static Json room(Node& n, const std::string& id) {
    const Json now = calls(n);
    for (const Json& r : now["rooms"]) {
      if (r["roomId"] == id) return r;
    }
    return nullptr;
  }
  // An empty string means the device is not in the room's list, which differs from every status
  // the tests expect.
  static std::string joinStatus(const Json& room, const std::string& fingerprint) {
    for (const Json& p : room["participants"]) {
      if (p["fingerprint"] == fingerprint) return p["joinStatus"];
    }
    return "";
  }
  static std::vector<std::string> texts(Node& n, const std::string& groupId) {
    std::vector<std::string> out;
    const Json now = n.state();
    for (const Json& c : now["conversations"]) {
      // A group's conversation carries the group's id behind the prefix "group:". Without such a
      // conversation the list stays empty.
      if (c["id"] != "group:" + groupId) continue;
      for (const Json& m : c["messages"]) out.push_back(m["content"]);
    }
    return out;
  }
  static bool hasText(Node& n, const std::string& groupId, const std::string& text) {
    for (const std::string& t : texts(n, groupId)) {
      if (t == text) return true;
    }
    return false;
  }
  static bool hasTextMatching(Node& n, const std::string& groupId, const std::string& pattern) {
    const std::regex re(pattern);
    for (const std::string& t : texts(n, groupId)) {
      // regex_match needs the whole text to fit, so a pattern does not match a longer message that
      // merely contains it.
      if (std::regex_match(t, re)) return true;
    }
    return false;
  }
  // The offers this instance's log shows, as "from>to".
  static std::vector<std::string> offersIn(Node& n) {
    std::vector<std::string> out;
    // The log is copied into a local first, since the regex iterators point into the string and
    // would dangle over a temporary.
    const std::string log = n.output();
    const std::regex re(R"(\[GROUP_CALL\]\[MEDIA_OFFER\] room=\S+ target=(\S+) )");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator();
         ++it) {
      // The line names just the target, so the sender is the instance whose log it is.
      out.push_back(n.fingerprint + ">" + (*it)[1].str());
    }
    return out;
  }

  // How often this instance's log shows the line.
  static int countIn(Node& n, const std::string& pattern) {
    const std::string log = n.output();
    const std::regex re(pattern);
    return static_cast<int>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator()));
  }
  // A comparison adds 0 or 1. In a room of four that is fully connected, each device counts 3.
  static int connectedLinks(const Json& room) {
    int connected = 0;
    for (const Json& link : room["peerLinks"]) connected += link["status"] == "connected";
    return connected;
  }

  std::unique_ptr<NetnsRig> rig;
  std::vector<std::unique_ptr<Node>> nodes;
  std::map<std::string, double> tone;
};

// Commands are followed by plain checks where the effect is expected to be in place when the
// command returns, and by polls where a device learns of it later.
TEST_F(GroupCallE2eTest, AnsweredRoomConnectsTheJoinedDevicesAndEndsForEveryone) {
  const std::string groupId = createGroup({&A(), &B(), &D()});
  const Json started = C().call({{"cmd", "groupCallStart"}, {"groupId", groupId}});
  const std::string roomId = started["roomId"];
  for (Node* m : {&A(), &B(), &D()}) {
    ASSERT_TRUE(eventually([&] { return room(*m, roomId)["status"] == "incoming"; }, 10s, 100ms))
        << m->fingerprint;
    EXPECT_TRUE(hasText(*m, groupId, "Carol started a group call"));
  }
  // The answers go one after another, so their changes cannot cross. With three of them, the
  // revision of 4 below fits a first revision of 1 and one step per answer.
  A().call({{"cmd", "groupCallAnswer"}, {"roomId", roomId}, {"accepted", true}});
  B().call({{"cmd", "groupCallAnswer"}, {"roomId", roomId}, {"accepted", true}});
  D().call({{"cmd", "groupCallAnswer"}, {"roomId", roomId}, {"accepted", false}});

  const Json c = room(C(), roomId);
  EXPECT_EQ(c["status"], "active");
  EXPECT_EQ(c["revision"], 4);
  for (Node* n : {&A(), &B()}) {
    const Json copy = room(*n, roomId);
    EXPECT_EQ(copy["revision"], 4);
    EXPECT_EQ(copy["status"], "active");
    // The copies are compared with the coordinator's for all four participants, including D, so
    // the members have to agree on who declined too.
    for (Node* p : {&C(), &A(), &B(), &D()}) {
      EXPECT_EQ(joinStatus(copy, p->fingerprint), joinStatus(c, p->fingerprint));
    }
  }
  // The two sides differ on purpose: the coordinator keeps D as declined in a room that goes on,
  // while for D itself the room is over.
  EXPECT_EQ(joinStatus(c, D().fingerprint), "declined");
  EXPECT_EQ(room(D(), roomId)["status"], "ended");

  // Each joined device hears the other two joined devices' tones.
  const std::vector<Node*> joined = {&C(), &A(), &B()};
  for (Node* n : joined) {
    // Each device listens for the others and not for itself. C, for example, asks for Ann's 550
    // and Bob's 660.
    Json listen = Json::object();
    for (Node* o : joined) {
      if (o != n) listen[o->fingerprint] = tone[o->fingerprint];
    }
    Json heard;
    const bool hears = eventually(
        [&] {
          heard = calls(*n, listen)["heard"];
          for (const auto& [fp, level] : heard.items()) {
            // One level at or below 0.25 sends the poll round again, so all the peers have to be
            // heard in the same reading.
            if (level.get<double>() <= 0.25) return false;
          }
          return true;
        },
        30s, 250ms);
    EXPECT_TRUE(hears) << n->fingerprint << " heard " << heard.dump();
  }
  // Every pair of joined devices negotiated through exactly one offer.
  std::multiset<std::string> pairs;
  // D is included although it declined: an offer to or from it would add a pair and break the
  // count.
  for (Node* n : {&C(), &A(), &B(), &D()}) {
    for (const std::string& offer : offersIn(*n)) {
      const std::string from = offer.substr(0, offer.find('>'));
      const std::string to = offer.substr(offer.find('>') + 1);
      // Puts the smaller fingerprint first, so an offer from A to C and one from C to A give the
      // same key.
      pairs.insert(std::min(from, to) + "|" + std::max(from, to));
    }
  }
  // Three joined devices make 3 * 2 / 2 = 3 pairs. The multiset keeps repeats and the set drops
  // them, so both sizes are needed: if C and A had offered to each other, they would be 4 and 3.
  EXPECT_EQ(pairs.size(), 3u);
  EXPECT_EQ(std::set<std::string>(pairs.begin(), pairs.end()).size(), 3u);

  A().call({{"cmd", "groupCallLeave"}, {"roomId", roomId}});
  EXPECT_EQ(joinStatus(room(C(), roomId), A().fingerprint), "left");
  C().call({{"cmd", "groupCallEnd"}, {"roomId", roomId}});
  const std::string summary = "Group call ended · \\d\\d:\\d\\d";
  // A, who left, and D, who declined, get the summary as well, since it is a message in the
  // group's conversation.
  for (Node* n : {&C(), &A(), &B(), &D()}) {
    EXPECT_TRUE(eventually([&] { return hasTextMatching(*n, groupId, summary); }, 10s, 100ms))
        << n->fingerprint;
    EXPECT_TRUE(calls(*n)["activeRoomId"].is_null());
  }
  // A second start works because ending cleared the active room, as the null above shows for C.
  const Json again = C().call({{"cmd", "groupCallStart"}, {"groupId", groupId}});
  EXPECT_EQ(again["status"], "inviting");
}

class GroupShareE2eTest : public GroupCallE2eTest {
 protected:
  bool tones() const override { return false; }
};

TEST_F(GroupShareE2eTest, TheCoordinatorsScreenShareReachesEveryOtherJoinedDevice) {
  const std::string groupId = createGroup({&A(), &B(), &D()});
  const std::string roomId = C().call({{"cmd", "groupCallStart"}, {"groupId", groupId}})["roomId"];
  for (Node* m : {&A(), &B(), &D()}) {
    ASSERT_TRUE(eventually([&] { return room(*m, roomId)["status"] == "incoming"; }, 10s, 100ms))
        << m->fingerprint;
    m->call({{"cmd", "groupCallAnswer"}, {"roomId", roomId}, {"accepted", true}});
  }
  // The mesh is up before the share offers every link again.
  for (Node* n : {&C(), &A(), &B(), &D()}) {
    // Four devices, so three links each.
    ASSERT_TRUE(eventually([&] { return connectedLinks(room(*n, roomId)) == 3; }, 30s, 250ms))
        << n->fingerprint << " " << room(*n, roomId)["peerLinks"].dump();
  }
  // Later revisions are counted from here, so the checks do not depend on how many steps the
  // joining took: the share is n + 1, its stop n + 2 and A's share n + 3.
  const std::int64_t n = room(C(), roomId)["revision"];
  C().call({{"cmd", "groupCallShare"},
            {"roomId", roomId},
            {"enabled", true},
            {"sourceId", "test:1280x720"}});
  const Json shared = room(C(), roomId);
  EXPECT_EQ(shared["revision"], n + 1);
  EXPECT_EQ(shared["screenShareOwnerFingerprint"], C().fingerprint);
  EXPECT_TRUE(shared["localScreenSharing"].get<bool>());
  for (Node* d : {&C(), &A(), &B(), &D()}) {
    EXPECT_TRUE(
        eventually([&] { return hasText(*d, groupId, "Carol started screen share"); }, 10s, 100ms))
        << d->fingerprint;
  }
  for (Node* m : {&A(), &B(), &D()}) {
    // Declared outside the poll so that a failure prints the last reading.
    Json screen;
    const bool decoded = eventually(
        [&] {
          screen = calls(*m)["screens"][roomId];
          // Ten frames at the source's full size show a running stream, not a single picture or a
          // scaled one.
          return screen["frames"].get<int>() >= 10 && screen["width"] == 1280 &&
                 screen["height"] == 720 && screen["remote"].get<bool>();
        },
        30s, 250ms);
    EXPECT_TRUE(decoded) << m->fingerprint << " " << screen.dump();
    const Json copy = room(*m, roomId);
    EXPECT_EQ(copy["revision"], n + 1);
    EXPECT_EQ(copy["screenShareOwnerFingerprint"], C().fingerprint);
    // One room sync carried the change.
    EXPECT_EQ(countIn(*m, R"(\[GROUP_CALL\]\[ROOM_SYNC\] room=\S+ target=\S+ revision=)" +
                              std::to_string(n + 1) + "\\b"),
              1)
        << m->fingerprint;
  }
  // The sharer receives no stream of its own, so its count of received frames stays at 0.
  EXPECT_EQ(calls(C())["screens"][roomId]["frames"], 0);

  // A second claimant is refused by the coordinator with the state error's text.
  const Json claim = {{"requestId", "q"},
                      {"roomId", roomId},
                      {"groupId", groupId},
                      {"senderFingerprint", A().fingerprint},
                      {"createdAt", 1}};
  // Posted straight to the route, so the claim gets past A's own check and it is the coordinator
  // that refuses it.
  const Json refused = A().call({{"cmd", "post"},
                                 {"to", C().fingerprint},
                                 {"route", "group-call-screen-claim"},
                                 {"body", claim}});
  EXPECT_EQ(refused["status"], 409);
  EXPECT_EQ(refused["body"]["message"],
            "Bad state: Another participant is already sharing the screen.");
  // The same wish through A's normal command is refused with a text that names the sharer. reply
  // is used because the refusal itself, with its ok and error fields, is what the test reads.
  const Json toggle = A().reply({{"cmd", "groupCallShare"}, {"roomId", roomId}, {"enabled", true}});
  // The default is true, so an answer without the field fails the check instead of passing as a
  // refusal.
  EXPECT_FALSE(toggle.value("ok", true));
  EXPECT_NE(toggle.value("error", "").find("Carol is already sharing the screen."),
            std::string::npos)
      << toggle.dump();

  C().call({{"cmd", "groupCallShare"}, {"roomId", roomId}, {"enabled", false}});
  for (Node* d : {&C(), &A(), &B(), &D()}) {
    EXPECT_TRUE(
        eventually([&] { return hasText(*d, groupId, "Carol stopped screen share"); }, 10s, 100ms))
        << d->fingerprint;
    // Every link answered the stop's offer and is up as before.
    EXPECT_TRUE(eventually([&] { return connectedLinks(room(*d, roomId)) == 3; }, 10s, 100ms))
        << d->fingerprint << " " << room(*d, roomId)["peerLinks"].dump();
  }
  // With the share stopped, A no longer has a remote screen in this room.
  EXPECT_FALSE(calls(A())["screens"][roomId]["remote"].get<bool>());

  // A member shares: it claims from the coordinator, and the three others see its screen.
  std::map<Node*, int> before;
  // The frame counts run on from the first share, so the second is measured as growth: a device
  // that stood at 40 has to reach 50. C received none before and has to reach 10.
  for (Node* d : {&C(), &B(), &D()}) before[d] = calls(*d)["screens"][roomId]["frames"];
  A().call({{"cmd", "groupCallShare"},
            {"roomId", roomId},
            {"enabled", true},
            {"sourceId", "test:1280x720"}});
  // Read from the coordinator, because A's claim has to be granted there before A may share. The
  // step from n + 1 to n + 3 includes the stop.
  EXPECT_EQ(room(C(), roomId)["revision"], n + 3);
  EXPECT_EQ(room(C(), roomId)["screenShareOwnerFingerprint"], A().fingerprint);
  for (Node* d : {&C(), &B(), &D()}) {
    Json screen;
    EXPECT_TRUE(eventually(
        [&] {
          screen = calls(*d)["screens"][roomId];
          return screen["frames"].get<int>() >= before[d] + 10 && screen["remote"].get<bool>();
        },
        30s, 250ms))
        << d->fingerprint << " " << screen.dump();
    EXPECT_TRUE(
        eventually([&] { return hasText(*d, groupId, "Ann started screen share"); }, 10s, 100ms))
        << d->fingerprint;
  }
  C().call({{"cmd", "groupCallEnd"}, {"roomId", roomId}});
}

TEST_F(GroupCallE2eTest, AMemberThatCannotBeReachedAfterAcceptingTimesOutForItsPeers) {
  const std::string groupId = createGroup({&A(), &B(), &D()});
  const std::string roomId = C().call({{"cmd", "groupCallStart"}, {"groupId", groupId}})["roomId"];
  ASSERT_TRUE(eventually([&] { return !room(D(), roomId).is_null(); }, 10s, 100ms));
  // D accepts while it can still be reached, so the others count it as joined and try to link with
  // it. Cut off earlier, it would merely be a member that never answered.
  D().call({{"cmd", "groupCallAnswer"}, {"roomId", roomId}, {"accepted", true}});
  // Nothing reaches D's server from now on (its answers to connections are refused).
  ASSERT_EQ(shell("ip -n " + rig->ns(3) + " rule add ipproto tcp sport 51516 prohibit"), 0);
  // Both at once: the coordinator's snapshots wait for D's time-out before it answers either.
  auto accepting = std::async(std::launch::async, [&] {
    A().call({{"cmd", "groupCallAnswer"}, {"roomId", roomId}, {"accepted", true}});
  });
  // B's answer is sent from this thread while A's waits in the other, since each command blocks
  // until it is answered.
  B().call({{"cmd", "groupCallAnswer"}, {"roomId", roomId}, {"accepted", true}});
  // Joins the other thread before A is asked again, so two threads do not use the node at once. It
  // also brings an exception from that thread into the test.
  accepting.get();
  for (Node* n : {&A(), &B()}) {
    Json copy;
    const bool timedOut = eventually(
        [&] {
          // The copy is read anew each time and ends the search at D's entry. The limit of 45
          // seconds is longer than elsewhere because a time-out has to run out first.
          copy = room(*n, roomId);
          for (const Json& p : copy["participants"]) {
            if (p["fingerprint"] == D().fingerprint) return p["failureReason"] == "join-timeout";
          }
          return false;
        },
        45s, 500ms);
    EXPECT_TRUE(timedOut) << n->fingerprint << " " << copy.dump();
  }
}

TEST_F(GroupCallE2eTest, AKilledMemberComesBackWithItsRoomInterrupted) {
  const std::string groupId = createGroup({&A(), &B()});
  // Enough finished rooms to fill the store.
  for (int i = 0; i < 21; ++i) {
    const std::string id = C().call({{"cmd", "groupCallStart"}, {"groupId", groupId}})["roomId"];
    C().call({{"cmd", "groupCallEnd"}, {"roomId", id}});
  }
  const std::string roomId = C().call({{"cmd", "groupCallStart"}, {"groupId", groupId}})["roomId"];
  // A must hold the room before it can answer. The rooms before it were ended without waiting for
  // A.
  ASSERT_TRUE(eventually([&] { return !room(A(), roomId).is_null(); }, 10s, 100ms));
  A().call({{"cmd", "groupCallAnswer"}, {"roomId", roomId}, {"accepted", true}});
  std::this_thread::sleep_for(1s);  // a write of the live room, as the store coalesces them
  // What A knows afterwards can come only from what it had stored, as the process that held the
  // live call is gone.
  A().killAndRestart();
  const Json rooms = calls(A())["rooms"];
  EXPECT_LE(rooms.size(), 20u);
  const Json back = room(A(), roomId);
  // Stops here on null, because the copy is const and a key may not be looked up in a const null
  // value.
  ASSERT_FALSE(back.is_null());
  // The room is not taken up again after the restart: it is closed as failed, with a reason of its
  // own and a message in the conversation.
  EXPECT_EQ(back["status"], "failed");
  EXPECT_EQ(back["errorMessage"], "interrupted");
  EXPECT_TRUE(eventually(
      [&] { return hasTextMatching(A(), groupId, "Group call interrupted · \\d\\d:\\d\\d"); }, 10s,
      100ms));
}

// A has a ringing call from C and receives four requests, each wrong in one respect. D is running
// but is not in the group.
TEST_F(GroupCallE2eTest, RoutesRefuseWrongSendersBusyDevicesAndForeignEnds) {
  const std::string groupId = createGroup({&A(), &B()});
  // The answer to the start is the room itself, and it serves below as the pattern for a
  // believable invitation.
  const Json snapshot = C().call({{"cmd", "groupCallStart"}, {"groupId", groupId}});
  const std::string roomId = snapshot["roomId"];
  ASSERT_TRUE(eventually([&] { return !room(A(), roomId).is_null(); }, 10s, 100ms));
  // The target is always A. The node that posts supplies the certificate, while the body says who
  // it claims to be, so the two can be made to differ.
  auto post = [&](Node& from, const std::string& route, Json body) {
    return from.call({{"cmd", "post"}, {"to", A().fingerprint}, {"route", route}, {"body", body}});
  };
  Json other = snapshot;
  // A different id makes it a second call for A, not a repeat of the one already ringing.
  other["roomId"] = "another-room";
  const Json invite = {{"requestId", "q"},
                       {"senderFingerprint", C().fingerprint},
                       {"createdAt", 1},
                       {"snapshot", {{"room", other}}}};
  Json fromOutsider = invite;
  // D names itself as sender and as coordinator, so the body agrees with its certificate. What
  // remains to refuse is that D is not in the group.
  fromOutsider["senderFingerprint"] = D().fingerprint;
  fromOutsider["snapshot"]["room"]["coordinatorFingerprint"] = D().fingerprint;
  EXPECT_EQ(post(D(), "group-call-invite", fromOutsider)["status"], 403);
  // B's certificate cannot speak for C.
  EXPECT_EQ(post(B(), "group-call-invite", invite)["status"], 403);
  // The same body from its rightful sender passes the sender's check and meets the next one: A
  // already has a call, so the status is 409 and not 403.
  const Json busy = post(C(), "group-call-invite", invite);
  EXPECT_EQ(busy["status"], 409);
  EXPECT_EQ(busy["body"]["message"], "Group call busy");
  // B is a member and speaks for itself, but the room is C's to end.
  const Json end = {{"requestId", "q"},   {"roomId", roomId},
                    {"groupId", groupId}, {"senderFingerprint", B().fingerprint},
                    {"createdAt", 1},     {"reason", nullptr}};
  EXPECT_EQ(post(B(), "group-call-end", end)["status"], 403);
  // None of the refused requests changed the call that was ringing before them.
  EXPECT_EQ(room(A(), roomId)["status"], "incoming");
}

// Five instances: the share's participant limit and capability check.
class GroupCallOfFiveE2eTest : public GroupCallE2eTest {
 protected:
  int instances() const override { return 5; }
};

// The same share command is tried three times while one condition at a time is put right: five
// joined, then four with one lacking the capability, then four that all have it.
TEST_F(GroupCallOfFiveE2eTest, AShareNeedsAtMostFourJoinedAndEachOfThemCapable) {
  const std::string groupId = createGroup({&A(), &B(), &D(), &E()});
  const std::string roomId = C().call({{"cmd", "groupCallStart"}, {"groupId", groupId}})["roomId"];
  for (Node* m : {&A(), &B(), &D(), &E()}) {
    ASSERT_TRUE(eventually([&] { return room(*m, roomId)["status"] == "incoming"; }, 10s, 100ms))
        << m->fingerprint;
    // All four accept, which with C makes five joined, one over the limit.
    m->call({{"cmd", "groupCallAnswer"}, {"roomId", roomId}, {"accepted", true}});
  }
  const Json share = {{"cmd", "groupCallShare"},
                      {"roomId", roomId},
                      {"enabled", true},
                      {"sourceId", "test:1280x720"}};
  const Json refused = C().reply(share);
  EXPECT_FALSE(refused.value("ok", true));
  EXPECT_NE(refused.value("error", "").find("Screen share supports up to 4 active participants."),
            std::string::npos)
      << refused.dump();
  // The refusal leaves no owner behind, so the next attempt is not turned down for a share already
  // running.
  EXPECT_TRUE(room(C(), roomId)["screenShareOwnerFingerprint"].is_null());
  // With one gone, four are joined; one of them without the capability is refused too.
  E().call({{"cmd", "groupCallLeave"}, {"roomId", roomId}});
  // Changes what C has noted about D, not D itself. The check reads the capabilities listed after
  // the plus sign in the announced version.
  const auto announce = [&](const std::string& version) {
    C().call({{"cmd", "setNearbyVersion"}, {"fingerprint", D().fingerprint}, {"version", version}});
  };
  announce("2.1+group_chat_v1,group_file_transfer_v1,group_call_v1");
  const Json unsupported = C().reply(share);
  EXPECT_FALSE(unsupported.value("ok", true));
  EXPECT_NE(
      unsupported.value("error", "").find("Some participants do not support group screen sharing."),
      std::string::npos)
      << unsupported.dump();
  // Differs from the refused list in the last entry alone, so the success that follows shows which
  // capability was lacking.
  announce("2.1+group_chat_v1,group_file_transfer_v1,group_call_v1,group_call_screen_share_v1");
  C().call(share);
  EXPECT_EQ(room(C(), roomId)["screenShareOwnerFingerprint"], C().fingerprint);
  C().call({{"cmd", "groupCallEnd"}, {"roomId", roomId}});
}

}  // namespace
}  // namespace zt::testing
