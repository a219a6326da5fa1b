#pragma once
// The bodies of the six one-to-one call routes. A writer writes every key, nulls included; a
// reader gives an absent or null key its default, and a key of another JSON type (or a body
// that is not an object) fails the read (platform::json::MappingError).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/codec.h"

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

platform::json::Json toJson(const CallInviteDto& dto);
platform::json::Json toJson(const CallAnswerDto& dto);
platform::json::Json toJson(const CallHangupDto& dto);
platform::json::Json toJson(const CallMediaDescriptionDto& dto);
platform::json::Json toJson(const CallMediaCandidateDto& dto);

CallInviteDto callInviteDtoFromJson(const platform::json::Json& json);
CallAnswerDto callAnswerDtoFromJson(const platform::json::Json& json);
CallHangupDto callHangupDtoFromJson(const platform::json::Json& json);
// defaultType: "offer" for the offer route, "answer" for the answer route.
CallMediaDescriptionDto callMediaDescriptionDtoFromJson(const platform::json::Json& json,
                                                        const char* defaultType);
CallMediaCandidateDto callMediaCandidateDtoFromJson(const platform::json::Json& json);

}  // namespace zt::app
