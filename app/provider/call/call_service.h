#pragma once
// CallService: the one-to-one call on this device (at most one), changed only through its
// actions. Runs on the core loop. Its outside world (delivery of call messages, the chat
// summary, timers, the clock, the language) comes in through CallServiceDeps so tests can
// drive it alone.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/call/call_dtos.h"
#include "app/model/call/call_session_state.h"
#include "common/model/api_route.h"
#include "common/model/device.h"
#include "platform/json/codec.h"
#include "platform/media/media_peer.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::platform::media {
class MediaNegotiation;
}

namespace zt::app {

namespace asio = boost::asio;

class Translations;

inline constexpr std::chrono::seconds kOutgoingRingTimeout{30};
// The callee gives up a little after the caller would have, so the caller's own "unanswered"
// hang-up normally arrives first; this one only ends calls whose caller vanished.
inline constexpr std::chrono::seconds kIncomingRingTimeout{35};

struct IncomingCall {
  std::string sessionId{};
  CallMediaType mediaType = CallMediaType::audio;
  std::string callerAlias{};
  std::string callerFingerprint{};
  std::optional<std::string> ip{};
  bool https = false;
  int port = 0;
  std::string callerVersion{};
};

// A line for the peer's conversation when a connected call ends.
struct CallSummary {
  std::string alias{};
  std::string fingerprint{};
  std::optional<std::string> ip{};
  std::string text{};
  bool outgoing = false;
  bool incrementUnread = true;
};

// A one-shot timer; destroying it cancels it.
class CallTimer {
 public:
  virtual ~CallTimer() = default;
};

struct CallServiceDeps {
  // POSTs a call message to the session's peer; throws when it fails. Empty: nothing is sent.
  std::function<asio::awaitable<void>(CallSessionState to, common::ApiRoute route,
                                      platform::json::Json body)>
      deliver{};
  // Finds the port and scheme on which the peer's server answers; throws the user's text.
  // Empty: the target's own endpoint is used.
  std::function<asio::awaitable<common::Device>(common::Device target)> resolve{};
  std::function<void(CallSummary)> addSummary{};
  // The incoming-call notification and ringtone, started and stopped without waiting.
  std::function<void(const CallSessionState& session)> notifyIncomingCall{};
  std::function<void(const std::string& sessionId)> cancelCallNotification{};
  // Runs fire on the core loop after the delay unless the timer was destroyed first.
  std::function<std::unique_ptr<CallTimer>(std::chrono::milliseconds delay,
                                           std::function<void()> fire)>
      startTimer{};
  // Starts work on the core loop without waiting for it.
  std::function<void(asio::awaitable<void> work)> spawn{};
  std::function<std::int64_t()> now{};
  std::function<const Translations&()> translations{};
  // This device as the invitations describe it.
  std::function<common::Device()> originDevice{};
  // Opens one call's media; its events must arrive on the core loop. Empty: calls carry no
  // media (tests of the signalling alone).
  std::function<asio::awaitable<std::shared_ptr<platform::media::MediaPeer>>(
      platform::media::MediaPeerEvents events)>
      openMedia{};
  // True while this device is in a group call: a one-to-one call is then busy both ways. The
  // group call service fills it (setGroupCallBusyCheck) when it is made after this one.
  std::function<bool()> inGroupCall{};
  // The capture of a screen share: the chosen source (none: the platform's default) at the
  // quality's size and rate. Throws when it cannot capture. Empty: this build cannot share.
  std::function<std::shared_ptr<platform::media::VideoSource>(std::optional<std::string> sourceId,
                                                              ScreenShareQuality quality)>
      openScreenCapture{};
};

// What a dead media connection leaves in the ended call.
inline constexpr std::string_view kCallConnectionLost = "The call's connection was lost.";

class CallService : public platform::state::Notifier<CallState> {
 public:
  explicit CallService(CallServiceDeps deps);
  ~CallService() override;

  // Places an audio call. Refused while a call is in progress or another start is still being
  // prepared; a target without address or port fails at once without traffic.
  asio::awaitable<void> startOutgoingCall(common::Device target);
  // A new incomingRinging session, unless a call is in progress; rings for kIncomingRingTimeout.
  void receiveIncomingCall(IncomingCall call);
  // The user answers the ringing incoming call. Accepting tells the caller and connects; a
  // failed delivery fails the call. Declining tells the caller (best effort).
  asio::awaitable<void> acceptIncomingCall();
  asio::awaitable<void> declineIncomingCall();
  // Acts only on an outgoing call that still rings: a late answer (after a time-out, a
  // hang-up or a refusal) changes nothing.
  asio::awaitable<void> receiveCallAnswer(std::string sessionId, bool accepted,
                                          std::optional<std::string> reason);
  asio::awaitable<void> expireOutgoingCall(std::string sessionId);
  // The user ends the call, whatever its status.
  asio::awaitable<void> hangupCall();
  // The user mutes or unmutes the own microphone of the call in progress.
  void toggleCallMute();
  // Ends the active session when it has this id; the peer's reason, when given, is kept.
  void receiveRemoteHangup(const std::string& sessionId, std::optional<std::string> reason);
  void clearCallSession();

  // The media of the call (one peer connection). Each acts only on the active session with
  // that id; a failure fails the call with the user's text and closes its media.
  asio::awaitable<void> receiveCallMediaOffer(CallMediaDescriptionDto offer);
  asio::awaitable<void> receiveCallMediaAnswer(CallMediaDescriptionDto answer);
  asio::awaitable<void> receiveCallMediaCandidate(CallMediaCandidateDto candidate);
  // A new offer on the open media (after a video source was linked or unlinked).
  asio::awaitable<void> renegotiateMedia(const std::string& sessionId);
  // The open media of a call, for the screen share to link its source and sink; null without.
  std::shared_ptr<platform::media::MediaPeer> mediaPeer(const std::string& sessionId) const;
  // Closes and forgets the call's media; nothing when there are none.
  void closeMediaSession(const std::string& sessionId);

  // This side's screen share in the connected call. enabled none: flip; sourceId none: the
  // default source. A failure is kept as the session's screenShareErrorMessage; the call goes on.
  asio::awaitable<void> toggleCallScreenShare(std::optional<bool> enabled,
                                              std::optional<std::string> sourceId);
  // Stored for the next share; while sharing, the capture restarts on the same source.
  asio::awaitable<void> setCallScreenShareQuality(ScreenShareQuality quality);
  asio::awaitable<void> startScreenShare(CallSessionState session,
                                         std::optional<std::string> sourceId,
                                         std::optional<ScreenShareQuality> qualityOverride);
  // Never fails for a missing media session; renegotiates only when asked and still connected.
  asio::awaitable<void> stopScreenShare(bool renegotiate, std::string sessionId);
  std::optional<std::string> getLastScreenShareSourceId(const std::string& sessionId) const;
  bool hasRemoteScreenShare(const std::string& sessionId) const;

  // A call is in progress or being started: the group call service treats this as busy.
  bool isBusy() const;
  bool inGroupCallNow() const { return inGroupCall(); }
  void setGroupCallBusyCheck(std::function<bool()> inGroupCall);

  void scheduleOutgoingRingTimeout(const std::string& sessionId);
  // With an id, only that session's timer is cancelled.
  void cancelOutgoingRingTimeout(const std::optional<std::string>& sessionId = std::nullopt);

 private:
  void install(CallSessionState session);
  void addCallSummaryMessage(std::int64_t endedAt, const CallSessionState& session,
                             bool incrementUnread);
  // Delivers and ignores a failure: refusals, hang-ups and time-outs are best effort.
  // Delivers and throws the user's text of a failure.
  asio::awaitable<void> deliverMessage(CallSessionState to, common::ApiRoute route,
                                       platform::json::Json body);
  asio::awaitable<void> deliverQuietly(CallSessionState to, common::ApiRoute route,
                                       platform::json::Json body);
  void expireIncomingCall(const std::string& sessionId);
  const CallSessionState* activeWithId(const std::string& sessionId) const;
  // Throws the user's text when the peer cannot be reached.
  asio::awaitable<common::Device> resolve(common::Device target);
  void cancelNotification(const std::string& sessionId);
  bool inGroupCall() const { return _deps.inGroupCall && _deps.inGroupCall(); }

  struct MediaSession {
    std::shared_ptr<platform::media::MediaPeer> peer{};
    // One negotiation step at a time; when both sides offer at once the callee gives way.
    std::shared_ptr<platform::media::MediaNegotiation> negotiation{};
    std::vector<CallMediaCandidateDto> pendingCandidates{};
  };
  // Makes an offer for the current tracks (edited by `edit`) after the previous step, and
  // delivers it; the answer frees the slot.
  asio::awaitable<void> sendOffer(CallSessionState session,
                                  std::function<std::string(const std::string&)> edit);
  // Opens the call's media when none are open; throws when they cannot be made.
  asio::awaitable<void> ensureMediaSession(const CallSessionState& session);
  // Caller: opens the media when needed, makes the offer and delivers it.
  asio::awaitable<void> startOutgoingOffer(const CallSessionState& session);
  asio::awaitable<void> handleRemoteOffer(CallMediaDescriptionDto offer, CallSessionState session);
  asio::awaitable<void> flushPendingCandidates(const std::string& sessionId);
  // Fails the active session `sessionId` (when it is still in progress) and closes its media.
  void failMedia(const std::string& sessionId, const std::string& text);
  void onMediaConnectionState(const std::string& sessionId, const std::string& state);
  void setRemoteScreenSharing(const std::string& sessionId, bool enabled);
  std::string errorText(const std::exception& e) const;

  // A new offer for the current tracks, its SDP carrying the share's bandwidth while sharing.
  asio::awaitable<void> renegotiateScreenMedia(CallSessionState session,
                                               std::optional<ScreenShareQuality> quality);
  std::string toScreenShareErrorMessage(const std::exception& e) const;
  // After giving way to the peer's offer: offers again; a failure is logged, the call goes on.
  asio::awaitable<void> reofferCurrentTracks(CallSessionState session);
  struct ScreenShareRuntime {
    std::shared_ptr<platform::media::VideoSource> source{};  // set exactly while sharing
    std::optional<std::string> lastSourceId{};
  };

  CallServiceDeps _deps;
  std::map<std::string, MediaSession> _mediaSessions;
  std::map<std::string, ScreenShareRuntime> _screenShares;
  std::unique_ptr<CallTimer> _outgoingRingTimer;
  std::optional<std::string> _outgoingRingSessionId;
  std::unique_ptr<CallTimer> _incomingRingTimer;
  bool _preparingStart = false;
};

// The program's deps (asio timers on the core loop, the chat service, the current language).
CallServiceDeps programCallServiceDeps(platform::state::Ref& ref);

inline const platform::state::NotifierProvider<CallService> callProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<CallService>(programCallServiceDeps(ref));
    }};

}  // namespace zt::app
