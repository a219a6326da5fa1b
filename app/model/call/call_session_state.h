#pragma once
// One one-to-one call as this device sees it (never stored, never sent), and the call service's
// state: at most one session, a finished one held until cleared or replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/call/screen_share_quality.h"

namespace zt::app {

enum class CallMediaType { audio, video };
enum class CallStatus {
  idle,
  outgoingRinging,
  incomingRinging,
  connected,
  declined,
  ended,
  failed
};

std::string_view callMediaTypeName(CallMediaType type);
// Unknown names read as audio.
CallMediaType callMediaTypeFromName(std::string_view name);

// What copyWith may change; an absent field keeps the old value.
struct CallSessionChange {
  std::optional<CallStatus> status{};
  std::optional<int> remotePort{};
  std::optional<bool> remoteHttps{};
  std::optional<std::int64_t> connectedAt{};
  std::optional<std::int64_t> endedAt{};
  std::optional<std::string> errorMessage{};
  std::optional<bool> localAudioMuted{};
  std::optional<bool> localScreenSharing{};
  std::optional<bool> remoteScreenSharing{};
  std::optional<std::string> screenShareErrorMessage{};
  std::optional<ScreenShareQuality> screenShareQuality{};
  bool clearErrorMessage = false;
  bool clearScreenShareErrorMessage = false;
};

struct CallSessionState {
  std::string sessionId{};
  bool isOutgoing = false;
  CallMediaType mediaType = CallMediaType::audio;
  CallStatus status = CallStatus::idle;
  std::string peerAlias{};
  std::string peerFingerprint{};
  // Null or empty: no endpoint, nothing is sent.
  std::optional<std::string> peerIp{};
  int remotePort = 0;
  bool remoteHttps = false;
  std::string peerVersion{};
  std::int64_t startedAt = 0;
  std::optional<std::int64_t> connectedAt{};
  std::optional<std::int64_t> endedAt{};
  std::optional<std::string> errorMessage{};
  bool localAudioMuted = false;
  bool localScreenSharing = false;
  bool remoteScreenSharing = false;
  std::optional<std::string> screenShareErrorMessage{};
  ScreenShareQuality screenShareQuality = kDefaultScreenShareQuality;

  bool isInProgress() const {
    return status == CallStatus::outgoingRinging || status == CallStatus::incomingRinging ||
           status == CallStatus::connected;
  }
  bool isFinished() const {
    return status == CallStatus::declined || status == CallStatus::ended ||
           status == CallStatus::failed;
  }
  CallSessionState copyWith(const CallSessionChange& change) const;

  bool operator==(const CallSessionState&) const = default;
};

struct CallState {
  std::optional<CallSessionState> activeSession{};

  bool operator==(const CallState&) const = default;
};

}  // namespace zt::app
