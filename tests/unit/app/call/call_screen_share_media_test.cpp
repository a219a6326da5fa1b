// A screen share between two call services with real media on loopback: the sharer's test
// source reaches the peer at its size, a quality change sends one offer with the new
// bandwidth, a stop clears the peer's flag, and the call stays connected throughout. Offers
// that cross (both sides start at once) and changes that overlap on one side are sorted out
// without ending the call.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>

#include "app/model/call/call_dtos.h"
#include "app/provider/call/call_service.h"
#include "app/provider/call/screen_capture_source.h"
#include "app/provider/locale/translations.h"
#include "common/util/logger.h"
#include "platform/capture/capture_provider.h"
#include "platform/media/audio_io.h"

namespace zt::app {
namespace {

using common::ApiRoute;
using platform::json::Json;
namespace media = platform::media;
using Clock = std::chrono::steady_clock;

const Translations& mediaShareTexts() {
  static const Translations table(AppLocale::en);
  return table;
}

struct FrameCount {
  std::atomic<int> frames{0};
  std::atomic<int> ofSize{0};  // frames of 1280x720
  std::atomic<Clock::rep> firstAt{0};
  std::atomic<Clock::rep> lastAt{0};
};

class ShareBetweenServices : public ::testing::Test {
 protected:
  struct Side {
    std::unique_ptr<CallService> service;
    std::vector<std::string> offers;
    std::string name;
  };

  ShareBetweenServices() {
    common::initLogger(common::LogLevel::warning);
    capture = std::make_shared<const platform::capture::CaptureProvider>(
        platform::capture::CaptureProviderOptions{.listX11 = false, .testSources = {{1280, 720}}});
    a.name = "Alice";
    b.name = "Bob";
    a.service = std::make_unique<CallService>(deps(a, b, "Alice"));
    b.service = std::make_unique<CallService>(deps(b, a, "Bob"));
  }
  ~ShareBetweenServices() override {
    a.service.reset();
    b.service.reset();
    io.run_for(std::chrono::milliseconds(200));
  }

  CallServiceDeps deps(Side& self, Side& other, std::string alias) {
    CallServiceDeps d;
    d.deliver = [this, &self, &other](CallSessionState, ApiRoute route,
                                      Json body) -> asio::awaitable<void> {
      if (route == ApiRoute::callMediaOffer) self.offers.push_back(body.value("sdp", ""));
      if (route == ApiRoute::callMediaOffer || route == ApiRoute::callMediaAnswer)
        trace.push_back(self.name + (route == ApiRoute::callMediaOffer ? " offer" : " answer"));
      // Each message is handled on its own, as a server would.
      asio::co_spawn(io, handle(other, route, std::move(body)), asio::detached);
      co_return;
    };
    d.spawn = [this](asio::awaitable<void> work) {
      asio::co_spawn(io, std::move(work), asio::detached);
    };
    d.now = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    d.translations = []() -> const Translations& { return mediaShareTexts(); };
    d.originDevice = [alias] {
      common::Device me;
      me.alias = alias;
      me.fingerprint = alias;
      me.port = 1;
      return me;
    };
    d.openMedia =
        [this](
            media::MediaPeerEvents events) -> asio::awaitable<std::shared_ptr<media::MediaPeer>> {
      media::MediaPeerOptions options;
      options.loopbackIce = true;
      auto opening = media::createMediaPeer(
          io.get_executor(), media::AudioIO::tone(440, std::make_shared<media::ToneAnalyser>()),
          std::move(events), options);
      co_return co_await std::move(opening);
    };
    d.openScreenCapture = [this](std::optional<std::string> sourceId, ScreenShareQuality q) {
      return openScreenCapture(capture, sourceId, q);
    };
    return d;
  }

  asio::awaitable<void> handle(Side& to, ApiRoute route, Json body) {
    CallService& s = *to.service;
    switch (route) {
      case ApiRoute::callInvite: {
        const CallInviteDto dto = callInviteDtoFromJson(body);
        s.receiveIncomingCall(IncomingCall{.sessionId = dto.sessionId,
                                           .callerAlias = dto.callerAlias,
                                           .callerFingerprint = dto.callerFingerprint,
                                           .ip = "127.0.0.1",
                                           .port = 1});
        break;
      }
      case ApiRoute::callAnswer: {
        const CallAnswerDto dto = callAnswerDtoFromJson(body);
        co_await s.receiveCallAnswer(dto.sessionId, dto.accepted, dto.reason);
        break;
      }
      case ApiRoute::callMediaOffer:
        co_await s.receiveCallMediaOffer(callMediaDescriptionDtoFromJson(body, "offer"));
        break;
      case ApiRoute::callMediaAnswer:
        co_await s.receiveCallMediaAnswer(callMediaDescriptionDtoFromJson(body, "answer"));
        break;
      case ApiRoute::callMediaCandidate:
        co_await s.receiveCallMediaCandidate(callMediaCandidateDtoFromJson(body));
        break;
      case ApiRoute::callHangup: {
        const CallHangupDto dto = callHangupDtoFromJson(body);
        s.receiveRemoteHangup(dto.sessionId, dto.reason);
        break;
      }
      default:
        break;
    }
  }

  template <typename Done>
  bool pumpUntil(Done done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (done()) return true;
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    return done();
  }
  void pumpFor(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    pumpUntil([&] { return Clock::now() >= until; }, span + std::chrono::milliseconds(100));
  }
  void run(asio::awaitable<void> work) {
    bool finished = false;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
      finished = true;
      if (e) std::rethrow_exception(e);
    });
    ASSERT_TRUE(pumpUntil([&] { return finished; }, std::chrono::seconds(20)));
  }
  // Alice calls Bob and Bob accepts; the media may still be negotiating.
  std::string connectCall() {
    common::Device bob;
    bob.ip = "127.0.0.1";
    bob.port = 1;
    bob.alias = "Bob";
    bob.fingerprint = "Bob";
    run(a.service->startOutgoingCall(bob));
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
  static std::optional<CallSessionState> session(Side& side) {
    return side.service->state().activeSession;
  }
  static bool status(Side& side, CallStatus wanted) {
    auto s = session(side);
    return s && s->status == wanted;
  }

  asio::io_context io;
  std::shared_ptr<const platform::capture::CaptureProvider> capture;
  Side a;
  Side b;
  std::vector<std::string> trace;  // "<name> offer" / "<name> answer" as delivered
};

TEST_F(ShareBetweenServices, TheSharedTestSourceReachesThePeerAndEveryChangeIsOneOffer) {
  common::Device bob;
  bob.ip = "127.0.0.1";
  bob.port = 1;
  bob.alias = "Bob";
  bob.fingerprint = "Bob";
  run(a.service->startOutgoingCall(bob));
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
