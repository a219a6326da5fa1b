// A group screen share with real media on loopback between three devices' group call services:
// the coordinator's test source reaches both members at the preset's size through their
// frame relays, a quality change captures again at the new size, offers that cross on one mesh
// link are sorted out, and a stop ends the frames, all while every connection stays up.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "common/util/logger.h"
#include "platform/media/video_frame_relay.h"
#include "tests/unit/app/group_call/group_call_lan.h"

namespace zt::app {
namespace {

namespace media = platform::media;
using namespace std::chrono_literals;
using common::ApiRoute;
using Clock = std::chrono::steady_clock;

// Counters filled by a frame sink and polled by the test. They are atomic, so the two sides may
// run on different threads without a lock.
struct Shown {
  std::atomic<int> frames{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<Clock::rep> firstAt{0};
  std::atomic<Clock::rep> lastAt{0};
  // Gives the count of all frames so far, but only while the latest frame has this size. After 100
  // frames at 1280x720, one frame at 960x540 makes ofSize(960, 540) return 101 and ofSize(1280,
  // 720) return 0.
  int ofSize(int w, int h) const { return width == w && height == h ? frames.load() : 0; }
};

class GroupShareMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::initLogger(common::LogLevel::warning);
    lan.withMesh = true;
    lan.realMedia = true;
    // C owns the group and is also the node that starts the room and shares its screen; A and B
    // are invited members.
    Group group{.id = "g1", .name = "Team", .ownerFingerprint = "C"};
    int n = 1;
    for (const std::string f : {"C", "A", "B"}) {
      lan.add(f, f + "-alias", n++);
      group.members.push_back(GroupMember{.fingerprint = f, .alias = f + "-alias"});
    }
    lan.group = group;
    lan.start();
    ASSERT_TRUE(lan.finish(startRoom()));
  }
  // Services go first, then the loop runs for another 200 ms so that handlers they left behind can
  // finish while the nodes still exist. Without restart(), a loop that had run out of work would
  // return from run_for at once.
  void TearDown() override {
    for (auto& [f, node] : lan.nodes) node.service.reset();
    lan.io.restart();
    lan.io.run_for(200ms);
  }
  asio::awaitable<void> startRoom() {
    auto starting = lan.service("C").startRoomForGroup("g1");
    room = (co_await std::move(starting)).roomId;
  }
  // Moves the shared clock on by 1000 before answering, so A and B do not answer at the same time.
  // A failed ASSERT_TRUE leaves only this helper, not the calling test.
  void accept(const std::string& f) {
    lan.clock += 1000;
    ASSERT_TRUE(lan.finish(lan.service(f).answerInvite(room, true)));
  }
  // True when every node knows exactly two remotes and has at least one connected connection to
  // each. A remote may have several connections on record, and closed ones do not count against
  // it.
  bool allConnected() {
    for (const std::string f : {"C", "A", "B"}) {
      const auto& peers = lan.nodes.at(f).mediaPeers;
      if (peers.size() != 2) return false;
      for (const auto& [remote, made] : peers) {
        if (std::none_of(made.begin(), made.end(),
                         [](const auto& p) { return p->connectionState() == "connected"; }))
          return false;
      }
    }
    return true;
  }
  // The sink shares ownership of the counters, so a frame that arrives after the test has dropped
  // its pointer still writes to live memory.
  std::shared_ptr<Shown> show(const std::string& f) {
    auto shown = std::make_shared<Shown>();
    lan.service(f).remoteShareFrames(room)->setSink(
        [shown](std::shared_ptr<const media::VideoFrame> frame) {
          const auto now = Clock::now().time_since_epoch().count();
          // fetch_add returns the old value, so 0 marks the first frame and firstAt is set once.
          if (shown->frames.fetch_add(1) == 0) shown->firstAt = now;
          shown->lastAt = now;
          shown->width = frame->width;
          shown->height = frame->height;
        });
    return shown;
  }
  // Reads the sent requests from index from onwards. An offer without an sdp field stays in the
  // list as an empty string, so the size still counts every offer.
  std::vector<std::string> offersFrom(const std::string& f, std::size_t from) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < lan.sent.size(); ++i) {
      if (lan.sent[i].route == ApiRoute::groupCallMediaOffer && lan.sent[i].from == f)
        out.push_back(lan.sent[i].body.value("sdp", ""));
    }
    return out;
  }

  testing::GroupCallLan lan;
  std::string room;
};

TEST_F(GroupShareMediaTest, TheCoordinatorsScreenReachesEveryMemberThroughEveryChange) {
  accept("A");
  accept("B");
  ASSERT_TRUE(lan.pumpUntil([&] { return allConnected(); }, 20s));
  auto toA = show("A");
  auto toB = show("B");

  // Remembering the length of the sent list lets offersFrom skip the offers made while the room
  // was connecting.
  std::size_t mark = lan.sent.size();
  const auto shareAt = Clock::now();
  ASSERT_TRUE(lan.finish(lan.service("C").toggleScreenShare(room, true, "test:1280x720")));
  ASSERT_TRUE(lan.pumpUntil(
      [&] { return toA->ofSize(1280, 720) >= 10 && toB->ofSize(1280, 720) >= 10; }, 20s))
      << toA->frames << " frames to A, " << toB->frames << " to B";
  for (const std::string& sdp : offersFrom("C", mark))
    EXPECT_NE(sdp.find("b=AS:1500"), std::string::npos);
  // One offer goes to each of the two members, since every pair has its own link.
  EXPECT_EQ(offersFrom("C", mark).size(), 2u);
  EXPECT_TRUE(lan.pumpUntil(
      [&] {
        return lan.service("A").hasRemoteScreenShare(room) &&
               lan.service("B").hasRemoteScreenShare(room);
      },
      5s));
  EXPECT_FALSE(lan.service("C").hasRemoteScreenShare(room));
  const double first = std::chrono::duration<double>(Clock::duration(toA->firstAt.load()) -
                                                     shareAt.time_since_epoch())
                           .count();
  // n frames span n - 1 gaps: 31 frames within one second give 30 frames/s. The wait above ensures
  // at least 10 frames, so the span is not empty.
  const double fps =
      (toA->frames - 1) /
      std::chrono::duration<double>(Clock::duration(toA->lastAt - toA->firstAt)).count();
  std::printf("[group share] first frame after %.3f s, %.1f frames/s\n", first, fps);

  // Smooth: the same source again at the preset's smaller size.
  mark = lan.sent.size();
  ASSERT_TRUE(lan.finish(lan.service("C").setScreenShareQuality(room, ScreenShareQuality::smooth)));
  // Two entries show that the quality change opened a second capture of the same source.
  EXPECT_EQ(lan.nodes.at("C").captures,
            (std::vector<std::string>{"test:1280x720@clear", "test:1280x720@smooth"}));
  EXPECT_TRUE(
      lan.pumpUntil([&] { return toA->ofSize(960, 540) >= 5 && toB->ofSize(960, 540) >= 5; }, 20s))
      << toA->width << "x" << toA->height;
  for (const std::string& sdp : offersFrom("C", mark))
    EXPECT_NE(sdp.find("b=AS:700"), std::string::npos);

  // Both ends of one link offer at once: one gives way, and the frames go on.
  auto both = std::make_shared<int>(2);
  for (auto [from, to] : {std::pair{"A", "C"}, std::pair{"C", "A"}}) {
    // The handler counts down whether the offer succeeded or threw, as the side that gives way may
    // fail. The frames that follow decide the result.
    asio::co_spawn(lan.io, lan.nodes.at(from).mesh->createOfferForPeer(to, room, true),
                   [both](std::exception_ptr) { --*both; });
  }
  ASSERT_TRUE(lan.pumpUntil([&] { return *both == 0; }, 20s));
  const int before = toA->frames;
  EXPECT_TRUE(lan.pumpUntil([&] { return toA->frames >= before + 10; }, 10s));
  ASSERT_TRUE(allConnected());

  mark = lan.sent.size();
  ASSERT_TRUE(lan.finish(lan.service("C").toggleScreenShare(room, false)));
  for (const std::string& sdp : offersFrom("C", mark))
    EXPECT_EQ(sdp.find("b=AS"), std::string::npos);
  EXPECT_FALSE(lan.service("A").hasRemoteScreenShare(room));
  // The predicate is never true, so this only runs the loop for 500 ms and lets frames already
  // under way arrive. After that, a full second must add none.
  lan.pumpUntil([] { return false; }, 500ms);
  const int stopped = toB->frames;
  lan.pumpUntil([] { return false; }, 1s);
  EXPECT_EQ(toB->frames, stopped);
  EXPECT_TRUE(allConnected());
  for (const std::string f : {"C", "A", "B"}) {
    for (const auto& p : lan.nodes.at(f).service->state().roomsById.find(room)->participants)
      EXPECT_EQ(p.joinStatus, GroupCallParticipantJoinStatus::joined)
          << f << " sees " << p.fingerprint;
  }
}

}  // namespace
}  // namespace zt::app
