/*
 * Maps the bodies of the call routes to JSON and back. Each writer fills a fresh object from one
 * struct, and each reader wraps the body in a chat_json::Reader, which checks the types and
 * carries the struct's name for its errors. Session ids are mandatory when read, while other keys
 * either fall back to a default or stay unset. Ranges are checked for the media line index only.
 */
#include "app/model/call/call_dtos.h"

#include <cmath>

#include "app/model/chat/chat_json_reader.h"

namespace zt::app {

using platform::json::Json;

namespace {

// Keeps an unset text in the body as an explicit null, so the key is still written.
Json orNull(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

}  // namespace

Json toJson(const CallInviteDto& dto) {
  Json object = Json::object();
  object["sessionId"] = dto.sessionId;
  object["mediaType"] = dto.mediaType;
  object["callerAlias"] = dto.callerAlias;
  object["callerFingerprint"] = dto.callerFingerprint;
  object["callerVersion"] = dto.callerVersion;
  // Written as it stands, including -1 for a server that is not running.
  object["callerPort"] = dto.callerPort;
  object["callerHttps"] = dto.callerHttps;
  return object;
}

Json toJson(const CallAnswerDto& dto) {
  Json object = Json::object();
  object["sessionId"] = dto.sessionId;
  object["accepted"] = dto.accepted;
  object["reason"] = orNull(dto.reason);
  return object;
}

Json toJson(const CallHangupDto& dto) {
  Json object = Json::object();
  object["sessionId"] = dto.sessionId;
  object["reason"] = orNull(dto.reason);
  return object;
}

Json toJson(const CallMediaDescriptionDto& dto) {
  Json object = Json::object();
  object["sessionId"] = dto.sessionId;
  object["sdp"] = dto.sdp;
  object["type"] = dto.type;
  return object;
}

Json toJson(const CallMediaCandidateDto& dto) {
  Json object = Json::object();
  object["sessionId"] = dto.sessionId;
  object["candidate"] = dto.candidate;
  object["sdpMid"] = orNull(dto.sdpMid);
  object["sdpMLineIndex"] = dto.sdpMLineIndex ? Json(*dto.sdpMLineIndex) : Json();
  return object;
}

// The defaults are repeated here because value_or replaces whatever the struct was initialised
// with; they have to stay equal to the member initialisers in the header. A body with just a
// sessionId gives an audio call from "Unknown" on port 51516 without HTTPS.
CallInviteDto callInviteDtoFromJson(const Json& json) {
  const chat_json::Reader reader(json, "CallInviteDto");
  CallInviteDto dto;
  dto.sessionId = reader.requiredText("sessionId");
  dto.mediaType = reader.optionalText("mediaType").value_or("audio");
  dto.callerAlias = reader.optionalText("callerAlias").value_or("Unknown");
  dto.callerFingerprint = reader.optionalText("callerFingerprint").value_or("");
  dto.callerVersion = reader.optionalText("callerVersion").value_or("2.0");
  // The port is not range checked, so -1 and other unusable numbers reach the caller, who must
  // test before connecting.
  dto.callerPort = reader.optionalInteger("callerPort").value_or(kDefaultCallPort);
  dto.callerHttps = reader.optionalFlag("callerHttps").value_or(false);
  return dto;
}

// An answer that lacks the accepted key counts as a refusal, so a call is never taken up by
// omission.
CallAnswerDto callAnswerDtoFromJson(const Json& json) {
  const chat_json::Reader reader(json, "CallAnswerDto");
  return CallAnswerDto{.sessionId = reader.requiredText("sessionId"),
                       .accepted = reader.optionalFlag("accepted").value_or(false),
                       .reason = reader.optionalText("reason")};
}

// A missing reason stays unset, distinct from an empty one.
CallHangupDto callHangupDtoFromJson(const Json& json) {
  const chat_json::Reader reader(json, "CallHangupDto");
  return CallHangupDto{.sessionId = reader.requiredText("sessionId"),
                       .reason = reader.optionalText("reason")};
}

// Offers and answers share this reader, and defaultType tells them apart when the body names no
// type. It must not be null, since it is made into a string in that case. A type in the body wins
// over it, even if it differs from the route's.
CallMediaDescriptionDto callMediaDescriptionDtoFromJson(const Json& json, const char* defaultType) {
  const chat_json::Reader reader(json, "CallMediaDescriptionDto");
  return CallMediaDescriptionDto{.sessionId = reader.requiredText("sessionId"),
                                 .sdp = reader.optionalText("sdp").value_or(""),
                                 .type = reader.optionalText("type").value_or(defaultType)};
}

CallMediaCandidateDto callMediaCandidateDtoFromJson(const Json& json) {
  const chat_json::Reader reader(json, "CallMediaCandidateDto");
  CallMediaCandidateDto dto{.sessionId = reader.requiredText("sessionId"),
                            .candidate = reader.optionalText("candidate").value_or(""),
                            .sdpMid = reader.optionalText("sdpMid"),
                            .sdpMLineIndex = std::nullopt};
  // Read as a double so that a fractional number is accepted too; absent or null leaves the index
  // unset.
  if (const std::optional<double> index = reader.optionalNumber("sdpMLineIndex")) {
    // Truncation comes before the range test, so 255.7 is accepted as 255 and -0.5 as 0, while 256
    // and -1 fail. The negated form of the test also rejects NaN, for which both comparisons are
    // false. Testing first matters because converting an out-of-range double to int is undefined.
    const double whole = std::trunc(*index);
    // An SDP carries a handful of media lines; anything else is not a real candidate.
    if (!(whole >= 0 && whole <= 255)) reader.fail("sdpMLineIndex", "outside 0..255");
    dto.sdpMLineIndex = static_cast<int>(whole);
  }
  return dto;
}

}  // namespace zt::app
