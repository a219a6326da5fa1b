// The call's media as CallService drives them, against a scripted media peer: who opens them
// when, the offer/answer and candidate exchange over the call routes, mute, a dead connection,
// failures that fail the call and release the media, and the group-call exclusion.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "app/model/call/call_dtos.h"
#include "app/provider/call/call_activity.h"
#include "app/provider/call/call_service.h"
#include "app/provider/locale/translations.h"
#include "tests/support/quiet_call_parts.h"

namespace zt::app {
namespace {

using common::ApiRoute;
using platform::json::Json;
namespace media = platform::media;

// The table is a function-local static, so it is built on first use and the returned reference
// stays valid for the whole run. The failure test reads its expected text here instead of
// repeating the wording.
const Translations& englishTexts() {
  static const Translations table(AppLocale::en);
  return table;
}

// Records what the service asks of it, in order; fails the step it is told to.
class ScriptedPeer final : public media::MediaPeer {
 public:
  // The peer keeps a reference to the fixture's log, not a copy, so its steps land between the
  // "open" and "send ..." entries of Parts and one vector shows the order across both.
  explicit ScriptedPeer(std::vector<std::string>& log) : _log(log) {}

  asio::awaitable<media::SessionDescription> createOffer() override {
    step("offer");
    co_return media::SessionDescription{.type = "offer", .sdp = "v=0 offer"};
  }
  asio::awaitable<media::SessionDescription> createAnswer() override {
    step("answer");
    co_return media::SessionDescription{.type = "answer", .sdp = "v=0 answer"};
  }
  asio::awaitable<void> setRemoteDescription(media::SessionDescription d) override {
    // The description's type goes into the entry, so the log tells "remote offer" from "remote
    // answer".
    step("remote " + d.type);
    co_return;
  }
  asio::awaitable<void> addIceCandidate(media::IceCandidate c) override {
    step("candidate " + c.candidate);
    co_return;
  }
  // This writes to the log directly rather than through step(), so failStep cannot make muting
  // fail; close() does the same.
  void setAudioMuted(bool muted) override {
    _muted = muted;
    _log.push_back(muted ? "mute" : "unmute");
  }
  bool audioMuted() const override { return _muted; }
  void setVideoSource(std::shared_ptr<media::VideoSource>) override {}
  void setVideoFrameSink(media::VideoFrameSink) override {}
  std::string connectionState() const override { return "connected"; }
  void close() override {
    closed = true;
    _log.push_back("close");
  }

  // Names the step to fail by its beginning: "remote" matches "remote answer", "candidate" matches
  // "candidate c". Empty means no step fails.
  std::string failStep;
  bool closed = false;

 private:
  // The entry is logged before the throw, so a failed step still shows in the log. The check for
  // an empty failStep is needed because rfind("", 0) returns 0 for any name and would fail every
  // step.
  void step(const std::string& name) {
    _log.push_back(name);
    if (!failStep.empty() && name.rfind(failStep, 0) == 0) {
      throw std::runtime_error("webrtc said no to " + name);
    }
  }
  std::vector<std::string>& _log;
  bool _muted = false;
};

// Runs a CallService without threads or network. Parts passes whatever the service asks for to the
// fixture's fields, which tests read as records or set beforehand as switches. Coroutines run to
// completion inside run(), and background work waits in spawned until runSpawned().
class CallMediaTest : public ::testing::Test {
 protected:
  // The call's parts report to the fixture; its media are a scripted peer.
  struct Parts final : testing::QuietCallParts, CallMedia {
    explicit Parts(CallMediaTest& test) : t(test) {
      origin.alias = "Alice";
      origin.port = 51516;
    }
    // Time moves only when a test changes clock, which makes call durations exact.
    std::int64_t now() override { return t.clock; }
    // The coroutine is stored and not started, so a test can count the background work before
    // letting it run.
    void spawn(asio::awaitable<void> work) override { t.spawned.push_back(std::move(work)); }
    void addSummary(CallSummary s) override { t.summaries.push_back(s.text); }
    // The message is recorded in log and sent before failRoute is checked. A failed delivery
    // therefore counts as sent, and an empty sent proves that no delivery was even tried.
    asio::awaitable<void> deliver(CallSessionState, ApiRoute route, Json body) override {
      t.log.push_back("send " + std::string(common::apiRouteName(route)));
      t.sent.push_back({route, body});
      if (t.failRoute && *t.failRoute == route) throw std::runtime_error("The recipient is away");
      co_return;
    }
    // With failOpen the throw comes before events and peer are assigned, so both keep their
    // earlier values. Otherwise the callbacks are kept for the test to fire by hand, and failStep
    // is copied into the new peer, so it has to be set before the call opens its media.
    asio::awaitable<std::shared_ptr<media::MediaPeer>> openPeer(media::MediaPeerEvents e) override {
      t.log.push_back("open");
      if (t.failOpen) throw std::runtime_error("no microphone");
      t.events = std::move(e);
      t.peer = std::make_shared<ScriptedPeer>(t.log);
      t.peer->failStep = t.failStep;
      co_return t.peer;
    }
    CallMediaTest& t;
  };

  CallMediaTest() {
    // One Parts object serves both as the general parts and as the media, while activity is shared
    // with the test so that it can play the group call's side.
    auto parts = std::make_shared<Parts>(*this);
    CallServiceParts callParts = testing::QuietCallParts::partsOf(parts);
    callParts.media = parts;
    callParts.activity = activity;
    service = std::make_unique<CallService>(std::move(callParts));
  }

  // An exception that escapes the coroutine is rethrown by the completion handler and leaves
  // through io.run(), so it fails the test. A call failure the service handles itself returns
  // normally and shows in the session.
  void run(asio::awaitable<void> work) {
    asio::co_spawn(io, std::move(work), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    // io.run() leaves the context stopped once it is out of work; without the restart the next
    // run() would return at once and execute nothing.
    io.restart();
    io.run();
  }
  void runSpawned() {
    // The list is moved out first because running work may spawn more, and a push_back into the
    // vector being iterated would invalidate the loop. New work waits for the next runSpawned().
    auto works = std::move(spawned);
    spawned.clear();
    for (auto& w : works) run(std::move(w));
  }
  static common::Device bob() {
    common::Device device;
    device.ip = "10.0.0.2";
    device.port = 51516;
    device.alias = "Bob";
    device.fingerprint = "BOB";
    return device;
  }
  // value() throws when no session is held, so tests that expect none look at activeSession
  // directly.
  CallSessionState session() const { return service->state().activeSession.value(); }
  std::string id() const { return session().sessionId; }
  void ring() {
    service->receiveIncomingCall(
        IncomingCall{.sessionId = "in-1", .callerAlias = "Bob", .ip = "10.0.0.2", .port = 51516});
  }
  // This device called Bob and Bob accepted.
  void callAccepted() {
    // The outgoing call must finish starting before the next line, because id() reads the session
    // id from the service's state.
    run(service->startOutgoingCall(bob()));
    run(service->receiveCallAnswer(id(), true, std::nullopt));
  }
  CallMediaCandidateDto candidate(const std::string& text, int line = 0) const {
    return CallMediaCandidateDto{
        .sessionId = id(), .candidate = text, .sdpMid = "0", .sdpMLineIndex = line};
  }
  std::vector<std::string> logSince(std::size_t from) const {
    return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
  }

  struct Sent {
    ApiRoute route;
    Json body;
  };
  asio::io_context io;
  std::vector<std::string> log;
  std::vector<Sent> sent;
  std::vector<std::string> summaries;
  std::vector<asio::awaitable<void>> spawned;
  std::int64_t clock = 1'000'000;
  std::optional<ApiRoute> failRoute;
  bool failOpen = false;
  std::string failStep;
  std::shared_ptr<CallActivity> activity = std::make_shared<CallActivity>();
  media::MediaPeerEvents events;
  std::shared_ptr<ScriptedPeer> peer;
  // Declared last and so destroyed first: the service's parts hold a reference to this fixture,
  // and the fields above must outlive it.
  std::unique_ptr<CallService> service;
};

TEST_F(CallMediaTest, TheCallerOpensItsMediaOnTheAcceptanceAndOffers) {
  run(service->startOutgoingCall(bob()));
  EXPECT_EQ(peer, nullptr) << "media opened while ringing";
  // Leaves out whatever was logged while ringing, so the next check covers the acceptance alone.
  const std::size_t mark = log.size();
  run(service->receiveCallAnswer(id(), true, std::nullopt));
  // The microphone state is applied right after opening and before the offer is made; "unmute" is
  // the unmuted session's flag being passed on.
  EXPECT_EQ(logSince(mark),
            (std::vector<std::string>{"open", "unmute", "offer", "send callMediaOffer"}));
  EXPECT_EQ(sent.back().body.dump(),
            R"({"sessionId":")" + id() + R"(","sdp":"v=0 offer","type":"offer"})");
  EXPECT_EQ(session().status, CallStatus::connected);

  // Candidates of the answer wait for it and follow it in arrival order.
  run(service->receiveCallMediaCandidate(candidate("c1")));
  run(service->receiveCallMediaCandidate(candidate("c2", 1)));
  // The log still ends with the offer, so c1 and c2 are held back: the remote description they
  // belong to has not been set.
  EXPECT_EQ(log.back(), "send callMediaOffer");
  run(service->receiveCallMediaAnswer({.sessionId = id(), .sdp = "v=0 answer", .type = "answer"}));
  run(service->receiveCallMediaCandidate(candidate("c3")));
  // Skips the four entries checked above. c1 and c2 are released by the answer, while c3 arrives
  // after it and goes straight to the peer.
  EXPECT_EQ(logSince(mark + 4), (std::vector<std::string>{"remote answer", "candidate c1",
                                                          "candidate c2", "candidate c3"}));

  // Local candidates go out each on its own; an empty one is not sent.
  events.onIceCandidate(media::IceCandidate{.candidate = "", .sdpMLineIndex = 0});
  events.onIceCandidate(media::IceCandidate{
      .candidate = "candidate:1 1 UDP 1 10.0.0.1 4 typ host", .sdpMid = "1", .sdpMLineIndex = 1});
  // Two candidates were reported and one piece of work was spawned, so the empty one was dropped
  // before delivery.
  ASSERT_EQ(spawned.size(), 1u);
  runSpawned();
  EXPECT_EQ(sent.back().route, ApiRoute::callMediaCandidate);
  // The fallbacks -1 and "" differ from the expected values, so a missing key fails the check too.
  EXPECT_EQ(sent.back().body.value("sdpMLineIndex", -1), 1);
  EXPECT_EQ(sent.back().body.value("sdpMid", ""), "1");

  run(service->hangupCall());
  EXPECT_TRUE(peer->closed);
  EXPECT_EQ(session().status, CallStatus::ended);
}

TEST_F(CallMediaTest, TheCalleeOpensItsMediaBeforeAcceptingAndAnswersTheOffer) {
  ring();
  // An offer for a call nobody accepted opens nothing.
  run(service->receiveCallMediaOffer({.sessionId = "in-1", .sdp = "v=0", .type = "offer"}));
  EXPECT_TRUE(log.empty());

  run(service->acceptIncomingCall());
  // "open" comes before "send callAnswer": the caller hears of the acceptance once the microphone
  // is known to work.
  EXPECT_EQ(log, (std::vector<std::string>{"open", "unmute", "send callAnswer"}));
  EXPECT_EQ(session().status, CallStatus::connected);

  const std::size_t mark = log.size();
  run(service->receiveCallMediaCandidate(candidate("early")));
  // Messages of another session change nothing.
  run(service->receiveCallMediaOffer({.sessionId = "other", .sdp = "v=0", .type = "offer"}));
  run(service->receiveCallMediaCandidate({.sessionId = "other", .candidate = "x"}));
  EXPECT_EQ(log.size(), mark);

  run(service->receiveCallMediaOffer({.sessionId = "in-1", .sdp = "v=0 offer", .type = "offer"}));
  // The early candidate is applied between the remote offer and the local answer, as soon as there
  // is a remote description to add it to.
  EXPECT_EQ(logSince(mark), (std::vector<std::string>{"remote offer", "candidate early", "answer",
                                                      "send callMediaAnswer"}));
  EXPECT_EQ(session().status, CallStatus::connected);
}

TEST_F(CallMediaTest, MediaFailuresFailTheCallAndReleaseTheMedia) {
  const std::string callFailed(englishTexts().chatCall.shortMessages.callFailed());
  // Callee side: the media cannot be opened, or the acceptance cannot be delivered.
  failOpen = true;
  ring();
  run(service->acceptIncomingCall());
  EXPECT_EQ(session().status, CallStatus::failed);
  EXPECT_EQ(session().errorMessage, callFailed);
  EXPECT_EQ(service->mediaPeer("in-1"), nullptr);
  // deliver() records before it can throw, so this shows that no acceptance was attempted.
  EXPECT_TRUE(sent.empty()) << "accepted without media";

  failOpen = false;
  // Now the media opens and the acceptance fails afterwards, so there is an open peer that has to
  // be closed.
  failRoute = ApiRoute::callAnswer;
  service->clearCallSession();
  ring();
  run(service->acceptIncomingCall());
  EXPECT_EQ(session().errorMessage, "The recipient is away");
  EXPECT_TRUE(peer->closed);

  // Caller side: each media step that fails.
  failRoute.reset();
  // A failing media step shows the general text, not the peer's own "webrtc said no to ..."
  // message, whereas a failed delivery shows the text of its exception.
  const struct {
    const char* step;
    std::optional<ApiRoute> route;
    std::string expected;
  } cases[] = {{"offer", std::nullopt, callFailed},
               {"", ApiRoute::callMediaOffer, "The recipient is away"},
               {"remote", std::nullopt, callFailed},
               {"candidate", std::nullopt, callFailed}};
  for (const auto& c : cases) {
    service->clearCallSession();
    // Both switches are set before callAccepted(), since the peer takes its failStep when it is
    // opened.
    failStep = c.step;
    failRoute = c.route;
    callAccepted();
    // The "offer" and callMediaOffer cases have already failed during the acceptance. "remote" and
    // "candidate" need the answer, and then a candidate, to reach their failing step.
    if (session().status == CallStatus::connected) {
      run(service->receiveCallMediaAnswer({.sessionId = id(), .sdp = "v=0", .type = "answer"}));
      run(service->receiveCallMediaCandidate(candidate("c")));
    }
    EXPECT_EQ(session().status, CallStatus::failed) << c.step;
    EXPECT_EQ(session().errorMessage, c.expected) << c.step;
    EXPECT_TRUE(peer->closed) << c.step;
    EXPECT_EQ(service->mediaPeer(id()), nullptr) << c.step;
  }
}

TEST_F(CallMediaTest, ADeadConnectionEndsTheCallWithATextAndTellsThePeer) {
  for (const char* state : {"failed", "closed"}) {
    service->clearCallSession();
    callAccepted();
    // 3,000 ms after the connection, which the summary below shows as 00:03. The clock keeps
    // running into the second round, but that call connects at the later time and also lasts three
    // seconds.
    clock += 3'000;
    events.onConnectionState("connecting");
    events.onConnectionState("disconnected");  // may come back
    EXPECT_EQ(session().status, CallStatus::connected);
    events.onConnectionState(state);
    EXPECT_EQ(session().status, CallStatus::failed) << state;
    EXPECT_EQ(session().errorMessage, kCallConnectionLost) << state;
    EXPECT_TRUE(peer->closed);
    // The hangup message is background work, so it reaches sent only after this.
    runSpawned();
    EXPECT_EQ(sent.back().route, ApiRoute::callHangup);
    EXPECT_EQ(summaries.back(), "Audio call · 00:03");
    // A late report of the same changes nothing more.
    const std::size_t summaryCount = summaries.size();
    // The call has already failed, so the repeated report must not add a second summary.
    events.onConnectionState(state);
    EXPECT_EQ(summaries.size(), summaryCount);
  }
}

TEST_F(CallMediaTest, MuteSwitchesOnlyTheLocalMicrophone) {
  run(service->startOutgoingCall(bob()));
  service->toggleCallMute();  // while ringing: the flag alone
  EXPECT_TRUE(session().localAudioMuted);
  const std::size_t sentBefore = sent.size();
  run(service->receiveCallAnswer(id(), true, std::nullopt));
  // The flag set while ringing had no peer to act on, so it is applied when the media opens.
  EXPECT_TRUE(peer->audioMuted()) << "the media opened unmuted";
  EXPECT_TRUE(session().localAudioMuted);
  service->toggleCallMute();
  EXPECT_FALSE(peer->audioMuted());
  EXPECT_FALSE(session().localAudioMuted);
  // The count was taken before the acceptance. One more message means that neither the opening nor
  // the later unmute told the other side anything.
  EXPECT_EQ(sent.size(), sentBefore + 1) << "only the offer went out";
}

TEST_F(CallMediaTest, TheRemoteVideoTrackDrivesTheScreenShareFlag) {
  callAccepted();
  events.onRemoteTrack({.id = "a", .kind = media::MediaKind::audio});
  EXPECT_FALSE(session().remoteScreenSharing);
  events.onRemoteTrack({.id = "v", .kind = media::MediaKind::video});
  EXPECT_TRUE(session().remoteScreenSharing);
  // Removing the audio track leaves the flag set, because it follows the video track alone.
  events.onRemoteTrackRemoved({.id = "a", .kind = media::MediaKind::audio});
  EXPECT_TRUE(session().remoteScreenSharing);
  events.onRemoteTrackRemoved({.id = "v", .kind = media::MediaKind::video});
  EXPECT_FALSE(session().remoteScreenSharing);
}

TEST_F(CallMediaTest, AGroupCallAndAOneToOneCallExcludeEachOther) {
  activity->setInGroupCall(true);
  run(service->startOutgoingCall(bob()));
  EXPECT_FALSE(service->state().activeSession);
  // The refused call sends no invite, so the other device does not ring.
  EXPECT_TRUE(sent.empty());
  ring();
  EXPECT_FALSE(service->state().activeSession);
  EXPECT_TRUE(service->inGroupCallNow());

  activity->setInGroupCall(false);
  ring();
  EXPECT_TRUE(service->isBusy()) << "a ringing call keeps a group call out";
  EXPECT_TRUE(activity->oneToOneBusy());
  // The group call begins while the one-to-one call is still ringing. Clearing that call frees its
  // own side, but the group flag remains and refuses the next ring.
  activity->setInGroupCall(true);
  service->clearCallSession();
  EXPECT_FALSE(service->isBusy());
  EXPECT_FALSE(activity->oneToOneBusy());
  ring();
  EXPECT_FALSE(service->state().activeSession) << "a group call that began later holds";
}

}  // namespace
}  // namespace zt::app
