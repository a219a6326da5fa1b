/*
 * Pins the JSON form of the call messages and the value semantics of the session state. Bodies are
 * parsed through fromJson and written through toJson, so the tests fix which keys may be absent,
 * which values are refused with a MappingError, and the exact text that is written. The session
 * tests cover copyWith, where an absent field means "keep" and clearing needs its own flag, and
 * the statuses that count as a call in progress. Nothing here needs a service, a server or shared
 * state.
 */
#include <gtest/gtest.h>

#include "app/model/call/call_dtos.h"
#include "app/model/call/call_session_state.h"
#include "platform/json/mapper.h"
#include "platform/json/mapping_error.h"

namespace zt::app {
namespace {

using platform::json::Json;

// sessionId is the one key given in these bodies; the malformed cases further down show that an
// invite without it is refused.
TEST(CallDtoTest, AbsentKeysTakeTheirDefaults) {
  const CallInviteDto invite =
      platform::json::fromJson<CallInviteDto>(Json::parse(R"({"sessionId":"s"})"));
  EXPECT_EQ(invite.mediaType, "audio");
  EXPECT_EQ(invite.callerAlias, "Unknown");
  EXPECT_EQ(invite.callerFingerprint, "");
  EXPECT_EQ(invite.callerVersion, "2.0");
  EXPECT_EQ(invite.callerPort, 51516);
  EXPECT_FALSE(invite.callerHttps);
  const CallAnswerDto answer =
      platform::json::fromJson<CallAnswerDto>(Json::parse(R"({"sessionId":"s"})"));
  // A missing "accepted" reads as false, so an incomplete answer cannot connect a call.
  EXPECT_FALSE(answer.accepted);
  EXPECT_FALSE(answer.reason);
  // The offer and the answer share one record, so the reader passes in a prototype, and its type
  // stands when the body has none.
  EXPECT_EQ(platform::json::fromJson(Json::parse(R"({"sessionId":"s"})"),
                                     CallMediaDescriptionDto{.type = "answer"})
                .type,
            "answer");
  // 1.0 is a whole number written as a float and is read as 1. A fraction is not rounded: the port
  // 1.5 is refused in the malformed cases below.
  const CallMediaCandidateDto candidate = platform::json::fromJson<CallMediaCandidateDto>(
      Json::parse(R"({"sessionId":"s","sdpMLineIndex":1.0})"));
  EXPECT_EQ(candidate.sdpMLineIndex, 1);
  EXPECT_EQ(candidate.candidate, "");
}

// Unset optionals are written as null rather than left out, so a reader finds the same keys in
// each body of a kind.
TEST(CallDtoTest, WritersWriteEveryKeyNullsIncluded) {
  EXPECT_EQ(platform::json::toJson(CallAnswerDto{.sessionId = "s", .accepted = true}).dump(),
            R"({"sessionId":"s","accepted":true,"reason":null})");
  EXPECT_EQ(
      platform::json::toJson(CallMediaCandidateDto{.sessionId = "s", .candidate = "c"}).dump(),
      R"({"sessionId":"s","candidate":"c","sdpMid":null,"sdpMLineIndex":null})");
  const CallInviteDto invite{.sessionId = "s", .callerPort = -1, .callerHttps = true};
  // A port of -1 survives writing and reading: the mapper does not check a port's range, unlike
  // the line index. Making sense of such a port is left to the code that takes the invite.
  EXPECT_EQ(platform::json::fromJson<CallInviteDto>(platform::json::toJson(invite)).callerPort, -1);
}

TEST(CallDtoTest, AWrongTypeOrAnImpossibleLineIndexIsMalformed) {
  // Each case pairs a body with the reader for its record. The lambdas capture nothing, so they
  // convert to plain function pointers, and toJson is there to give the different records one
  // return type.
  const struct {
    const char* body;
    Json (*read)(const Json&);
  } cases[] = {
      {R"({"callerAlias":"A"})",
       [](const Json& j) {
         // The body has no sessionId, which has no default.
         return platform::json::toJson(platform::json::fromJson<CallInviteDto>(j));
       }},
      {R"({"sessionId":"s","callerPort":"51516"})",
       [](const Json& j) {
         // A number inside a string is not converted, even when its digits would make a valid
         // port.
         return platform::json::toJson(platform::json::fromJson<CallInviteDto>(j));
       }},
      {R"({"sessionId":"s","callerPort":1.5})",
       [](const Json& j) {
         return platform::json::toJson(platform::json::fromJson<CallInviteDto>(j));
       }},
      {R"([{"sessionId":"s"}])",
       [](const Json& j) {
         // The array holds a readable invite, but the top level has to be an object.
         return platform::json::toJson(platform::json::fromJson<CallInviteDto>(j));
       }},
      {R"({"sessionId":"s","accepted":"yes"})",
       [](const Json& j) {
         return platform::json::toJson(platform::json::fromJson<CallAnswerDto>(j));
       }},
      {R"({"sessionId":7})",
       [](const Json& j) {
         return platform::json::toJson(platform::json::fromJson<CallHangupDto>(j));
       }},
      {R"({"sessionId":"s","sdp":5})",
       [](const Json& j) {
         // The prototype fills in missing keys; it does not excuse a present key of the wrong
         // type.
         return platform::json::toJson(
             platform::json::fromJson(j, CallMediaDescriptionDto{.type = "offer"}));
       }},
      {R"({"sessionId":"s","sdpMLineIndex":"1"})",
       [](const Json& j) {
         return platform::json::toJson(platform::json::fromJson<CallMediaCandidateDto>(j));
       }},
      {R"({"sessionId":"s","sdpMLineIndex":256})",
       [](const Json& j) {
         // 256 is a well-formed integer but lies beyond the accepted range, so the index is
         // checked for range as well as type.
         return platform::json::toJson(platform::json::fromJson<CallMediaCandidateDto>(j));
       }},
      {R"({"sessionId":"s","sdpMLineIndex":-1})",
       [](const Json& j) {
         return platform::json::toJson(platform::json::fromJson<CallMediaCandidateDto>(j));
       }},
      {R"({"sessionId":"s","sdpMLineIndex":1e300})",
       [](const Json& j) {
         // 1e300 is valid JSON and a whole number, yet no built-in integer type can hold it. It
         // must be refused before any cast, because converting an out-of-range double to an
         // integer is undefined in C++.
         return platform::json::toJson(platform::json::fromJson<CallMediaCandidateDto>(j));
       }},
  };
  for (const auto& c : cases) {
    // The bodies are themselves valid JSON, so the error expected here comes from the mapping and
    // not from the parser.
    EXPECT_THROW(c.read(Json::parse(c.body)), platform::json::MappingError) << c.body;
  }
}

// The bytes a peer reads, one record of every body.
TEST(CallDtoTest, EveryBodyIsWrittenByteForByte) {
  using platform::json::toJson;
  // Values differ from the defaults where possible, such as "2.1" against "2.0", so a field that
  // is dropped and replaced by its default would show.
  const std::pair<Json, const char*> cases[] = {
      {toJson(CallInviteDto{.sessionId = "s",
                            .mediaType = "video",
                            .callerAlias = "Bob",
                            .callerFingerprint = "fp",
                            .callerVersion = "2.1",
                            .callerPort = -1,
                            .callerHttps = true}),
       R"({"sessionId":"s","mediaType":"video","callerAlias":"Bob","callerFingerprint":"fp","callerVersion":"2.1","callerPort":-1,"callerHttps":true})"},
      {toJson(CallAnswerDto{.sessionId = "s", .accepted = false, .reason = "busy"}),
       R"({"sessionId":"s","accepted":false,"reason":"busy"})"},
      {toJson(CallHangupDto{.sessionId = "s"}), R"({"sessionId":"s","reason":null})"},
      {toJson(CallMediaDescriptionDto{.sessionId = "s", .sdp = "v=0", .type = "answer"}),
       R"({"sessionId":"s","sdp":"v=0","type":"answer"})"},
      {toJson(CallMediaCandidateDto{
           .sessionId = "s", .candidate = "c", .sdpMid = "0", .sdpMLineIndex = 1}),
       R"({"sessionId":"s","candidate":"c","sdpMid":"0","sdpMLineIndex":1})"},
  };
  // The comparison is on the dumped text, so key order and spacing count. Renaming or reordering a
  // key fails here even if this side could still read its own output.
  for (const auto& [written, expected] : cases) EXPECT_EQ(written.dump(), expected);
}

TEST(CallSessionStateTest, CopyWithChangesOnlyWhatItIsGivenAndClearsOnRequest) {
  const CallSessionState session{.sessionId = "s",
                                 .status = CallStatus::connected,
                                 .peerAlias = "Bob",
                                 .remotePort = 51516,
                                 .connectedAt = 10,
                                 .errorMessage = "old",
                                 .screenShareErrorMessage = "no screen"};
  // An empty change set must give an equal session. This compares the whole record, so it also
  // guards the fields not named in this test.
  const CallSessionState kept = session.copyWith({});
  EXPECT_EQ(kept, session);
  // An unset errorMessage already means "keep the old one", so clearing takes a separate flag for
  // each message.
  const CallSessionState changed = session.copyWith({.status = CallStatus::ended,
                                                     .endedAt = 20,
                                                     .clearErrorMessage = true,
                                                     .clearScreenShareErrorMessage = true});
  EXPECT_EQ(changed.status, CallStatus::ended);
  EXPECT_EQ(changed.endedAt, 20);
  EXPECT_EQ(changed.connectedAt, 10);
  EXPECT_FALSE(changed.errorMessage);
  EXPECT_FALSE(changed.screenShareErrorMessage);
  EXPECT_EQ(changed.peerAlias, "Bob");
  // The quality was not set above, so this is its default carried through the copy; "clear" here
  // names a quality and has nothing to do with the clear flags.
  EXPECT_EQ(changed.screenShareQuality, ScreenShareQuality::clear);
}

TEST(CallSessionStateTest, OnlyRingingAndConnectedAreInProgress) {
  // A ringing call counts as in progress in both directions, before anyone has accepted. The three
  // finished statuses do not count, although such a session may still be held.
  const struct {
    CallStatus status;
    bool inProgress;
  } cases[] = {{CallStatus::idle, false},           {CallStatus::outgoingRinging, true},
               {CallStatus::incomingRinging, true}, {CallStatus::connected, true},
               {CallStatus::declined, false},       {CallStatus::ended, false},
               {CallStatus::failed, false}};
  for (const auto& c : cases) {
    // The status is printed as its number, so a failing case can be found in the table.
    EXPECT_EQ(CallSessionState{.status = c.status}.isInProgress(), c.inProgress)
        << static_cast<int>(c.status);
  }
}

}  // namespace
}  // namespace zt::app
