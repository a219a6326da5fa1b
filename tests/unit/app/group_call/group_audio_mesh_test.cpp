/*
 * Runs the group calls of several devices over one simulated network with fake media peers, and
 * checks who offers to whom, how links and timers move, and how candidates, mute, departures and
 * screen shares travel. Tests act through a device's service or raise events on a fake peer, let
 * queued work finish with lan.settle(), then read the room state, the peers' logs and the recorded
 * messages. C starts the room, and the others join through accept(), whose order decides the
 * direction of the offers. The screen share tests build on the same fixture and look at the
 * sharer's captures and offers.
 */
#include "app/provider/group_call/group_audio_mesh.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/media/video_frame_relay.h"
#include "tests/unit/app/group_call/group_call_lan.h"

namespace zt::app {
namespace {

using common::ApiRoute;
using platform::json::Json;
using testing::GroupCallLan;
using JoinStatus = GroupCallParticipantJoinStatus;
using LinkStatus = GroupCallPeerLinkStatus;

TEST(GroupCallOfferRule, TheLaterJoinerOffersAndEqualTimesGoToTheLowerFingerprint) {
  struct Case {
    std::int64_t own;
    std::int64_t remote;
    std::string ownFingerprint;
    JoinStatus ownStatus;
    bool offers;
  };
  // The remote device is M2 in each row. M joined at 200 against 100, so it offers. At 100 against
  // 100 the fingerprints decide: A sorts before M2 and offers, Z sorts after it and waits. The
  // last two rows would offer by time alone, but an invited device or one that has left must not.
  const std::vector<Case> cases = {
      {200, 100, "M", JoinStatus::joined, true},   {100, 200, "A", JoinStatus::joined, false},
      {100, 100, "A", JoinStatus::joined, true},   {100, 100, "Z", JoinStatus::joined, false},
      {200, 100, "M", JoinStatus::invited, false}, {200, 100, "M", JoinStatus::left, false},
  };
  for (const Case& c : cases) {
    GroupCallRoomState room;
    room.participants = {
        {.fingerprint = c.ownFingerprint, .joinStatus = c.ownStatus, .joinedAt = c.own},
        {.fingerprint = "M2", .joinStatus = JoinStatus::joined, .joinedAt = c.remote}};
    EXPECT_EQ(GroupAudioMesh::shouldCreateOffer(room, c.ownFingerprint, room.participants[1]),
              c.offers)
        << c.ownFingerprint << " " << c.own << " vs " << c.remote;
  }
}

// C coordinates; A, B, D, E are members. Every device has a mesh with fake peers.
class GroupAudioMeshTest : public ::testing::Test {
 protected:
  // Leaves C alone in a running room, with the other four known as group members who have not
  // answered yet. The room's id is kept because the calls and lookups below need it.
  void SetUp() override {
    lan.withMesh = true;
    Group group{.id = "g1", .name = "Team", .ownerFingerprint = "C"};
    int n = 1;
    for (const std::string f : {"C", "A", "B", "D", "E"}) {
      lan.add(f, f + "-alias", n++);
      group.members.push_back(GroupMember{.fingerprint = f, .alias = f + "-alias"});
    }
    lan.group = group;
    lan.start();
    room = lan.run(lan.service("C").startRoomForGroup("g1")).roomId;
  }
  // Moving the clock on first gives each device a later join time than those already in, so the
  // newcomer is the one to offer. With equal times the fingerprints would decide and the expected
  // directions would change.
  void accept(const std::string& f) {
    lan.clock += 1000;
    lan.run(lan.service(f).answerInvite(room, true));
  }
  // The device must already know the room, since the result is dereferenced unchecked.
  const GroupCallRoomState& roomOf(const std::string& f) { return *lan.nodes.at(f).room(room); }
  // Null when f holds no link to remote, as for a device and itself.
  const GroupCallPeerLinkState* link(const std::string& f, const std::string& remote) {
    return roomOf(f).peerLinkOf(remote);
  }
  // Offers sent, as "from>to".
  std::multiset<std::string> offers() const {
    std::multiset<std::string> out;
    for (const auto& m : lan.sentOn(ApiRoute::groupCallMediaOffer)) out.insert(m.from + ">" + m.to);
    return out;
  }

  GroupCallLan lan;
  std::string room;
};

// The joining order is C, A, B, D, and each newcomer offers to those already in: 1 + 2 + 3 = 6
// offers, one for each of the six pairs.
TEST_F(GroupAudioMeshTest, EveryJoinedPairHasExactlyOneOfferTheLaterJoinersAndConnects) {
  accept("A");
  accept("B");
  accept("D");
  EXPECT_EQ(offers(), (std::multiset<std::string>{"A>C", "B>C", "B>A", "D>C", "D>A", "D>B"}));
  // Every offer was answered, and both ends of each pair hold one peer for the other.
  EXPECT_EQ(lan.sentOn(ApiRoute::groupCallMediaAnswer).size(), 6u);
  for (const std::string f : {"C", "A", "B", "D"}) {
    EXPECT_EQ(lan.nodes.at(f).peers.size(), 3u) << f;
    for (auto& [remote, made] : lan.nodes.at(f).peers) {
      // made holds the peers created for one remote, so a size of 1 shows that none was built
      // twice or replaced.
      EXPECT_EQ(made.size(), 1u) << f << "->" << remote;
      made.back()->report("connected");
    }
  }
  lan.settle();
  for (const std::string f : {"C", "A", "B", "D"}) {
    for (const std::string r : {"C", "A", "B", "D"}) {
      if (f == r) continue;
      ASSERT_NE(link(f, r), nullptr) << f << "->" << r;
      EXPECT_EQ(link(f, r)->status, LinkStatus::connected) << f << "->" << r;
      // A join timer left running after the connection would later mark a working link as failed.
      EXPECT_FALSE(lan.nodes.at(f).mesh->hasJoinTimer(room, r)) << f << "->" << r;
    }
  }
  // The answering side copies the offer's revision.
  EXPECT_EQ(link("C", "D")->revision, 1);
  EXPECT_EQ(lan.nodes.at("C").peer("D").log, (std::vector<std::string>{"remote offer", "answer"}));
}

// E joins last and has four devices to offer to, which makes two full pairs, each followed by its
// own pause.
TEST_F(GroupAudioMeshTest, OffersGoOutTwoAtATimeWithAPauseAfterEachPair) {
  for (const std::string f : {"A", "B", "D"}) accept(f);
  lan.nodes.at("E").meshLog.clear();
  accept("E");
  EXPECT_EQ(lan.nodes.at("E").meshLog,
            (std::vector<std::string>{"offer C", "offer A", "pause 200", "offer B", "offer D",
                                      "pause 200"}));
  // A second step offers nobody again.
  lan.nodes.at("E").meshLog.clear();
  // Runs the step once more by hand. With offers out to all four, it must neither offer nor pause.
  lan.run(lan.nodes.at("E").mesh->meshStep(room));
  EXPECT_TRUE(lan.nodes.at("E").meshLog.empty());
}

TEST_F(GroupAudioMeshTest, AnUnreachablePeerTimesOutTwentyFiveSecondsAfterTheOffer) {
  accept("A");
  lan.failing = {{"A", 0}};  // A's port is blocked from now on
  accept("B");
  // B's offer to A failed; the timer of that offer still runs.
  EXPECT_EQ(link("B", "A")->status, LinkStatus::failed);
  EXPECT_TRUE(lan.nodes.at("B").mesh->hasJoinTimer(room, "A"));
  EXPECT_FALSE(lan.nodes.at("B").mesh->hasJoinTimer(room, "C"));  // answered
  // Fires the waiting timers by hand, so no real time passes. Only the one for A is left, which is
  // why C is still joined afterwards.
  lan.fireTimers(kGroupCallJoinTimeout);
  EXPECT_EQ(roomOf("B").participantOf("A")->joinStatus, JoinStatus::failed);
  EXPECT_EQ(roomOf("B").participantOf("A")->failureReason, "join-timeout");
  EXPECT_EQ(link("B", "A")->errorMessage, "join-timeout");
  EXPECT_EQ(roomOf("B").participantOf("C")->joinStatus, JoinStatus::joined);
}

TEST_F(GroupAudioMeshTest, DisconnectedFailsOnlyWhenItDoesNotRecoverWithinTheGrace) {
  accept("A");
  accept("B");
  // The references stay usable because nothing in this test replaces B's peers.
  testing::FakePeer& toA = lan.nodes.at("B").peer("A");
  testing::FakePeer& toC = lan.nodes.at("B").peer("C");
  toA.report("connected");
  toC.report("connected");
  toA.report("disconnected");
  toC.report("disconnected");
  lan.settle();
  // A disconnected report alone does not change the link; it only starts the grace period, in
  // which the connection may come back.
  EXPECT_EQ(link("B", "A")->status, LinkStatus::connected);
  toC.report("connected");  // C's link recovers, A's does not
  // Both links had dropped, so the outcome depends on the last report before the grace ends:
  // connected for C, still disconnected for A.
  lan.fireTimers(kGroupCallDisconnectGrace);
  EXPECT_EQ(link("B", "A")->status, LinkStatus::failed);
  EXPECT_EQ(link("B", "A")->errorMessage, "ice-failed");
  EXPECT_EQ(roomOf("B").participantOf("A")->failureReason, "ice-failed");
  EXPECT_EQ(link("B", "C")->status, LinkStatus::connected);
  EXPECT_EQ(roomOf("B").participantOf("C")->joinStatus, JoinStatus::joined);
  // An outright failure gets no grace: the link fails without a timer being fired.
  toC.report("failed");
  lan.settle();
  EXPECT_EQ(link("B", "C")->status, LinkStatus::failed);
}

TEST_F(GroupAudioMeshTest, CandidatesBeforeTheOfferWaitForItsPeerInArrivalOrder) {
  accept("A");
  // D's candidates reach A before D has even joined, let alone offered.
  for (const std::string c : {"c1", "c2"}) {
    // Handed straight to A's service, as if D's message had overtaken its own offer.
    GroupCallMediaCandidateDto candidate;
    candidate.roomId = room;
    candidate.senderFingerprint = "D";
    candidate.targetFingerprint = "A";
    candidate.candidate = c;
    lan.run(lan.service("A").receiveMediaCandidate(candidate));
  }
  // Candidates alone must not create a peer; that waits for the offer.
  EXPECT_FALSE(lan.nodes.at("A").peers.contains("D"));
  accept("D");
  // WebRTC accepts candidates only once the remote description is set, so the kept ones go in
  // after the offer. They keep their order and come before the answer.
  EXPECT_EQ(lan.nodes.at("A").peer("D").log,
            (std::vector<std::string>{"remote offer", "candidate c1", "candidate c2", "answer"}));
  // A local candidate goes to its peer with the link's revision.
  lan.nodes.at("A").peer("D").events.onIceCandidate({.candidate = "local", .sdpMLineIndex = 0});
  // The event only queues the sending, so the messages are read after the queue has drained. The
  // revision 1 checked below is that of D's offer.
  lan.settle();
  const auto sent = lan.sentOn(ApiRoute::groupCallMediaCandidate);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().to, "D");
  EXPECT_EQ(sent.back().body["revision"], 1);
  EXPECT_EQ(lan.nodes.at("D").peer("A").log.back(), "candidate local");
}

TEST_F(GroupAudioMeshTest, MuteReachesEveryPeerAndSendsNothing) {
  accept("A");
  accept("B");
  // Taken before the first toggle and compared after the second, so neither muting nor unmuting
  // may send a message.
  const std::size_t before = lan.sent.size();
  lan.service("B").toggleLocalMute(room);
  EXPECT_TRUE(roomOf("B").localMuted);
  EXPECT_TRUE(roomOf("B").participantOf("B")->audioMuted);
  EXPECT_TRUE(lan.nodes.at("B").peer("A").muted);
  EXPECT_TRUE(lan.nodes.at("B").peer("C").muted);
  lan.service("B").toggleLocalMute(room);
  EXPECT_FALSE(roomOf("B").localMuted);
  EXPECT_FALSE(lan.nodes.at("B").peer("A").muted);
  EXPECT_EQ(lan.sent.size(), before);
}

TEST_F(GroupAudioMeshTest, ADepartedPeerIsClosedAndTheEndReleasesEverything) {
  accept("A");
  accept("B");
  // A closes its own peers and drops its media state as part of leaving, without waiting for news
  // from C.
  lan.run(lan.service("A").leaveRoom(room));
  EXPECT_TRUE(lan.nodes.at("A").peer("B").closed);
  EXPECT_FALSE(lan.nodes.at("A").mesh->hasRuntime(room));
  // B learns from the snapshot that A left.
  EXPECT_TRUE(lan.nodes.at("B").peer("A").closed);
  // The one left is the peer to C.
  EXPECT_EQ(lan.nodes.at("B").mesh->peerCount(room), 1u);
  lan.run(lan.service("C").endRoom(room));
  EXPECT_TRUE(lan.nodes.at("B").peer("C").closed);
  EXPECT_TRUE(lan.nodes.at("C").peer("B").closed);
  EXPECT_FALSE(lan.nodes.at("B").mesh->hasRuntime(room));
  // B's own links survive the coordinator's snapshots and close with the room.
  ASSERT_NE(link("B", "C"), nullptr);
  // The link's entry outlasts the peer and stays readable with its final status, so a closed link
  // is not a null one.
  EXPECT_EQ(link("B", "C")->status, LinkStatus::closed);
  EXPECT_EQ(link("B", "B"), nullptr);
}

TEST_F(GroupAudioMeshTest, AMicrophoneThatCannotOpenIsTheRoomsError) {
  // Without a microphone A opens no peers and shows the error on its room, yet it stays joined:
  // the failure does not take it out of the call.
  lan.nodes.at("A").microphoneFails = true;
  accept("A");
  EXPECT_EQ(roomOf("A").errorMessage, "permission-denied");
  EXPECT_TRUE(lan.nodes.at("A").peers.empty());
  EXPECT_EQ(roomOf("A").participantOf("A")->joinStatus, JoinStatus::joined);
}

TEST_F(GroupAudioMeshTest, AnOfferToAPeerThatLeftTheNetworkMarksItOffline) {
  accept("A");
  // Unlike a blocked port, where the offer is tried and a join timer runs, an absent device gets
  // no peer and no offer at all. Its failure reason is set without any timer being fired.
  lan.offline = {"A"};
  accept("B");
  EXPECT_EQ(roomOf("B").participantOf("A")->failureReason, "offline");
  EXPECT_FALSE(lan.nodes.at("B").peers.contains("A"));
  EXPECT_EQ(offers().count("B>A"), 0u);
}

TEST_F(GroupAudioMeshTest, ADeviceThatHasNotAcceptedNeitherOpensMediaNorAnswers) {
  accept("A");
  // Room, sender and target all fit, so the one thing that keeps B from answering is that it has
  // not accepted the invitation.
  GroupCallMediaOfferDto offer;
  offer.roomId = room;
  offer.senderFingerprint = "A";
  offer.targetFingerprint = "B";
  offer.revision = 1;
  offer.sdp = "x";
  offer.type = "offer";
  lan.run(lan.service("B").receiveMediaOffer(offer));
  EXPECT_FALSE(lan.nodes.at("B").mesh->hasRuntime(room));
  EXPECT_TRUE(lan.nodes.at("B").peers.empty());
}

// The sharer's offers to each peer since `from` (an index into everything sent), in order.
struct SentOffer {
  std::string to;
  std::string sdp;
};

class GroupScreenShareMeshTest : public GroupAudioMeshTest {
 protected:
  // Unlike offers(), this keeps the sending order and the SDP text. Take from as lan.sent.size()
  // just before an action to see only what that action caused.
  std::vector<SentOffer> offersFrom(const std::string& f, std::size_t from) const {
    std::vector<SentOffer> out;
    for (std::size_t i = from; i < lan.sent.size(); ++i) {
      const auto& m = lan.sent[i];
      if (m.route == ApiRoute::groupCallMediaOffer && m.from == f)
        out.push_back({m.to, m.body.value("sdp", "")});
    }
    return out;
  }
  // Searches on from one past each hit, and gives 0 when the text does not occur.
  static std::size_t count(const std::string& sdp, const std::string& line) {
    std::size_t n = 0;
    for (auto at = sdp.find(line); at != std::string::npos; at = sdp.find(line, at + 1)) ++n;
    return n;
  }
  // Waits for the whole change, so an error thrown on the way reaches the calling test.
  void share(const std::string& f, bool on) {
    lan.run(lan.service(f).toggleScreenShare(room, on, std::string("test:1280x720")));
  }
};

TEST_F(GroupScreenShareMeshTest, OneCaptureGoesToEveryPeerAndEveryChangeIsOneOfferPerPeer) {
  for (const std::string f : {"A", "B", "D"}) accept(f);
  // All links are brought to connected first, so that one left in another state by the new offers
  // can be noticed below.
  for (auto& [f, node] : lan.nodes) {
    for (auto& [remote, made] : node.peers) made.back()->report("connected");
  }
  lan.settle();
  testing::LanNode& c = lan.nodes.at("C");
  std::size_t mark = lan.sent.size();
  c.meshLog.clear();
  share("C", true);
  EXPECT_EQ(c.captures, std::vector<std::string>{"test:1280x720@clear"});
  const std::shared_ptr<platform::media::VideoSource> shared = c.peer("A").video;
  ASSERT_NE(shared, nullptr);
  // The same source object on each peer shows that the screen is captured once and shared, not
  // once per member.
  for (const std::string r : {"A", "B", "D"}) {
    EXPECT_EQ(c.peer(r).video, shared) << r;
    EXPECT_EQ(c.peer(r).encoding,
              (platform::media::VideoEncoding{.maxBitrate = 1'500'000, .maxFramerate = 10}))
        << r;
  }
  // Offers to all three, paced, each with one bandwidth line in its video section only.
  EXPECT_EQ(c.meshLog, (std::vector<std::string>{"offer A", "offer B", "pause 200", "offer D"}));
  std::vector<SentOffer> sent = offersFrom("C", mark);
  ASSERT_EQ(sent.size(), 3u);
  for (const SentOffer& o : sent) {
    // SDP gives b=AS in kilobits per second, so the encoder's limit of 1'500'000 bits appears as
    // 1500. One hit in all, placed after m=video, means that the audio section before it has none.
    EXPECT_EQ(count(o.sdp, "b=AS:1500"), 1u) << o.to;
    EXPECT_GT(o.sdp.find("b=AS:1500"), o.sdp.find("m=video")) << o.to;
  }
  for (const std::string r : {"A", "B", "D"}) {
    EXPECT_EQ(lan.nodes.at(r).peer("C").log.back(), "answer") << r;
    // The renegotiated link is up as before, not left answering.
    EXPECT_EQ(link(r, "C")->status, LinkStatus::connected) << r;
  }

  // A member joining while the share runs gets the screen on its new peer at once.
  accept("E");
  EXPECT_EQ(c.peer("E").video, shared);
  // E joined last and therefore made the offers, so C can state its bandwidth to E only in an
  // answer. The answers from the other members must be free of it.
  for (const auto& answer : lan.sentOn(ApiRoute::groupCallMediaAnswer)) {
    if (answer.to != "E") continue;
    // Only the sharer's answer carries the bandwidth.
    EXPECT_EQ(count(answer.body.value("sdp", ""), "b=AS:1500"), answer.from == "C" ? 1u : 0u)
        << answer.from;
  }
  // E goes again so that the counts below are back at three peers.
  lan.run(lan.service("E").leaveRoom(room));

  // A quality change captures the same source again, at the new numbers, one offer per peer.
  mark = lan.sent.size();
  lan.run(lan.service("C").setScreenShareQuality(room, ScreenShareQuality::smooth));
  EXPECT_EQ(c.captures, (std::vector<std::string>{"test:1280x720@clear", "test:1280x720@smooth"}));
  // A new source object shows that the screen was captured afresh and not just encoded
  // differently. Each peer must have been moved to it, with 700'000 bits matching b=AS:700 in the
  // offers.
  const std::shared_ptr<platform::media::VideoSource> again = c.peer("A").video;
  EXPECT_NE(again, shared);
  for (const std::string r : {"A", "B", "D"}) {
    EXPECT_EQ(c.peer(r).video, again) << r;
    EXPECT_EQ(c.peer(r).encoding.maxBitrate, 700'000) << r;
  }
  sent = offersFrom("C", mark);
  ASSERT_EQ(sent.size(), 3u);
  for (const SentOffer& o : sent) EXPECT_EQ(count(o.sdp, "b=AS:700"), 1u) << o.to;
  EXPECT_EQ(roomOf("C").screenShareQuality, ScreenShareQuality::smooth);

  // Stopping unlinks the screen everywhere and offers without the bandwidth line.
  mark = lan.sent.size();
  share("C", false);
  for (const std::string r : {"A", "B", "D"}) EXPECT_EQ(c.peer(r).video, nullptr) << r;
  sent = offersFrom("C", mark);
  ASSERT_EQ(sent.size(), 3u);
  for (const SentOffer& o : sent) EXPECT_EQ(o.sdp.find("b=AS"), std::string::npos) << o.to;
  // Not sharing: a quality change only stores the choice.
  mark = lan.sent.size();
  lan.run(lan.service("C").setScreenShareQuality(room, ScreenShareQuality::ultra));
  EXPECT_EQ(c.captures.size(), 2u);
  EXPECT_TRUE(offersFrom("C", mark).empty());
}

TEST_F(GroupScreenShareMeshTest, OnlyTheOwnersFramesReachTheScreensOfTheOthers) {
  accept("A");
  accept("B");
  // Two by two pixels of four bytes each make the 16 bytes. The tests only count frames, so the
  // content does not matter.
  auto frame = std::make_shared<const platform::media::VideoFrame>(
      platform::media::VideoFrame{.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(16)});
  std::map<std::string, int> shown;
  for (const std::string f : {"C", "A", "B"}) {
    lan.service(f).remoteShareFrames(room)->setSink(
        [&shown, f](std::shared_ptr<const platform::media::VideoFrame>) { ++shown[f]; });
  }
  // Plays a frame into the peer that at holds for from, as if that device's video had just
  // arrived.
  auto feed = [&](const std::string& at, const std::string& from) {
    lan.nodes.at(at).peer(from).frames(frame);
  };
  feed("A", "C");  // nobody owns the share yet
  share("C", true);
  feed("A", "C");
  feed("A", "B");  // not the owner
  feed("B", "C");
  feed("C", "A");  // the owner shows no remote screen
  // Five frames were fed and two count: C's frames at A and at B once the share was on. Comparing
  // the whole map also shows that C's sink was never called, since an entry appears only with the
  // first frame.
  EXPECT_EQ(shown, (std::map<std::string, int>{{"A", 1}, {"B", 1}}));
  // Frames alone do not make a remote share visible. The flag turns true only after the video
  // track is reported, and it stays false for the owner.
  EXPECT_FALSE(lan.service("A").hasRemoteScreenShare(room));
  lan.nodes.at("A").peer("C").events.onRemoteTrack(
      {.id = "v", .kind = platform::media::MediaKind::video});
  lan.settle();
  EXPECT_TRUE(lan.service("A").hasRemoteScreenShare(room));
  EXPECT_FALSE(lan.service("C").hasRemoteScreenShare(room));

  // The owner changes to A: B now shows A's frames, C shows them too, A none.
  share("C", false);
  share("A", true);
  feed("B", "C");
  feed("B", "A");
  feed("C", "A");
  feed("A", "C");
  // Of the four new frames, A's frame at B and A's frame at C count, giving 2 and 1. A stays at 1
  // because it is now the owner, and C's frame at B no longer comes from the owner.
  EXPECT_EQ(shown, (std::map<std::string, int>{{"A", 1}, {"B", 2}, {"C", 1}}));
  share("A", false);
  // With the share ended there is no owner, so even the last sharer's frames must be dropped.
  feed("B", "A");
  EXPECT_EQ(shown["B"], 2);
}

TEST_F(GroupScreenShareMeshTest, ACaptureThatCannotStartGivesTheShareBack) {
  accept("A");
  lan.nodes.at("C").captureFails = true;
  // The error reaches the caller, and by then no device may still name C as owner, or later shares
  // would find the place taken.
  EXPECT_THROW(share("C", true), std::runtime_error);
  EXPECT_FALSE(roomOf("C").screenShareOwnerFingerprint);
  EXPECT_FALSE(roomOf("A").screenShareOwnerFingerprint);
  EXPECT_EQ(lan.nodes.at("C").peer("A").video, nullptr);
  EXPECT_FALSE(lan.nodes.at("C").mesh->sharesScreen(room));
  // A member's failed capture never reaches the coordinator as a claim.
  lan.nodes.at("A").captureFails = true;
  EXPECT_THROW(share("A", true), std::runtime_error);
  // A member opens its capture before it asks the coordinator for the share, so a failure leaves
  // nothing to take back there.
  EXPECT_TRUE(lan.sentOn(ApiRoute::groupCallScreenClaim).empty());
  EXPECT_FALSE(roomOf("A").screenShareOwnerFingerprint);
  // A capture without video is the no-track state error, in the device's language.
  lan.chinese = true;
  // The capture now starts but yields no video, which is a different error from one that cannot
  // start.
  lan.nodes.at("C").captureFails = false;
  lan.nodes.at("C").captureEmpty = true;
  // Caught by hand because the text is checked as well as the type.
  try {
    share("C", true);
    ADD_FAILURE() << "shared without video";
  } catch (const GroupCallStateError& e) {
    EXPECT_EQ(e.text(), "无法获取屏幕视频轨道。");
  }
  EXPECT_FALSE(roomOf("C").screenShareOwnerFingerprint);
}

TEST_F(GroupScreenShareMeshTest, AReleaseTheCoordinatorCannotGetStillStopsTheCaptureAndTheMark) {
  accept("A");
  accept("B");
  share("A", true);
  // Fatal if it fails, because the null checks further down would prove nothing had the screen
  // never been linked.
  ASSERT_NE(lan.nodes.at("A").peer("B").video, nullptr);
  lan.failing = {{"C", 0}};
  // The caller still learns of the undelivered release, but the local side must already be
  // cleared: no video on either peer, no capture in the mesh and no owner in the room.
  EXPECT_THROW(share("A", false), std::exception);
  EXPECT_EQ(lan.nodes.at("A").peer("B").video, nullptr);
  EXPECT_EQ(lan.nodes.at("A").peer("C").video, nullptr);
  EXPECT_FALSE(lan.nodes.at("A").mesh->sharesScreen(room));
  EXPECT_FALSE(roomOf("A").screenShareOwnerFingerprint);
  EXPECT_FALSE(roomOf("A").localScreenSharing);
  // Nothing stale is left to refuse the next share once the coordinator is back.
  lan.failing.clear();
  share("A", true);
  // C never received the release and may still have A down as owner, so a new claim by the same
  // device has to be accepted.
  EXPECT_EQ(roomOf("C").screenShareOwnerFingerprint, std::optional<std::string>("A"));
}

}  // namespace
}  // namespace zt::app
