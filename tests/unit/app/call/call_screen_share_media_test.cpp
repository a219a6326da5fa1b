// A screen share between two call services with real media on loopback: the sharer's test
// source reaches the peer at its size, a quality change sends one offer with the new
// bandwidth, a stop clears the peer's flag, and the call stays connected throughout. Offers
// that cross (both sides start at once) and changes that overlap on one side are sorted out
// without ending the call.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "tests/support/call_pair_rig.h"

namespace zt::app {
namespace {

namespace media = platform::media;
using Clock = std::chrono::steady_clock;

struct FrameCount {
  std::atomic<int> frames{0};
  std::atomic<int> ofSize{0};  // frames of 1280x720
  std::atomic<Clock::rep> firstAt{0};
  std::atomic<Clock::rep> lastAt{0};
};

class ShareBetweenServices : public ::testing::Test, public testing::CallPairRig {
 protected:
  void run(asio::awaitable<void> work) { ASSERT_TRUE(finish(std::move(work))); }
  // Alice calls Bob and Bob accepts; the media may still be negotiating.
  std::string connectCall() {
    run(a.service->startOutgoingCall(bobDevice()));
    EXPECT_TRUE(
        pumpUntil([&] { return status(b, CallStatus::incomingRinging); }, std::chrono::seconds(5)));
    run(b.service->acceptIncomingCall());
    EXPECT_TRUE(pumpUntil(
        [&] { return status(a, CallStatus::connected) && status(b, CallStatus::connected); },
        std::chrono::seconds(10)));
    return session(a) ? session(a)->sessionId : std::string();
  }
  std::shared_ptr<FrameCount> countFrames(Side& side, const std::string& id) {
    auto frames = std::make_shared<FrameCount>();
    side.service->mediaPeer(id)->setVideoFrameSink(
        [frames](std::shared_ptr<const media::VideoFrame>) { ++frames->frames; });
    return frames;
  }
  // Starts all at once and pumps until each has finished.
  void runTogether(std::vector<asio::awaitable<void>> works) {
    auto left = std::make_shared<int>(static_cast<int>(works.size()));
    for (auto& work : works)
      asio::co_spawn(io, std::move(work), [left](std::exception_ptr e) {
        --*left;
        if (e) std::rethrow_exception(e);
      });
    ASSERT_TRUE(pumpUntil([&] { return *left == 0; }, std::chrono::seconds(30)));
  }
  // Each side's offer is answered before that side offers again.
  void expectEachOfferAnsweredBeforeTheNext(const std::string& offerer,
                                            const std::string& answerer) {
    bool open = false;
    for (const std::string& step : trace) {
      if (step == offerer + " offer") {
        EXPECT_FALSE(open) << "a second offer from " << offerer << " before the answer";
        open = true;
      } else if (step == answerer + " answer") {
        open = false;
      }
    }
  }
};

TEST_F(ShareBetweenServices, TheSharedTestSourceReachesThePeerAndEveryChangeIsOneOffer) {
  run(a.service->startOutgoingCall(bobDevice()));
  ASSERT_TRUE(
      pumpUntil([&] { return status(b, CallStatus::incomingRinging); }, std::chrono::seconds(5)));
  run(b.service->acceptIncomingCall());
  ASSERT_TRUE(pumpUntil(
      [&] { return status(a, CallStatus::connected) && status(b, CallStatus::connected); },
      std::chrono::seconds(10)));
  const std::string id = session(a)->sessionId;
  // The call's first offer and answer are done before the share makes the next offer.
  ASSERT_TRUE(pumpUntil(
      [&] {
        return a.service->mediaPeer(id)->connectionState() == "connected" &&
               b.service->mediaPeer(id)->connectionState() == "connected";
      },
      std::chrono::seconds(10)));
  auto frames = std::make_shared<FrameCount>();
  b.service->mediaPeer(id)->setVideoFrameSink([frames](std::shared_ptr<const media::VideoFrame> f) {
    const auto now = Clock::now().time_since_epoch().count();
    if (frames->frames.fetch_add(1) == 0) frames->firstAt = now;
    frames->lastAt = now;
    if (f->width == 1280 && f->height == 720) ++frames->ofSize;
  });

  a.offers.clear();
  const auto shareAt = Clock::now();
  run(a.service->toggleCallScreenShare(true, "test:1280x720"));
  ASSERT_TRUE(session(a)->localScreenSharing) << session(a)->screenShareErrorMessage.value_or("");
  ASSERT_EQ(a.offers.size(), 1u);
  EXPECT_NE(a.offers[0].find("b=AS:4500"), std::string::npos);
  ASSERT_TRUE(pumpUntil([&] { return frames->ofSize >= 30 && session(b)->remoteScreenSharing; },
                        std::chrono::seconds(20)))
      << frames->frames << " frames";
  EXPECT_TRUE(b.service->hasRemoteScreenShare(id));
  const double firstFrame = std::chrono::duration<double>(Clock::duration(frames->firstAt.load()) -
                                                          shareAt.time_since_epoch())
                                .count();
  const double fps =
      (frames->frames - 1) /
      std::chrono::duration<double>(Clock::duration(frames->lastAt - frames->firstAt)).count();
  std::printf("[share] first frame after %.3f s, %.1f frames/s\n", firstFrame, fps);

  a.offers.clear();
  run(a.service->setCallScreenShareQuality(ScreenShareQuality::ultra));
  ASSERT_EQ(a.offers.size(), 1u);
  EXPECT_NE(a.offers[0].find("b=AS:7600"), std::string::npos);
  EXPECT_TRUE(session(a)->localScreenSharing);

  // The answer to that offer comes back before the next change.
  pumpFor(std::chrono::milliseconds(500));
  a.offers.clear();
  run(a.service->toggleCallScreenShare(false, std::nullopt));
  ASSERT_EQ(a.offers.size(), 1u);
  EXPECT_EQ(a.offers[0].find("b=AS"), std::string::npos);
  EXPECT_TRUE(
      pumpUntil([&] { return !session(b)->remoteScreenSharing; }, std::chrono::seconds(10)));
  EXPECT_TRUE(status(a, CallStatus::connected));
  EXPECT_TRUE(status(b, CallStatus::connected));
  run(a.service->hangupCall());
}

TEST_F(ShareBetweenServices, BothSidesStartingAtOnceBothShareAndTheCallStaysConnected) {
  // Right after the accept, while the call's own offer may still be out.
  const std::string id = connectCall();
  ASSERT_FALSE(id.empty());
  auto toAlice = countFrames(a, id);
  auto toBob = countFrames(b, id);
  std::vector<asio::awaitable<void>> toggles;
  toggles.push_back(a.service->toggleCallScreenShare(true, "test:1280x720"));
  toggles.push_back(b.service->toggleCallScreenShare(true, "test:1280x720"));
  runTogether(std::move(toggles));
  ASSERT_TRUE(status(a, CallStatus::connected)) << session(a)->errorMessage.value_or("");
  ASSERT_TRUE(status(b, CallStatus::connected)) << session(b)->errorMessage.value_or("");
  EXPECT_TRUE(session(a)->localScreenSharing) << session(a)->screenShareErrorMessage.value_or("");
  EXPECT_TRUE(session(b)->localScreenSharing) << session(b)->screenShareErrorMessage.value_or("");
  EXPECT_TRUE(pumpUntil(
      [&] {
        return toAlice->frames >= 10 && toBob->frames >= 10 && session(a)->remoteScreenSharing &&
               session(b)->remoteScreenSharing;
      },
      std::chrono::seconds(20)))
      << toAlice->frames << " frames to Alice, " << toBob->frames << " to Bob";
  // Every offer that was kept got its answer, and the last offer of each side carries the share.
  EXPECT_TRUE(pumpUntil(
      [&] {
        return a.service->mediaPeer(id) && b.service->mediaPeer(id) &&
               a.service->mediaPeer(id)->connectionState() == "connected" &&
               b.service->mediaPeer(id)->connectionState() == "connected";
      },
      std::chrono::seconds(5)));
  ASSERT_FALSE(a.offers.empty());
  ASSERT_FALSE(b.offers.empty());
  EXPECT_NE(a.offers.back().find("b=AS:4500"), std::string::npos);
  EXPECT_NE(b.offers.back().find("b=AS:4500"), std::string::npos);
  expectEachOfferAnsweredBeforeTheNext("Alice", "Bob");
  EXPECT_TRUE(status(a, CallStatus::connected));
  EXPECT_TRUE(status(b, CallStatus::connected));
  run(a.service->hangupCall());
}

TEST_F(ShareBetweenServices, AChangeWhileAnOfferIsOutWaitsForItsAnswer) {
  const std::string id = connectCall();
  ASSERT_FALSE(id.empty());
  // The call's own offer, the start's and the stop's, one after the other on Alice's side.
  a.offers.clear();
  std::vector<asio::awaitable<void>> changes;
  changes.push_back(a.service->toggleCallScreenShare(true, "test:1280x720"));
  changes.push_back(a.service->stopScreenShare(true, id));
  runTogether(std::move(changes));
  ASSERT_EQ(a.offers.size(), 2u);
  EXPECT_EQ(a.offers.back().find("b=AS"), std::string::npos);
  expectEachOfferAnsweredBeforeTheNext("Alice", "Bob");
  pumpFor(std::chrono::milliseconds(500));
  EXPECT_TRUE(status(a, CallStatus::connected)) << session(a)->errorMessage.value_or("");
  EXPECT_TRUE(status(b, CallStatus::connected)) << session(b)->errorMessage.value_or("");
  run(a.service->hangupCall());
}

}  // namespace
}  // namespace zt::app
