#include "app/provider/call/call_activity.h"
#include "call_server_fixture.h"

namespace zt::app::testing {
namespace {

using common::ApiRoute;
using platform::json::Json;

// callerPort and mediaType are left out on purpose, so the defaults apply unless a test adds them.
Json invite(std::string sessionId, std::string fingerprint) {
  Json body = Json::object();
  body["sessionId"] = std::move(sessionId);
  body["callerAlias"] = "Alice";
  body["callerFingerprint"] = std::move(fingerprint);
  return body;
}

Json hangup(std::string sessionId) {
  Json body = Json::object();
  body["sessionId"] = std::move(sessionId);
  body["reason"] = "Hangup by local user.";
  return body;
}

class CallRoutesTest : public CallServerFixture {
 protected:
  // A ringing call whose peer is at ip.
  void ringFrom(std::string ip, std::string fingerprint = "PEER") {
    // The call is put straight into the service instead of being posted, since a posted invite
    // would take the client's loopback address and could not stand for a peer elsewhere.
    withCalls([&](CallService& calls) {
      calls.receiveIncomingCall(IncomingCall{.sessionId = "held",
                                             .callerAlias = "Carol",
                                             .callerFingerprint = fingerprint,
                                             .ip = ip,
                                             .port = 51516});
    });
  }
  // value() throws when no session is held, so call this only where one is expected.
  CallStatus status() { return callState().activeSession.value().status; }
};

TEST_F(CallRoutesTest, AnInviteFromAnUnknownDeviceRingsAtTheRequestsAddress) {
  startServer();
  // The ports 0 and -1 cannot be connected to and are treated like a missing one, giving 51516,
  // while 4100 is kept. A media type other than "video", such as "screen", rings as an audio call
  // instead of being refused.
  const struct {
    const char* name;
    Json extra;
    int port;
    CallMediaType media;
  } cases[] = {
      {"no port", Json::object(), 51516, CallMediaType::audio},
      {"port 0", Json{{"callerPort", 0}}, 51516, CallMediaType::audio},
      {"port -1", Json{{"callerPort", -1}}, 51516, CallMediaType::audio},
      {"own port, video", Json{{"callerPort", 4100}, {"mediaType", "video"}}, 4100,
       CallMediaType::video},
      {"screen reads as audio", Json{{"mediaType", "screen"}}, 51516, CallMediaType::audio},
  };
  for (const auto& c : cases) {
    Json body = invite(std::string("s-") + c.name, "F-UNKNOWN");
    // update() lays the case's keys over the basic invite; an empty object leaves it unchanged.
    body.update(c.extra);
    const Answer answer = post(ApiRoute::callInvite, body);
    EXPECT_EQ(answer.status, 200) << c.name;
    EXPECT_EQ(answer.body.dump(), "{}");
    const CallSessionState session = callState().activeSession.value();
    EXPECT_EQ(session.sessionId, std::string("s-") + c.name);
    EXPECT_EQ(session.status, CallStatus::incomingRinging);
    EXPECT_FALSE(session.isOutgoing);
    // The address is taken from the connection, as the body carries none.
    EXPECT_EQ(session.peerIp, "127.0.0.1");
    EXPECT_EQ(session.remotePort, c.port) << c.name;
    EXPECT_EQ(session.mediaType, c.media) << c.name;
    EXPECT_EQ(session.peerAlias, "Alice");
    // Without this the ringing call would stay, and the next invite in the table would be answered
    // 409.
    withCalls([](CallService& calls) { calls.clearCallSession(); });
  }
}

TEST_F(CallRoutesTest, AnInviteFromAListedDeviceTakesItsEndpoint) {
  startServer();
  // The device is listed at the address the request comes from, so the invite is accepted. Its
  // port 4321 and its HTTPS flag then come from the list, not from the body's defaults of 51516
  // and false.
  addNearby("F-KNOWN", "127.0.0.1", 4321, true);
  ASSERT_EQ(post(ApiRoute::callInvite, invite("s1", "F-KNOWN")).status, 200);
  const CallSessionState session = callState().activeSession.value();
  EXPECT_EQ(session.remotePort, 4321);
  EXPECT_TRUE(session.remoteHttps);
  EXPECT_EQ(session.peerFingerprint, "F-KNOWN");
}

TEST_F(CallRoutesTest, AnInviteNamingADeviceElsewhereIsRefused) {
  startServer();
  addNearby("F-KNOWN", "10.0.0.9", 51516, false);
  const Answer answer = post(ApiRoute::callInvite, invite("s1", "F-KNOWN"));
  EXPECT_EQ(answer.status, 403);
  EXPECT_FALSE(callState().activeSession);
}

TEST_F(CallRoutesTest, ABusyDeviceAnswers409AndAFinishedCallIsReplaced) {
  startServer();
  ASSERT_EQ(post(ApiRoute::callInvite, invite("first", "F1")).status, 200);
  const Answer busy = post(ApiRoute::callInvite, invite("second", "F2"));
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body.value("message", ""), "Call is busy");
  // The refused invite must not disturb the call that is already ringing.
  EXPECT_EQ(callState().activeSession->sessionId, "first");

  ASSERT_EQ(post(ApiRoute::callHangup, hangup("first")).status, 200);
  // The ended session stays held with its reason until something replaces it; being finished, it
  // does not block the next invite.
  EXPECT_EQ(status(), CallStatus::ended);
  EXPECT_EQ(callState().activeSession->errorMessage, "Hangup by local user.");
  EXPECT_EQ(post(ApiRoute::callInvite, invite("third", "F3")).status, 200);
  EXPECT_EQ(callState().activeSession->sessionId, "third");

  // In a group call the device is busy for one-to-one calls too.
  withCalls([this](CallService& calls) {
    // The third call has to go first, or it would cause the 409 by itself and the group flag would
    // prove nothing.
    calls.clearCallSession();
    app.container->read(callActivityProvider)->setInGroupCall(true);
  });
  const Answer inGroup = post(ApiRoute::callInvite, invite("fourth", "F4"));
  EXPECT_EQ(inGroup.status, 409);
  EXPECT_EQ(inGroup.body.value("message", ""), "Call is busy");
  EXPECT_FALSE(callState().activeSession);
}

TEST_F(CallRoutesTest, EveryRouteAnswers400ForABodyItCannotRead) {
  startServer();
  const struct {
    ApiRoute route;
    const char* body;
  } cases[] = {
      {ApiRoute::callInvite, "not json"},
      {ApiRoute::callInvite, R"({"sessionId":"s","callerPort":"1"})"},
      {ApiRoute::callAnswer, R"({"sessionId":"s","accepted":1})"},
      {ApiRoute::callHangup, "[]"},
      {ApiRoute::callMediaOffer, R"({"sdp":"v=0"})"},
      {ApiRoute::callMediaAnswer, R"({"sessionId":"s","type":false})"},
      {ApiRoute::callMediaCandidate, R"({"sessionId":"s","sdpMLineIndex":"1"})"},
      {ApiRoute::callMediaCandidate, R"({"sessionId":"s","sdpMLineIndex":4096})"},
  };
  for (const auto& c : cases) {
    // The body is passed as raw text, not as Json, so that input which does not parse can reach
    // the server at all.
    const Answer answer = post(c.route, std::string(c.body));
    EXPECT_EQ(answer.status, 400) << c.body;
    // Bad syntax, a missing key, a wrong type and an out-of-range index share one message, so the
    // sender learns only that the body was unreadable.
    EXPECT_EQ(answer.body.value("message", ""), "Request body malformed");
  }
  EXPECT_FALSE(callState().activeSession);
}

TEST_F(CallRoutesTest, MessagesAboutAHeldCallAreTakenOnlyFromItsPeer) {
  startServer();
  ringFrom("10.1.2.3");
  // The session is looked up before the sender is judged: an unknown id gives 404, whereas the
  // held id gives 403 below.
  EXPECT_EQ(post(ApiRoute::callHangup, hangup("other")).status, 404);
  Json answer = Json::object();
  answer["sessionId"] = "held";
  answer["accepted"] = true;
  Json candidate = Json::object();
  candidate["sessionId"] = "held";
  candidate["candidate"] = "candidate:1 1 udp 1 127.0.0.1 9 typ host";
  candidate["sdpMLineIndex"] = 0;
  // A third device (this loopback client) speaks for the held call.
  EXPECT_EQ(post(ApiRoute::callHangup, hangup("held")).status, 403);
  EXPECT_EQ(post(ApiRoute::callAnswer, answer).status, 403);
  EXPECT_EQ(post(ApiRoute::callMediaCandidate, candidate).status, 403);
  // The refused hangup and answer had no effect: the call is neither ended nor connected.
  EXPECT_EQ(status(), CallStatus::incomingRinging);
  // Messages about calls this device does not hold change nothing and are answered 200.
  answer["sessionId"] = candidate["sessionId"] = "unknown";
  // Unlike a hangup, which gets 404 for an unknown id, answers and candidates for one are accepted
  // and ignored.
  EXPECT_EQ(post(ApiRoute::callAnswer, answer).status, 200);
  EXPECT_EQ(post(ApiRoute::callMediaCandidate, candidate).status, 200);
  EXPECT_EQ(callState().activeSession->sessionId, "held");
  EXPECT_EQ(status(), CallStatus::incomingRinging);
}

TEST_F(CallRoutesTest, AnAnswerActsOnlyOnAnOutgoingRingingCall) {
  startServer();
  // The call is held for the client's own address, so the sender check passes and the call's
  // direction is what stops the answer.
  ringFrom("127.0.0.1");
  Json answer = Json::object();
  answer["sessionId"] = "held";
  answer["accepted"] = true;
  // The answer is acknowledged with 200 although it has no effect, so the status code alone does
  // not show whether a call was connected.
  EXPECT_EQ(post(ApiRoute::callAnswer, answer).status, 200);
  EXPECT_EQ(post(ApiRoute::callHangup, hangup("unknown")).status, 404);  // lets the answer run
  EXPECT_EQ(status(), CallStatus::incomingRinging);
  // connectedAt is checked besides the status because a stray answer must not start the call's
  // clock either.
  EXPECT_FALSE(callState().activeSession->connectedAt);
}

TEST_F(CallRoutesTest, OverHttpsTheClientCertificateMustBeTheNamedDevice) {
  startServer(/*https=*/true);
  // Without a client certificate the named fingerprint is not believed, even though it is the
  // right one.
  EXPECT_EQ(post(ApiRoute::callInvite, invite("s1", caller())).status, 403);
  // Here the certificate is presented, but the body names another device, so the two do not match.
  EXPECT_EQ(post(ApiRoute::callInvite, invite("s1", "SOMEONE-ELSE"), true).status, 403);
  EXPECT_FALSE(callState().activeSession);
  ASSERT_EQ(post(ApiRoute::callInvite, invite("s1", caller()), true).status, 200);
  // The request comes from the same address that placed the call and is still refused: over HTTPS
  // a later message needs the certificate too, not just the invite.
  EXPECT_EQ(post(ApiRoute::callHangup, hangup("s1")).status, 403);
  EXPECT_EQ(status(), CallStatus::incomingRinging);
  EXPECT_EQ(post(ApiRoute::callHangup, hangup("s1"), true).status, 200);
  EXPECT_EQ(status(), CallStatus::ended);
}

}  // namespace
}  // namespace zt::app::testing
