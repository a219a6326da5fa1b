// Two call services joined in one process: each message one sends is handled by the other as
// its server would, on one io_context that the caller pumps; media are real, with loopback ICE, a
// 440 Hz tone for the microphone and a 1280x720 test source for screen capture.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/call/call_dtos.h"
#include "app/provider/call/call_service.h"
#include "app/provider/call/screen_capture_source.h"
#include "app/provider/locale/translations.h"
#include "common/util/logger.h"
#include "platform/capture/capture_provider.h"
#include "platform/json/mapper.h"
#include "platform/media/audio_io.h"
#include "tests/support/quiet_call_parts.h"

namespace zt::app::testing {

// Each side's Parts refers back to the rig, its own Side and the opposite one, so the services
// must not outlive the rig. A message goes from deliver on one side to handle on the other as a
// coroutine spawned on `io`, and nothing there moves until pumpUntil, pumpFor or finish runs that
// context.
class CallPairRig {
 public:
  using Clock = std::chrono::steady_clock;
  using ApiRoute = common::ApiRoute;
  using Json = platform::json::Json;

  struct Side {
    std::unique_ptr<CallService> service;
    // SDP texts of the offers this side sent, in sending order; an offer without "sdp" adds an
    // empty string.
    std::vector<std::string> offers;
    std::string name;
  };

  explicit CallPairRig(common::LogLevel level = common::LogLevel::warning) {
    common::initLogger(level);
    capture = std::make_shared<const platform::capture::CaptureProvider>(
        platform::capture::CaptureProviderOptions{.listX11 = false, .testSources = {{1280, 720}}});
    a.name = "Alice";
    b.name = "Bob";
    a.service = std::make_unique<CallService>(parts(a, b, "Alice"));
    b.service = std::make_unique<CallService>(parts(b, a, "Bob"));
  }
  virtual ~CallPairRig() {
    a.service.reset();
    b.service.reset();
    io.run_for(std::chrono::milliseconds(200));
  }

  // One side's parts: its messages go to the other side, its media and capture are real.
  struct Parts final : QuietCallParts, CallMedia {
    // Setting `loop` makes the inherited spawn start work on the rig's context instead of keeping
    // it in `spawned`. The alias doubles as the fingerprint; port 1 is a filler, since messages
    // travel through handle and not a socket.
    Parts(CallPairRig& r, Side& s, Side& o, std::string alias) : rig(r), self(s), other(o) {
      loop = rig.io.get_executor();
      origin.alias = alias;
      origin.fingerprint = alias;
      origin.port = 1;
    }
    // Real time in place of the fixed `time`. startTimer stays the inherited one, so a timer the
    // service asks for never fires.
    std::int64_t now() override {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    }
    // Returns once the handling is spawned, so the sender does not wait for the other side, and an
    // exception from handle is dropped by `detached`. Recording comes first: an offer from a that
    // b answers leaves "Alice offer", "Bob answer" in `trace`.
    asio::awaitable<void> deliver(CallSessionState, ApiRoute route, Json body) override {
      if (route == ApiRoute::callMediaOffer) self.offers.push_back(body.value("sdp", ""));
      if (route == ApiRoute::callMediaOffer || route == ApiRoute::callMediaAnswer)
        rig.trace.push_back(self.name + (route == ApiRoute::callMediaOffer ? " offer" : " answer"));
      // Each message is handled on its own, as a server would.
      asio::co_spawn(rig.io, rig.handle(other, route, std::move(body)), asio::detached);
      co_return;
    }
    asio::awaitable<std::shared_ptr<platform::media::MediaPeer>> openPeer(
        platform::media::MediaPeerEvents events) override {
      platform::media::MediaPeerOptions options;
      options.loopbackIce = true;
      // Named first and awaited afterwards, for the compiler reason given in handle: the
      // temporaries among the arguments are gone before the co_await.
      auto opening = platform::media::createMediaPeer(
          rig.io.get_executor(),
          platform::media::AudioIO::tone(440, std::make_shared<platform::media::ToneAnalyser>()),
          std::move(events), options);
      co_return co_await std::move(opening);
    }
    CallPairRig& rig;
    Side& self;
    Side& other;
  };

  CallServiceParts parts(Side& self, Side& other, std::string alias) {
    // One object serves as clock, host, messenger and media; the screen capture is made per side
    // over the shared `capture`.
    auto made = std::make_shared<Parts>(*this, self, other, std::move(alias));
    CallServiceParts p = QuietCallParts::partsOf(made);
    p.media = made;
    p.screenCapture =
        std::make_shared<ProviderScreenCapture>(capture, ProviderScreenCapture::Numbers::oneToOne);
    return p;
  }

  asio::awaitable<void> handle(Side& to, ApiRoute route, Json body) {
    CallService& s = *to.service;
    switch (route) {
      case ApiRoute::callInvite: {
        const CallInviteDto dto = platform::json::fromJson<CallInviteDto>(body);
        s.receiveIncomingCall(IncomingCall{.sessionId = dto.sessionId,
                                           .callerAlias = dto.callerAlias,
                                           .callerFingerprint = dto.callerFingerprint,
                                           .ip = "127.0.0.1",
                                           .port = 1});
        break;
      }
      case ApiRoute::callAnswer: {
        const CallAnswerDto dto = platform::json::fromJson<CallAnswerDto>(body);
        co_await s.receiveCallAnswer(dto.sessionId, dto.accepted, dto.reason);
        break;
      }
      // Read before the co_await: GCC 12 frees a temporary inside a co_await expression twice.
      case ApiRoute::callMediaOffer: {
        CallMediaDescriptionDto offer =
            platform::json::fromJson(body, CallMediaDescriptionDto{.type = "offer"});
        co_await s.receiveCallMediaOffer(std::move(offer));
        break;
      }
      case ApiRoute::callMediaAnswer: {
        CallMediaDescriptionDto answer =
            platform::json::fromJson(body, CallMediaDescriptionDto{.type = "answer"});
        co_await s.receiveCallMediaAnswer(std::move(answer));
        break;
      }
      case ApiRoute::callMediaCandidate:
        co_await s.receiveCallMediaCandidate(platform::json::fromJson<CallMediaCandidateDto>(body));
        break;
      case ApiRoute::callHangup: {
        const CallHangupDto dto = platform::json::fromJson<CallHangupDto>(body);
        s.receiveRemoteHangup(dto.sessionId, dto.reason);
        break;
      }
      default:
        break;
    }
  }

  // Checks done() before each slice of about 20 ms and once more after the limit, so the last
  // slice counts. With work pending, a limit of 50 ms starts slices near 0, 20 and 40 ms and ends
  // near 60; a limit of 0 only checks once.
  template <typename Done>
  bool pumpUntil(Done done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (done()) return true;
      // run_for leaves the context stopped when it runs out of work, and a stopped context returns
      // at once; without the restart, work posted later would not run.
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    return done();
  }
  void pumpFor(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    // The predicate ends the wait, not the limit: for a span of 200 ms it holds from 200 ms on,
    // before the limit of 300.
    pumpUntil([&] { return Clock::now() >= until; }, span + std::chrono::milliseconds(100));
  }
  // Runs `work` to its end; false when it did not end within 20 s.
  bool finish(asio::awaitable<void> work) {
    bool finished = false;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
      finished = true;
      // Thrown inside a completion handler, so it passes out through run_for and pumpUntil to the
      // caller of finish, which gets the exception instead of a bool.
      if (e) std::rethrow_exception(e);
    });
    return pumpUntil([&] { return finished; }, std::chrono::seconds(20));
  }
  static std::optional<CallSessionState> session(Side& side) {
    return side.service->state().activeSession;
  }
  // False without an active session, whatever status is wanted.
  static bool status(Side& side, CallStatus wanted) {
    auto s = session(side);
    return s && s->status == wanted;
  }
  static common::Device bobDevice() {
    common::Device bob;
    bob.ip = "127.0.0.1";
    bob.port = 1;
    bob.alias = "Bob";
    bob.fingerprint = "Bob";
    return bob;
  }

  // Declared before the sides so that it is destroyed after them: their parts and media peers use
  // its executor.
  asio::io_context io;
  std::shared_ptr<const platform::capture::CaptureProvider> capture;
  Side a;
  Side b;
  std::vector<std::string> trace;  // "<name> offer" / "<name> answer" as delivered
};

}  // namespace zt::app::testing
