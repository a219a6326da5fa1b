#pragma once
// What CallService needs of the rest of the program, as small interfaces so that tests drive it
// alone: the delivery of the call's messages, the program around the call (this device, the
// language, the conversation's line, the ringing notice) and the call's media. Its time comes
// as a CallClock, a screen share's capture as a ScreenCapture.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/model/call/call_session_state.h"
#include "common/model/api_route.h"
#include "common/model/device.h"
#include "platform/json/codec.h"
#include "platform/media/media_negotiation.h"
#include "platform/media/media_peer.h"

namespace zt::app {

namespace asio = boost::asio;

class CallActivity;
class CallClock;
class ScreenCapture;
class Translations;

inline constexpr std::chrono::seconds kOutgoingRingTimeout{30};
// The callee gives up a little after the caller would have, so the caller's own "unanswered"
// hang-up normally arrives first; this one only ends calls whose caller vanished.
inline constexpr std::chrono::seconds kIncomingRingTimeout{35};

// A line for the peer's conversation when a connected call ends.
struct CallSummary {
  std::string alias{};
  std::string fingerprint{};
  std::optional<std::string> ip{};
  std::string text{};
  bool outgoing = false;
  bool incrementUnread = true;
};

class CallMessenger {
 public:
  virtual ~CallMessenger() = default;
  // POSTs a call message to the session's peer; throws the user's text when it fails.
  virtual asio::awaitable<void> deliver(CallSessionState to, common::ApiRoute route,
                                        platform::json::Json body) = 0;
  // Finds the port and scheme on which the peer's server answers; throws the user's text.
  virtual asio::awaitable<common::Device> resolve(common::Device target) = 0;
};

class CallHost {
 public:
  virtual ~CallHost() = default;
  // This device as the invitations describe it.
  virtual common::Device originDevice() = 0;
  virtual const Translations& translations() = 0;
  virtual void addSummary(CallSummary summary) = 0;
  // The incoming-call notification and ringtone, started and stopped without waiting.
  virtual void notifyIncomingCall(const CallSessionState& session) = 0;
  virtual void cancelCallNotification(const std::string& sessionId) = 0;
};

class CallMedia {
 public:
  virtual ~CallMedia() = default;
  // Opens one call's media; its events must arrive on the core loop.
  virtual asio::awaitable<std::shared_ptr<platform::media::MediaPeer>> openPeer(
      platform::media::MediaPeerEvents events) = 0;
};

struct CallLimits {
  std::chrono::milliseconds outgoingRing = kOutgoingRingTimeout;
  std::chrono::milliseconds incomingRing = kIncomingRingTimeout;
  // How long a new offer waits for the answer to the one before.
  std::chrono::milliseconds negotiationWait = platform::media::kNegotiationWaitLimit;
};

struct CallServiceParts {
  std::shared_ptr<CallClock> clock{};
  std::shared_ptr<CallHost> host{};
  // None: nothing is sent, and a call cannot start.
  std::shared_ptr<CallMessenger> messenger{};
  // None: calls carry no media (tests of the signalling alone).
  std::shared_ptr<CallMedia> media{};
  // None: this build cannot share its screen.
  std::shared_ptr<ScreenCapture> screenCapture{};
  // None: no group call to exclude.
  std::shared_ptr<CallActivity> activity{};
  CallLimits limits{};
};

}  // namespace zt::app
