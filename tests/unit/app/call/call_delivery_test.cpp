/*
 * Checks how call requests reach a peer and how their failures are worded for the user. The
 * delivery tests send real requests to the fixture's server and count log lines to learn how many
 * port and scheme candidates were tried. The loopback test puts a whole caller-side CallService in
 * front of the same server, so both ends of a call can be compared. Coroutines are driven by
 * `app.run`, and `startServer` comes before a peer is built from `port`.
 */
#include "app/provider/call/call_delivery.h"

#include "app/provider/locale/translations.h"
#include "call_server_fixture.h"
#include "platform/http/http_error.h"
#include "tests/support/log_capture.h"
#include "tests/support/quiet_call_parts.h"

namespace zt::app::testing {
namespace {

using common::ApiRoute;
using platform::json::Json;

// The 32 candidates are 16 ports, 51516 to 51531, times two schemes. The device's own port 51520
// comes first with both schemes, then the other 15 in rising order. The count of 1 shows that
// 51520 is not repeated when the range reaches it.
TEST(CallEndpointCandidatesTest, OwnPortFirstThenTheRangeEachSchemeOnce) {
  const auto ranged = buildCallEndpointCandidates(51520, true);
  ASSERT_EQ(ranged.size(), 32u);
  EXPECT_EQ(ranged[0], (CallEndpointCandidate{51520, true}));
  EXPECT_EQ(ranged[1], (CallEndpointCandidate{51520, false}));
  EXPECT_EQ(ranged[2], (CallEndpointCandidate{51516, true}));
  EXPECT_EQ(ranged[3], (CallEndpointCandidate{51516, false}));
  EXPECT_EQ(std::count(ranged.begin(), ranged.end(), CallEndpointCandidate{51520, true}), 1);
  EXPECT_EQ(ranged.back(), (CallEndpointCandidate{51531, false}));
  // A valid port outside the range gets only its own two schemes, the believed one first.
  EXPECT_EQ(buildCallEndpointCandidates(8080, false),
            (std::vector<CallEndpointCandidate>{{8080, false}, {8080, true}}));
  // A number that cannot be a port is dropped and the whole range takes its place, again with the
  // believed scheme first: `false` gives HTTP on 51516.
  for (const int invalid : {0, -4, 70000}) {
    const auto fallback = buildCallEndpointCandidates(invalid, false);
    ASSERT_EQ(fallback.size(), 32u) << invalid;
    EXPECT_EQ(fallback[0], (CallEndpointCandidate{51516, false}));
  }
}

class CallDeliveryTest : public CallServerFixture {
 protected:
  // `https` is what the caller believes about the peer, which may differ from what the server
  // speaks.
  common::Device peer(bool https) const {
    common::Device device;
    device.ip = "127.0.0.1";
    device.port = port;
    device.https = https;
    device.alias = "Peer";
    return device;
  }
  // Turns the result into one string to compare: "ok", the status number such as "409", or the
  // exception's text. The status handler stands first so that an HTTP answer reads as its number.
  asio::awaitable<std::string> post(Json body, ApiRoute route, common::Device device) {
    CallDelivery delivery(co_await asio::this_coro::executor, callerIdentity());
    std::string outcome = "ok";
    try {
      co_await delivery.postCallRoute(std::move(body), route, std::move(device));
    } catch (const http::HttpStatusError& e) {
      outcome = std::to_string(e.status());
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    co_return outcome;
  }
  // The sign carries the scheme: port 51520 found over HTTP gives 51520, over HTTPS -51520.
  asio::awaitable<int> probe(common::Device device) {
    CallDelivery delivery(co_await asio::this_coro::executor, callerIdentity());
    const common::Device found = co_await delivery.resolveCallEndpoint(std::move(device));
    co_return found.https ? -found.port : found.port;
  }
};

TEST_F(CallDeliveryTest, TheFirstAnswerIsFinalAndTheOtherSchemeIsTriedOnlyWhenUnreachable) {
  startServer();
  // A call already held by the callee makes it busy, so the invitation below is refused.
  withCalls([](CallService& calls) {
    calls.receiveIncomingCall(IncomingCall{.sessionId = "held", .ip = "127.0.0.1", .port = 1});
  });
  zt::testing::LogCapture log;
  Json invite = Json::object();
  invite["sessionId"] = "s1";
  // Busy: 409 on the first candidate, not sent on to the second.
  EXPECT_EQ(app.run(post(invite, ApiRoute::callInvite, peer(false))), "409");
  // One logged attempt shows that a 409 counts as an answer and ends the search.
  EXPECT_EQ(log.count("[CALL][SEND] route=callInvite session=s1 attempt="), 1u);

  // Believed HTTPS, served over HTTP: the TLS attempt fails to connect, plain HTTP answers.
  log.clear();
  Json hangup = Json::object();
  hangup["sessionId"] = "held";
  EXPECT_EQ(app.run(post(hangup, ApiRoute::callHangup, peer(true))), "ok");
  EXPECT_EQ(log.count("[CALL][SEND] route=callHangup session=held attempt="), 2u);
  EXPECT_TRUE(log.contains("success attempt=2"));
  // The hangup names the held session, so its end on the callee's side proves that the second
  // attempt arrived.
  EXPECT_EQ(callState().activeSession->status, CallStatus::ended);

  common::Device offline = peer(false);
  // Without an address the outcome is the delivery's own message, not a status number.
  offline.ip.reset();
  EXPECT_EQ(app.run(post(hangup, ApiRoute::callHangup, offline)), "Target device is offline.");
}

TEST_F(CallDeliveryTest, TheProbeFindsTheSchemeThePeerServes) {
  startServer();
  EXPECT_EQ(app.run(probe(peer(true))), port);  // found over HTTP on the second candidate
}

}  // namespace
}  // namespace zt::app::testing

namespace zt::app::testing {
namespace {

TEST(CallErrorMessageTest, FailuresReadAsTheUserSeesThem) {
  const Translations english(AppLocale::en);
  const auto status = [](int code, std::string body) {
    return std::make_exception_ptr(http::HttpStatusError(code, std::move(body), "http://x"));
  };
  // A 409 gives the translated busy text, and a 403 shows the server's own message. A 500 with an
  // empty body has none to show and falls back to the general text, while a 404 reads as a version
  // problem whatever its message says. The last row stands for an exception type that has no
  // wording of its own.
  const struct {
    std::exception_ptr error;
    std::string expected;
  } cases[] = {
      {status(409, R"({"message":"Call is busy"})"), std::string(english.sendPage.busy())},
      {status(403, R"({"message":"No permission"})"), "No permission"},
      {status(500, ""), "Call failed"},
      {status(404, R"({"message":"x"})"), "Version not supported"},
      {std::make_exception_ptr(http::RequestTimeoutError("late")), "Request timed out"},
      {std::make_exception_ptr(http::ConnectionError("refused")), "Network error"},
      {std::make_exception_ptr(std::logic_error("odd")), "Call failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(callErrorMessage(c.error, english), c.expected);

  // An invitation the client timed out reads as busy; other invite failures as above.
  const std::string busy(english.sendPage.busy());
  // Both the type and the text of the failure count. A timeout reads as busy only when its text
  // names the call-invite route, so the call-answer timeout keeps the usual wording. A refused
  // connection that mentions call-invite is still a network error.
  const struct {
    std::exception_ptr error;
    std::string expected;
  } invites[] = {
      {std::make_exception_ptr(
           http::RequestTimeoutError("Request timed out after 8000 ms: POST "
                                     "http://10.0.0.2:51516/api/zentrove/v2/call-invite")),
       busy},
      {std::make_exception_ptr(
           http::RequestTimeoutError("Request timed out after 8000 ms: POST "
                                     "http://10.0.0.2/api/zentrove/v2/call-answer")),
       "Request timed out"},
      {std::make_exception_ptr(http::ConnectionError("call-invite refused")), "Network error"},
      {status(409, R"({"message":"Call is busy"})"), busy},
      {status(400, R"({"message":"Request body malformed"})"), "Request body malformed"},
  };
  for (const auto& c : invites) EXPECT_EQ(callInviteErrorMessage(c.error, english), c.expected);
}

}  // namespace
}  // namespace zt::app::testing

namespace zt::app::testing {
namespace {

// A caller's CallService delivering for real to this fixture's server (the callee).
class CallLoopbackTest : public CallServerFixture {
 protected:
  // The call client, with the user's texts of its failures.
  struct Messenger final : QuietCallParts {
    explicit Messenger(std::shared_ptr<CallDelivery> d) : delivery(std::move(d)) {}
    // Builds the target from the peer address, port and scheme stored in the session. A failure is
    // thrown again as a runtime_error that carries the English user text, so the service sees
    // readable words instead of a status or a transport error.
    asio::awaitable<void> deliver(CallSessionState to, ApiRoute route, Json body) override {
      common::Device target;
      target.ip = to.peerIp;
      target.port = to.remotePort;
      target.https = to.remoteHttps;
      std::exception_ptr failure;
      try {
        co_await delivery->postCallRoute(std::move(body), route, std::move(target));
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) throw std::runtime_error(callErrorMessage(failure, english()));
    }
    asio::awaitable<common::Device> resolve(common::Device target) override {
      return delivery->resolveCallEndpoint(std::move(target));
    }
    std::shared_ptr<CallDelivery> delivery;
  };

  // The caller is built on the first use, inside the coroutine, where the executor can be asked
  // for. Later uses share it, so a hangup acts on the session that an earlier start created. The
  // state is read after `act` has finished, and `value()` throws if no session is active.
  asio::awaitable<CallSessionState> call(std::function<asio::awaitable<void>(CallService&)> act) {
    auto executor = co_await asio::this_coro::executor;
    if (!caller) {
      delivery = std::make_shared<CallDelivery>(executor, callerIdentity());
      auto parts = std::make_shared<Messenger>(delivery);
      parts->time = 1;
      caller = std::make_unique<CallService>(testing::QuietCallParts::partsOf(parts));
    }
    co_await act(*caller);
    co_return caller->state().activeSession.value();
  }
  common::Device callee() const {
    common::Device device;
    device.ip = "127.0.0.1";
    device.port = port;
    device.https = true;  // believed HTTPS; the probe finds HTTP
    device.alias = "Bob";
    return device;
  }
  // Built on first use and kept until the program ends, so references to it stay valid across
  // tests.
  static const Translations& english() {
    static const Translations table(AppLocale::en);
    return table;
  }

  std::shared_ptr<CallDelivery> delivery;
  std::unique_ptr<CallService> caller;

  // The caller goes before the fixture's own teardown, so it does not outlive what the base class
  // takes down.
  void TearDown() override {
    app.run(dropCaller());
    CallServerFixture::TearDown();
  }
  // A coroutine so that the release happens inside `app.run`. The service goes first, then the
  // fixture's share of the delivery, which Messenger owns jointly.
  asio::awaitable<void> dropCaller() {
    caller.reset();
    delivery.reset();
    co_return;
  }
};

TEST_F(CallLoopbackTest, AnInviteRingsTheCalleeAndABusyCalleeReadsAsBusy) {
  startServer();
  const auto start = [this](CallService& c) { return c.startOutgoingCall(callee()); };
  const CallSessionState ringing = app.run(call(start));
  EXPECT_EQ(ringing.status, CallStatus::outgoingRinging);
  // The callee was described as HTTPS, so false here shows that the session took over the scheme
  // the probe found.
  EXPECT_FALSE(ringing.remoteHttps);
  // The same session id on both sides shows that this very invitation is ringing, not an unrelated
  // call.
  EXPECT_EQ(callState().activeSession.value().sessionId, ringing.sessionId);
  EXPECT_EQ(callState().activeSession->status, CallStatus::incomingRinging);

  const CallSessionState hungUp = app.run(call([](CallService& c) { return c.hangupCall(); }));
  EXPECT_EQ(hungUp.status, CallStatus::ended);
  // The caller's hangup crosses to the server and ends the callee's session too.
  EXPECT_EQ(callState().activeSession->status, CallStatus::ended);

  // The callee takes another call; a new invitation is refused as busy.
  withCalls([](CallService& calls) {
    calls.receiveIncomingCall(IncomingCall{.sessionId = "other", .ip = "10.0.0.3", .port = 1});
  });
  // The same caller starts again after its first call ended, and its active session is now the
  // failed one.
  const CallSessionState busy = app.run(call(start));
  EXPECT_EQ(busy.status, CallStatus::failed);
  EXPECT_EQ(busy.errorMessage, std::string(english().sendPage.busy()));
  // The refused invitation has not displaced the call the callee was already in.
  EXPECT_EQ(callState().activeSession->sessionId, "other");
}

}  // namespace
}  // namespace zt::app::testing
