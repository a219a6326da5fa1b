// This side's screen share in a one-to-one call, as CallService drives it against a scripted
// media peer: toggling, the offers and their bandwidth lines, quality changes that restart the
// capture on the same source, and the failure texts.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "app/provider/call/call_service.h"
#include "app/provider/call/screen_capture_source.h"
#include "app/provider/locale/translations.h"
#include "tests/support/quiet_call_parts.h"

namespace zt::app {
namespace {

using common::ApiRoute;
using platform::json::Json;
namespace media = platform::media;

// Each media section ends with its connection line and there is no b= line, so a bandwidth line
// found in a sent offer was put there by the service, and an offer without one can be compared
// with this text as a whole.
constexpr const char* kOfferSdp =
    "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 97\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\n";

constexpr std::chrono::milliseconds kShortNegotiationWait{20};

// Stands for a capture by its name alone. SharePeer builds no pipeline and never calls
// makeElement(), so returning null there is enough.
struct NamedSource final : media::VideoSource {
  explicit NamedSource(std::string n) : name(std::move(n)) {}
  GstElement* makeElement() override { return nullptr; }
  std::string name;
};

// Keeps the linked video source; every offer is the same two-section description.
class SharePeer final : public media::MediaPeer {
 public:
  asio::awaitable<media::SessionDescription> createOffer() override {
    co_return media::SessionDescription{.type = "offer", .sdp = kOfferSdp};
  }
  asio::awaitable<media::SessionDescription> createAnswer() override {
    co_return media::SessionDescription{.type = "answer", .sdp = "v=0 answer"};
  }
  asio::awaitable<void> setRemoteDescription(media::SessionDescription) override { co_return; }
  asio::awaitable<void> addIceCandidate(media::IceCandidate) override { co_return; }
  void setAudioMuted(bool) override {}
  bool audioMuted() const override { return false; }
  // The cast gives null both for a cleared source and for a source of another type, and either is
  // logged as "none". The links list therefore reads as the history of what the peer was told to
  // send.
  void setVideoSource(std::shared_ptr<media::VideoSource> s) override {
    source = std::dynamic_pointer_cast<NamedSource>(s);
    links.push_back(source ? source->name : "none");
  }
  void setVideoFrameSink(media::VideoFrameSink) override {}
  // Appends and never clears, so a test that restarts the capture sees the encoding of the first
  // share followed by that of the restart.
  void setVideoEncoding(media::VideoEncoding e) override { encodings.push_back(e); }
  std::string connectionState() const override { return "connected"; }
  void close() override {}

  std::vector<media::VideoEncoding> encodings;
  std::shared_ptr<NamedSource> source;
  std::vector<std::string> links;
};

class CallScreenShareTest : public ::testing::Test {
 protected:
  // The call's parts report to the fixture; its media are the share peer, its capture names
  // each source it opens.
  struct Parts final : testing::QuietCallParts, CallMedia, ScreenCapture {
    // Keeps a plain reference to the fixture. The service is declared after the lists that these
    // parts write to, so it is destroyed before them.
    explicit Parts(CallScreenShareTest& test) : t(test) {
      time = 1'000'000;
      origin.alias = "Alice";
      origin.port = 51516;
    }
    asio::awaitable<void> deliver(CallSessionState, ApiRoute route, Json body) override {
      // The offer is recorded before the failure below is raised, so an undelivered offer still
      // shows up in the list. Other routes pass silently, which lets the invite succeed even while
      // failOffers is set.
      if (route == ApiRoute::callMediaOffer) t.offers.push_back(body.value("sdp", ""));
      if (t.failOffers && route == ApiRoute::callMediaOffer)
        throw std::runtime_error("The recipient is away");
      co_return;
    }
    asio::awaitable<std::shared_ptr<media::MediaPeer>> openPeer(media::MediaPeerEvents) override {
      // Repeated calls within one test share this peer, so its links and encodings run on from one
      // call to the next.
      co_return t.peer;
    }
    std::shared_ptr<media::VideoSource> open(std::optional<std::string> sourceId,
                                             ScreenShareQuality quality) override {
      // Joins source and quality into one string: no source id with the clear quality gives
      // "default@clear", and "window:7" with ultra gives "window:7@ultra".
      const std::string name =
          sourceId.value_or("default") + "@" + std::string(screenShareQualityName(quality));
      // Logged before the error is raised, so the list counts attempts to open a capture,
      // including failed ones.
      t.captures.push_back(name);
      if (!t.captureError.empty()) throw std::runtime_error(t.captureError);
      return std::make_shared<NamedSource>(name);
    }
    CallScreenShareTest& t;
  };

  CallScreenShareTest() { build(); }
  // No answer ever comes to an offer here: each next offer waits out the negotiation limit.
  void build(bool canCapture = true) {
    // Starts from the quiet parts and replaces what a share needs. A second call of build() drops
    // the service made by the constructor together with its state, so it has to come before
    // connect().
    CallServiceParts callParts = testing::QuietCallParts::partsOf(parts);
    callParts.media = parts;
    if (canCapture) callParts.screenCapture = parts;
    callParts.limits.negotiationWait = kShortNegotiationWait;
    service = std::make_unique<CallService>(std::move(callParts));
  }

  // Runs one operation to its end. The completion handler rethrows, so an exception that leaves
  // the service escapes io.run() and fails the test instead of being lost.
  void run(asio::awaitable<void> work) {
    asio::co_spawn(io, std::move(work), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    // A context that ran out of work stays stopped, and run() would then return at once without
    // doing anything. The restart makes repeated calls possible.
    io.restart();
    io.run();
  }
  // This device called Bob, Bob accepted; the first offer is not the share's.
  void connect() {
    common::Device bob;
    bob.ip = "10.0.0.2";
    bob.port = 51516;
    bob.alias = "Bob";
    run(service->startOutgoingCall(bob));
    run(service->receiveCallAnswer(session().sessionId, true, std::nullopt));
    // A failed ASSERT leaves this helper but not the test that called it, so the lines after
    // connect() would still run.
    ASSERT_EQ(session().status, CallStatus::connected);
    offers.clear();
  }
  // Returns a copy taken now, so call it again after each step. With no active session value()
  // throws.
  CallSessionState session() const { return service->state().activeSession.value(); }
  // Counts matches of a prefix. "b=AS:" finds a line of any bandwidth and "b=AS:7600" one value; a
  // count of one for both proves that no older line, such as 4500, was left beside the new one.
  static std::size_t bandwidthLines(const std::string& sdp, const std::string& line) {
    std::size_t n = 0;
    for (auto at = sdp.find(line); at != std::string::npos; at = sdp.find(line, at + 1)) ++n;
    return n;
  }

  asio::io_context io;
  std::shared_ptr<SharePeer> peer = std::make_shared<SharePeer>();
  std::vector<std::string> offers;
  std::vector<std::string> captures;
  std::string captureError;
  bool failOffers = false;
  std::shared_ptr<Parts> parts = std::make_shared<Parts>(*this);
  std::unique_ptr<CallService> service;
};

TEST_F(CallScreenShareTest, TogglingStartsWithTheDefaultSourceAndStopsWithAnOfferWithoutBandwidth) {
  connect();
  // Leaving out the first argument flips the current state, so this call starts the share and the
  // same call further down stops it.
  run(service->toggleCallScreenShare(std::nullopt, std::nullopt));
  EXPECT_EQ(captures, (std::vector<std::string>{"default@clear"}));
  EXPECT_TRUE(session().localScreenSharing);
  ASSERT_EQ(offers.size(), 1u);
  // One bandwidth line, right after the video section's connection line.
  EXPECT_NE(offers[0].find("m=video 9 UDP/TLS/RTP/SAVPF 97\r\nc=IN IP4 0.0.0.0\r\nb=AS:4500\r\n"),
            std::string::npos);
  EXPECT_EQ(bandwidthLines(offers[0], "b=AS:"), 1u);

  run(service->toggleCallScreenShare(std::nullopt, std::nullopt));
  EXPECT_FALSE(session().localScreenSharing);
  ASSERT_EQ(offers.size(), 2u);
  // Equality with the peer's own text shows that the stop offer goes out unchanged, without the b=
  // line of the share before it.
  EXPECT_EQ(offers[1], kOfferSdp);
  EXPECT_EQ(peer->links, (std::vector<std::string>{"default@clear", "none"}));
}

TEST_F(CallScreenShareTest, AQualityChangeWhileSharingRecapturesTheSameSourceWithOneOffer) {
  connect();
  run(service->toggleCallScreenShare(true, "window:7"));
  // Drops the offer that started the share, so the count below covers the quality change alone.
  offers.clear();
  run(service->setCallScreenShareQuality(ScreenShareQuality::ultra));
  EXPECT_EQ(captures, (std::vector<std::string>{"window:7@clear", "window:7@ultra"}));
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(bandwidthLines(offers[0], "b=AS:7600"), 1u);
  EXPECT_EQ(bandwidthLines(offers[0], "b=AS:"), 1u);
  EXPECT_TRUE(session().localScreenSharing);
  EXPECT_EQ(session().screenShareQuality, ScreenShareQuality::ultra);
  EXPECT_EQ(service->getLastScreenShareSourceId(session().sessionId), "window:7");
  // The offer states kilobits and the encoder bits per second: 7600 in the b= line goes with
  // 7'600'000 here, as 4500 does with 4'500'000.
  EXPECT_EQ(peer->encodings, (std::vector<media::VideoEncoding>{{4'500'000, 24}, {7'600'000, 24}}));

  // A start while a share runs leaves it as it is.
  run(service->toggleCallScreenShare(true, "screen:0"));
  // Still the two captures from before: "screen:0" was never opened, and the offer count has not
  // moved either.
  EXPECT_EQ(captures.size(), 2u);
  EXPECT_EQ(offers.size(), 1u);
  EXPECT_TRUE(session().localScreenSharing);
}

TEST_F(CallScreenShareTest, AQualityChosenWhileNotSharingIsOnlyStoredForTheNextShare) {
  connect();
  run(service->setCallScreenShareQuality(ScreenShareQuality::smooth));
  EXPECT_TRUE(offers.empty());
  EXPECT_TRUE(captures.empty());
  // The choice lives in the session, where the next start picks it up: the capture below opens as
  // "default@smooth" with 1'800'000 bits per second, written as 1800 in the offer.
  EXPECT_EQ(session().screenShareQuality, ScreenShareQuality::smooth);
  run(service->toggleCallScreenShare(true, std::nullopt));
  EXPECT_EQ(captures, (std::vector<std::string>{"default@smooth"}));
  EXPECT_EQ(bandwidthLines(offers.at(0), "b=AS:1800"), 1u);
  EXPECT_EQ(peer->encodings, (std::vector<media::VideoEncoding>{{1'800'000, 20}}));
}

TEST_F(CallScreenShareTest, FailuresAreKeptAsTheShareErrorAndTheCallGoesOn) {
  struct Case {
    const char* name;
    std::string captureError;
    bool failOffers;
    std::string expected;
  };
  // One case for each way to a text: a NotSupportedError is translated, another capture failure
  // becomes the general call text, and a delivery error is shown in its own words.
  const std::vector<Case> cases{
      {"notSupported", "NotSupportedError: no X server", false,
       "Current device does not support screen sharing."},
      {"otherCaptureFailure", "pipeline broke", false, "Call failed"},
      {"offerUndelivered", "", true, "The recipient is away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    captureError = c.captureError;
    // Connecting sends an offer of its own, so the failure is switched on after connect() and hits
    // the share's offer alone.
    failOffers = false;
    connect();
    failOffers = c.failOffers;
    run(service->toggleCallScreenShare(true, std::nullopt));
    EXPECT_FALSE(session().localScreenSharing);
    EXPECT_EQ(session().screenShareErrorMessage, c.expected);
    EXPECT_EQ(session().status, CallStatus::connected);
    // Choosing the quality already set keeps the error.
    run(service->setCallScreenShareQuality(ScreenShareQuality::clear));
    EXPECT_EQ(session().screenShareErrorMessage, c.expected);
    // Ends and clears the call so that the next case can start a new one on the same service.
    run(service->hangupCall());
    service->clearCallSession();
  }
}

TEST_F(CallScreenShareTest, WithoutCaptureInTheBuildThePluginTextIsShown) {
  // The constructor has already built a service that can capture; this one replaces it before a
  // call exists.
  build(/*canCapture=*/false);
  connect();
  run(service->toggleCallScreenShare(true, std::nullopt));
  EXPECT_EQ(session().screenShareErrorMessage,
            "Screen sharing plugin is not available on this platform build.");
  // The missing capture is noticed before an offer is made, so the peer hears nothing of the
  // attempt.
  EXPECT_TRUE(offers.empty());
}

TEST_F(CallScreenShareTest, OutsideAConnectedCallNothingHappens) {
  EXPECT_FALSE(service->hasRemoteScreenShare("nope"));
  EXPECT_EQ(service->getLastScreenShareSourceId("nope"), std::nullopt);
  run(service->toggleCallScreenShare(true, std::nullopt));
  EXPECT_TRUE(captures.empty());
  connect();
  // Taken while the call is connected, because the stop below names the session that has ended by
  // then.
  const std::string id = session().sessionId;
  run(service->toggleCallScreenShare(true, std::nullopt));
  run(service->hangupCall());
  offers.clear();
  // A stop with renegotiation after the call ended sends nothing.
  run(service->stopScreenShare(true, id));
  run(service->toggleCallScreenShare(false, std::nullopt));
  EXPECT_TRUE(offers.empty());
}

}  // namespace
}  // namespace zt::app
