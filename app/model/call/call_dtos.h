#pragma once
// The bodies of the six one-to-one call routes. A writer writes every key, nulls included; a
// reader gives an absent or null key its default, and a key of another JSON type (or a body
// that is not an object) fails the read (platform::json::MappingError).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/codec.h"
#include "platform/json/read_rules.h"

namespace zt::app {

inline constexpr int kDefaultCallPort = 51516;

struct CallInviteDto {
  std::string sessionId{};
  std::string mediaType = "audio";
  std::string callerAlias = "Unknown";
  std::string callerFingerprint{};
  std::string callerVersion = "2.0";
  // -1 from a sender whose server is not running.
  std::int64_t callerPort = kDefaultCallPort;
  bool callerHttps = false;
};

struct CallAnswerDto {
  std::string sessionId{};
  bool accepted = false;
  std::optional<std::string> reason{};
};

struct CallHangupDto {
  std::string sessionId{};
  std::optional<std::string> reason{};
};

// An offer or an answer of the media session.
struct CallMediaDescriptionDto {
  std::string sessionId{};
  std::string sdp{};
  std::string type{};
};

struct CallMediaCandidateDto {
  std::string sessionId{};
  std::string candidate{};
  std::optional<std::string> sdpMid{};
  // Any JSON number, truncated; outside 0..255 the body is malformed.
  std::optional<int> sdpMLineIndex{};
};

// A missing sessionId fails the read. A description's type defaults by route ("offer" or
// "answer"), given as the start of the read: json::fromJson(body, CallMediaDescriptionDto{...}).
inline constexpr platform::json::ReadRules kCallReadRules{.failOnWrongType = true};

ZT_JSON_RECORD(CallInviteDto,
               (sessionId, mediaType, callerAlias, callerFingerprint, callerVersion, callerPort,
                callerHttps),
               .defaulted = {"mediaType", "callerAlias", "callerFingerprint", "callerVersion",
                             "callerPort", "callerHttps"})
ZT_JSON_READ_RULES(CallInviteDto, kCallReadRules)
ZT_JSON_RECORD(CallAnswerDto, (sessionId, accepted, reason), .defaulted = {"accepted"})
ZT_JSON_READ_RULES(CallAnswerDto, kCallReadRules)
ZT_JSON_RECORD(CallHangupDto, (sessionId, reason))
ZT_JSON_READ_RULES(CallHangupDto, kCallReadRules)
ZT_JSON_RECORD(CallMediaDescriptionDto, (sessionId, sdp, type), .defaulted = {"sdp", "type"})
ZT_JSON_READ_RULES(CallMediaDescriptionDto, kCallReadRules)
ZT_JSON_RECORD(CallMediaCandidateDto, (sessionId, candidate, sdpMid, sdpMLineIndex),
               .defaulted = {"candidate"})
// An SDP carries a handful of media lines; anything else is not a real candidate.
ZT_JSON_READ_RULES(CallMediaCandidateDto, .failOnWrongType = true,
                   .truncated = {{.field = "sdpMLineIndex", .min = 0, .max = 255}})

}  // namespace zt::app
