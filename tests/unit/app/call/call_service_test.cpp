/*
 * Drives CallService through one-to-one calls as caller and as callee, and checks the helpers that
 * turn reasons, durations and call ends into text. The service sees its surroundings through
 * Parts, which passes requests on to the fixture: sent, timers, notices and summaries record them,
 * while clock, servedPort, unreachable, deliveryDelay and failDelivery steer the outcome. Timers
 * fire when a test calls fire(), and work handed to spawn waits until runSpawned(). Most tests
 * finish one operation with run() before the next; those about overlapping operations put two on
 * the same io_context and run it once.
 */
#include "app/provider/call/call_service.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <stdexcept>

#include "app/model/call/call_dtos.h"
#include "app/provider/call/call_texts.h"
#include "app/provider/locale/translations.h"
#include "platform/json/mapper.h"
#include "tests/support/quiet_call_parts.h"

namespace zt::app {
namespace {

using common::ApiRoute;
using platform::json::Json;

// Built on first use and kept until the process ends, so the reference can be handed around
// freely.
const Translations& english() {
  static const Translations table(AppLocale::en);
  return table;
}

// A missing or empty reason reads as a plain refusal. Known refusal phrases match whatever their
// case and outer spaces, "busy" matches anywhere in the text, and other words are shown as they
// came.
TEST(CallTextsTest, RefusalReasonsReadAsTheUserSeesThem) {
  const std::string busy(english().sendPage.busy());
  const struct {
    std::optional<std::string> reason;
    std::string expected;
  } cases[] = {{std::nullopt, "Call declined"},
               {"", "Call declined"},
               {"  DECLINED ", "Call declined"},
               {"Declined by callee.", "Call declined"},
               {"declined by remote peer.", "Call declined"},
               {"Device is BUSY now", busy},
               {"not now", "not now"}};
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeDeclineReason(c.reason, english()), c.expected) << c.reason.value_or("null");
  }
  EXPECT_EQ(normalizeDeclineReason(std::nullopt, Translations(AppLocale::zhCn)), "通话已拒绝");
}

// German has no text of its own here and gets the English one, while all three Chinese locales
// share one wording.
TEST(CallTextsTest, TheUnansweredTextIsChineseInEveryChineseLocale) {
  const struct {
    AppLocale locale;
    const char* expected;
  } cases[] = {{AppLocale::en, "The recipient did not answer."},
               {AppLocale::de, "The recipient did not answer."},
               {AppLocale::zhCn, "对方未接听"},
               {AppLocale::zhHk, "对方未接听"},
               {AppLocale::zhTw, "对方未接听"}};
  for (const auto& c : cases) {
    EXPECT_EQ(callUnansweredMessage(Translations(c.locale)), c.expected);
  }
}

// Negative durations count as zero, and the hour field appears from 3600 seconds on: 3725 is 1
// hour, 2 minutes and 5 seconds, so "01:02:05".
TEST(CallTextsTest, DurationsAndSummaries) {
  const struct {
    std::int64_t seconds;
    const char* expected;
  } durations[] = {{-5, "00:00"},   {0, "00:00"},       {75, "01:15"},
                   {3599, "59:59"}, {3600, "01:00:00"}, {3725, "01:02:05"}};
  for (const auto& d : durations) EXPECT_EQ(formatCallDuration(d.seconds), d.expected);

  const std::int64_t connectedAt = 36'000'000;  // 10:00:00.000
  CallSessionState session{.connectedAt = connectedAt};
  // Parts of a second are cut off, not rounded: 75'900 ms is 75 whole seconds, so "01:15".
  EXPECT_EQ(buildCallEndedSummary(connectedAt + 75'900, session, english()), "Audio call · 01:15");
  // An end before the connection, as after a clock set back, gives a zero duration instead of a
  // negative one.
  EXPECT_EQ(buildCallEndedSummary(connectedAt - 1000, session, english()), "Audio call · 00:00");
  session.mediaType = CallMediaType::video;
  EXPECT_EQ(buildCallEndedSummary(connectedAt + 5000, session, Translations(AppLocale::zhCn)),
            "视频通话 · 00:05");
}

// Timers that fire when the test says so.
struct FakeTimers {
  // The alive flag is shared with the Timer handle that the service holds, so an entry can tell
  // whether its timer was cancelled although the handle is gone.
  struct Entry {
    std::chrono::milliseconds delay;
    std::function<void()> fire;
    std::shared_ptr<bool> alive;
  };
  struct Timer : CallTimer {
    explicit Timer(std::shared_ptr<bool> a) : alive(std::move(a)) {}
    // Dropping the handle is how a timer is cancelled. The entry stays in the list, marked dead.
    ~Timer() override { *alive = false; }
    std::shared_ptr<bool> alive;
  };
  std::unique_ptr<CallTimer> start(std::chrono::milliseconds delay, std::function<void()> fire) {
    auto alive = std::make_shared<bool>(true);
    entries.push_back({delay, std::move(fire), alive});
    return std::make_unique<Timer>(alive);
  }
  // Fires the newest live timer of that delay; false when there is none.
  bool fire(std::chrono::milliseconds delay) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->delay == delay && *it->alive) {
        *it->alive = false;
        // The flag is already down, so this timer cannot fire twice, even if its callback keeps
        // the handle. The function returns right after the call and does not touch the iterator
        // again, since the callback may start timers and grow the list.
        it->fire();
        return true;
      }
    }
    // Tests also use this result to prove that a timer was stopped: a cancelled one is passed over
    // above.
    return false;
  }
  // Entries are never removed, so an empty list means that no timer was ever started, not merely
  // that none is running.
  std::vector<Entry> entries;
};

struct Sent {
  ApiRoute route;
  Json body;
};

class CallServiceTest : public ::testing::Test {
 protected:
  // Every part of the call reports to the fixture.
  struct Parts final : testing::QuietCallParts {
    explicit Parts(CallServiceTest& test) : t(test) {}
    // Time stands still unless a test moves the clock, which makes call durations exact.
    std::int64_t now() override { return t.clock; }
    std::unique_ptr<CallTimer> startTimer(std::chrono::milliseconds d,
                                          std::function<void()> f) override {
      return t.timers.start(d, std::move(f));
    }
    // The coroutine is stored unstarted. Its effects, such as a message in sent, appear after
    // runSpawned().
    void spawn(asio::awaitable<void> work) override { t.spawned.push_back(std::move(work)); }
    common::Device originDevice() override {
      common::Device me;
      me.alias = "Alice";
      me.fingerprint = "ME";
      me.version = "2.1";
      me.port = -1;
      return me;
    }
    void addSummary(CallSummary s) override { t.summaries.push_back(std::move(s)); }
    void notifyIncomingCall(const CallSessionState& s) override {
      t.notices.push_back("ring " + s.sessionId);
    }
    void cancelCallNotification(const std::string& id) override {
      t.notices.push_back("stop " + id);
    }
    asio::awaitable<void> deliver(CallSessionState, ApiRoute route, Json body) override {
      return t.deliver(route, std::move(body));
    }
    asio::awaitable<common::Device> resolve(common::Device target) override {
      return t.resolve(std::move(target));
    }
    CallServiceTest& t;
  };

  CallServiceTest() {
    service = std::make_unique<CallService>(
        testing::QuietCallParts::partsOf(std::make_shared<Parts>(*this)));
  }

  asio::awaitable<void> deliver(ApiRoute route, Json body) {
    // Recorded before the delay and the failure, so sent holds attempts: a message that could not
    // be delivered is in it too.
    sent.push_back({route, std::move(body)});
    if (deliveryDelay.count() > 0) {
      // Suspends the delivery on the loop, so that another operation can run while the service is
      // still waiting for this one.
      asio::steady_timer wait(co_await asio::this_coro::executor, deliveryDelay);
      co_await wait.async_wait(asio::use_awaitable);
    }
    if (failDelivery) throw std::runtime_error(*failDelivery);
  }

  asio::awaitable<common::Device> resolve(common::Device target) {
    // Checked before the served port, so an unreachable device fails even when servedPort is still
    // set from an earlier step.
    if (unreachable) throw std::runtime_error("Could not reach remote call endpoint.");
    if (servedPort) target.port = *servedPort;
    co_return target;
  }

  void run(asio::awaitable<void> work) {
    // Rethrowing in the completion handler brings an exception that the service let out through
    // io.run() into the test.
    asio::co_spawn(io, std::move(work), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.restart();
    io.run();
  }
  void runSpawned() {
    // Takes the list away first: work that runs here may spawn more, which would upset the loop if
    // it went into the same vector. Such new work waits for the next call.
    auto works = std::move(spawned);
    spawned.clear();
    for (auto& w : works) run(std::move(w));
  }

  // A complete, reachable target. Tests that need a bad one copy it and spoil a single field.
  static common::Device bob() {
    common::Device device;
    device.ip = "10.0.0.2";
    device.port = 51516;
    device.alias = "Bob";
    device.fingerprint = "BOB";
    return device;
  }
  CallSessionState session() const { return service->state().activeSession.value(); }
  // Bob's call rings on this device.
  void ring() {
    // The session id is fixed, so tests can name it in hangups and in the expected notices.
    service->receiveIncomingCall(IncomingCall{.sessionId = "in-1",
                                              .callerAlias = "Bob",
                                              .callerFingerprint = "BOB",
                                              .ip = "10.0.0.2",
                                              .port = 51516});
  }

  asio::io_context io;
  FakeTimers timers;
  std::vector<Sent> sent;
  std::vector<CallSummary> summaries;
  std::vector<std::string> notices;
  bool unreachable = false;
  std::optional<int> servedPort;
  std::vector<asio::awaitable<void>> spawned;
  std::int64_t clock = 1'000'000;
  std::chrono::milliseconds deliveryDelay{0};
  std::optional<std::string> failDelivery;
  // Declared last and so destroyed first, while the lists and timers that its parts refer to still
  // exist.
  std::unique_ptr<CallService> service;
};

TEST_F(CallServiceTest, ATargetWithoutAddressOrPortFailsAtOnceWithoutTraffic) {
  common::Device offline = bob();
  offline.ip.reset();
  run(service->startOutgoingCall(offline));
  EXPECT_EQ(session().status, CallStatus::failed);
  EXPECT_EQ(session().errorMessage, "Target device is offline.");
  common::Device portless = bob();
  portless.port = 0;
  // The second start goes through because a failed call no longer counts as running.
  run(service->startOutgoingCall(portless));
  EXPECT_EQ(session().errorMessage, "Target device has no valid LAN port.");
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(timers.entries.empty());
}

TEST_F(CallServiceTest, AnInviteRingsAndTheRingTimeOutFailsTheCall) {
  run(service->startOutgoingCall(bob()));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].route, ApiRoute::callInvite);
  // Reading the body back through the DTO checks that it has the form the receiving side parses.
  const CallInviteDto invite = platform::json::fromJson<CallInviteDto>(sent[0].body);
  EXPECT_EQ(invite.callerAlias, "Alice");
  EXPECT_EQ(invite.callerPort, -1);  // this device's server is not running
  EXPECT_TRUE(invite.callerHttps);
  EXPECT_EQ(invite.sessionId, session().sessionId);
  EXPECT_EQ(session().status, CallStatus::outgoingRinging);

  // Starting again while ringing changes nothing, even toward a device without address.
  common::Device offline = bob();
  offline.ip.reset();
  run(service->startOutgoingCall(offline));
  EXPECT_EQ(session().status, CallStatus::outgoingRinging);

  ASSERT_TRUE(timers.fire(kOutgoingRingTimeout));
  // The timer callback cannot wait for a delivery itself, so the hangup message goes out in
  // spawned work, which runs here.
  runSpawned();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].route, ApiRoute::callHangup);
  EXPECT_EQ(sent[1].body.value("reason", ""), "unanswered");
  EXPECT_EQ(session().status, CallStatus::failed);
  EXPECT_EQ(session().errorMessage, "The recipient did not answer.");

  // A late acceptance does not revive it.
  run(service->receiveCallAnswer(session().sessionId, true, std::nullopt));
  EXPECT_EQ(session().status, CallStatus::failed);
  EXPECT_FALSE(session().connectedAt);
}

TEST_F(CallServiceTest, AnAcceptedCallEndsWithASummaryOnBothSides) {
  run(service->startOutgoingCall(bob()));
  const std::string id = session().sessionId;
  run(service->receiveCallAnswer(id, true, std::nullopt));
  EXPECT_EQ(session().status, CallStatus::connected);
  EXPECT_FALSE(timers.fire(kOutgoingRingTimeout));  // the answer stopped the ring timer
  // Adds 5.4 seconds of talk, which the summary shows as 00:05.
  clock += 5'400;
  run(service->hangupCall());
  EXPECT_EQ(session().status, CallStatus::ended);
  EXPECT_EQ(sent.back().body.value("reason", ""), "Hangup by local user.");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].text, "Audio call · 00:05");
  EXPECT_TRUE(summaries[0].outgoing);
  EXPECT_FALSE(summaries[0].incrementUnread);

  // The callee's side: the peer hangs up, the summary raises the unread count.
  service->clearCallSession();
  ring();
  EXPECT_EQ(session().status, CallStatus::incomingRinging);
  service->receiveRemoteHangup("in-1", "unanswered");
  EXPECT_EQ(session().status, CallStatus::ended);
  EXPECT_EQ(session().errorMessage, "unanswered");
  EXPECT_EQ(summaries.size(), 1u);  // never connected: no summary
}

TEST_F(CallServiceTest, ARefusalShowsItsReason) {
  const struct {
    std::optional<std::string> reason;
    std::string expected;
  } cases[] = {{"declined", "Call declined"},
               {"BUSY", std::string(english().sendPage.busy())},
               {"in a meeting", "in a meeting"}};
  for (const auto& c : cases) {
    // A declined session does not block a new call, so the cases can follow each other without
    // clearing it.
    run(service->startOutgoingCall(bob()));
    run(service->receiveCallAnswer(session().sessionId, false, c.reason));
    EXPECT_EQ(session().status, CallStatus::declined);
    EXPECT_EQ(session().errorMessage, c.expected);
    EXPECT_TRUE(summaries.empty());
  }
}

TEST_F(CallServiceTest, AFailedInviteFailsTheCallWithoutRinging) {
  // The error contains "busy", so the user sees the translated busy text instead of the raw
  // message.
  failDelivery = "Call is busy";
  run(service->startOutgoingCall(bob()));
  EXPECT_EQ(session().status, CallStatus::failed);
  EXPECT_EQ(session().errorMessage, std::string(english().sendPage.busy()));
  // The ring timer is started after the invite has been delivered, so a failed invite leaves none
  // behind.
  EXPECT_TRUE(timers.entries.empty());
}

TEST_F(CallServiceTest, ASecondStartWhileTheFirstIsPreparedIsRefused) {
  // Keeps the first start waiting in its delivery while the second one arrives. With run() the
  // first would be finished before the second began.
  deliveryDelay = std::chrono::milliseconds(20);
  asio::co_spawn(io, service->startOutgoingCall(bob()), asio::detached);
  asio::co_spawn(io, service->startOutgoingCall(bob()), asio::detached);
  io.run();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(session().status, CallStatus::outgoingRinging);
}

TEST_F(CallServiceTest, TheCalleeStopsRingingOnItsOwn) {
  ring();
  ASSERT_TRUE(timers.fire(kIncomingRingTimeout));
  // No runSpawned() is needed: the timeout changes the state within the callback. The callee's
  // call counts as ended, whereas the caller's own timeout makes it failed.
  EXPECT_EQ(session().status, CallStatus::ended);
  EXPECT_EQ(session().errorMessage, "unanswered");
  EXPECT_TRUE(summaries.empty());
}

TEST_F(CallServiceTest, RingTimersBelongToTheirSession) {
  service->scheduleOutgoingRingTimeout("old");
  service->scheduleOutgoingRingTimeout("new");
  ASSERT_EQ(timers.entries.size(), 2u);
  // Scheduling for a new session replaces the timer of the old one.
  EXPECT_FALSE(*timers.entries[0].alive);
  // A late cancel that names the old session must not stop the ring of the new one.
  service->cancelOutgoingRingTimeout("old");
  EXPECT_TRUE(*timers.entries[1].alive);
  service->cancelOutgoingRingTimeout("new");
  EXPECT_FALSE(*timers.entries[1].alive);
}

}  // namespace
}  // namespace zt::app

namespace zt::app {
namespace {

TEST(CallServiceAloneTest, WithoutADeliveryACallFailsInsteadOfRingingForever) {
  auto quiet = std::make_shared<testing::QuietCallParts>();
  quiet->time = 5;
  CallServiceParts parts = testing::QuietCallParts::partsOf(quiet);
  // With no messenger the invite cannot go out, and the start has to end in a failure with the
  // general text.
  parts.messenger = nullptr;
  CallService service(std::move(parts));
  common::Device target;
  target.ip = "10.0.0.2";
  target.port = 51516;
  // Declared after the service and so destroyed before it, which keeps a coroutine that still
  // refers to the service from outliving it.
  asio::io_context io;
  asio::co_spawn(io, service.startOutgoingCall(target), asio::detached);
  io.run();
  EXPECT_EQ(service.state().activeSession.value().status, CallStatus::failed);
  EXPECT_EQ(service.state().activeSession->errorMessage, "Couldn't start the call");
}

}  // namespace
}  // namespace zt::app

namespace zt::app {
namespace {

TEST_F(CallServiceTest, TheCalleeAcceptsOrDeclines) {
  ring();
  run(service->acceptIncomingCall());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].route, ApiRoute::callAnswer);
  // Compares the exact text: an acceptance carries its reason as an explicit null instead of
  // leaving the key out.
  EXPECT_EQ(sent[0].body.dump(), R"({"sessionId":"in-1","accepted":true,"reason":null})");
  EXPECT_EQ(session().status, CallStatus::connected);
  EXPECT_EQ(session().connectedAt, clock);
  EXPECT_FALSE(timers.fire(kIncomingRingTimeout));  // answering stopped the callee's ring

  service->clearCallSession();
  ring();
  // Stays set for the rest of the test. The same delivery error leaves a refusal declined but
  // turns the acceptance further down into a failed call.
  failDelivery = "unreachable";
  run(service->declineIncomingCall());  // the refusal is best effort
  EXPECT_EQ(sent.back().body.value("reason", ""), "declined");
  EXPECT_EQ(session().status, CallStatus::declined);

  service->clearCallSession();
  ring();
  run(service->acceptIncomingCall());
  EXPECT_EQ(session().status, CallStatus::failed);
  EXPECT_EQ(session().errorMessage, "unreachable");
}

TEST_F(CallServiceTest, AHangupDuringTheAcceptanceStaysInForce) {
  ring();
  deliveryDelay = std::chrono::milliseconds(20);
  asio::co_spawn(io, service->acceptIncomingCall(), asio::detached);
  // Queued behind the acceptance, so the hangup arrives while the answer is still in its 20 ms
  // delivery. When that delivery returns, the acceptance must not turn the ended call into a
  // connected one.
  asio::post(io, [this] { service->receiveRemoteHangup("in-1", std::nullopt); });
  io.run();
  EXPECT_EQ(session().status, CallStatus::ended);
}

}  // namespace
}  // namespace zt::app

namespace zt::app {
namespace {

TEST_F(CallServiceTest, TheProbeDecidesWhereTheCallGoes) {
  servedPort = 51520;
  run(service->startOutgoingCall(bob()));
  // Bob announced 51516; the session takes over the port that the probe reported.
  EXPECT_EQ(session().remotePort, 51520);
  EXPECT_EQ(session().status, CallStatus::outgoingRinging);

  service->clearCallSession();
  sent.clear();
  unreachable = true;
  run(service->startOutgoingCall(bob()));
  EXPECT_EQ(session().status, CallStatus::failed);
  // The probe's own error text is not shown, and since the probe comes before the invite, nothing
  // has been sent.
  EXPECT_EQ(session().errorMessage, "Couldn't start the call");
  EXPECT_TRUE(sent.empty());
}

TEST_F(CallServiceTest, TheRingingNotificationStopsOnEveryWayOut) {
  ring();
  run(service->acceptIncomingCall());
  service->receiveRemoteHangup("in-1", std::nullopt);
  service->clearCallSession();
  ring();
  run(service->declineIncomingCall());
  service->clearCallSession();
  ring();
  timers.fire(kIncomingRingTimeout);
  // One ring and three stops for accept, hangup and clear; one ring and two stops for decline and
  // clear; one ring and one stop for the timeout. Stops may repeat for the same session, but none
  // may be missing.
  EXPECT_EQ(notices, (std::vector<std::string>{"ring in-1", "stop in-1", "stop in-1", "stop in-1",
                                               "ring in-1", "stop in-1", "stop in-1", "ring in-1",
                                               "stop in-1"}));
}

TEST_F(CallServiceTest, MuteTogglesOnlyWhileTheCallIsInProgress) {
  service->toggleCallMute();
  EXPECT_FALSE(service->state().activeSession) << "no call: nothing to mute";
  ring();
  // Ringing already counts as in progress, so the user can mute before answering.
  service->toggleCallMute();
  EXPECT_TRUE(session().localAudioMuted);
  run(service->acceptIncomingCall());
  EXPECT_TRUE(session().localAudioMuted) << "connecting keeps the choice";
  service->toggleCallMute();
  EXPECT_FALSE(session().localAudioMuted);
  // Muted again before the hangup, so that a toggle wrongly applied to the ended call would show
  // as false below.
  service->toggleCallMute();
  run(service->hangupCall());
  service->toggleCallMute();
  EXPECT_TRUE(session().localAudioMuted) << "an ended call is left as it ended";
  EXPECT_EQ(session().status, CallStatus::ended);
}

}  // namespace
}  // namespace zt::app
