#pragma once
// CallService: the one-to-one call on this device (at most one), changed only through its
// actions. Runs on the core loop. Its outside world (delivery of call messages, the chat
// summary, timers, the clock, the language) comes in through the small interfaces of
// CallServiceParts so tests can drive it alone. The screen share is its CallScreenShare.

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
#include "app/provider/call/call_clock.h"
#include "app/provider/call/call_screen_share.h"
#include "app/provider/call/call_service_ports.h"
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

// What a dead media connection leaves in the ended call.
inline constexpr std::string_view kCallConnectionLost = "The call's connection was lost.";

class CallService : public platform::state::Notifier<CallState>, private CallScreenShare::Call {
 public:
  explicit CallService(CallServiceParts parts);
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
  std::shared_ptr<platform::media::MediaPeer> mediaPeer(
      const std::string& sessionId) const override;
  // Closes and forgets the call's media; nothing when there are none.
  void closeMediaSession(const std::string& sessionId);

  // This side's screen share in the connected call (see CallScreenShare).
  asio::awaitable<void> toggleCallScreenShare(std::optional<bool> enabled,
                                              std::optional<std::string> sourceId) {
    return _screenShare.toggle(std::move(enabled), std::move(sourceId));
  }
  asio::awaitable<void> setCallScreenShareQuality(ScreenShareQuality quality) {
    return _screenShare.setQuality(quality);
  }
  asio::awaitable<void> startScreenShare(CallSessionState session,
                                         std::optional<std::string> sourceId,
                                         std::optional<ScreenShareQuality> qualityOverride) {
    return _screenShare.start(std::move(session), std::move(sourceId), qualityOverride);
  }
  asio::awaitable<void> stopScreenShare(bool renegotiate, std::string sessionId) {
    return _screenShare.stop(renegotiate, std::move(sessionId));
  }
  std::optional<std::string> getLastScreenShareSourceId(const std::string& sessionId) const {
    return _screenShare.lastSourceId(sessionId);
  }
  bool hasRemoteScreenShare(const std::string& sessionId) const {
    return _screenShare.hasRemoteShare(sessionId);
  }

  // A call is in progress or being started: the group call service treats this as busy.
  bool isBusy() const;
  bool inGroupCallNow() const { return inGroupCall(); }

  void scheduleOutgoingRingTimeout(const std::string& sessionId);
  // With an id, only that session's timer is cancelled.
  void cancelOutgoingRingTimeout(const std::optional<std::string>& sessionId = std::nullopt);

 private:
  void install(CallSessionState session) override;
  const std::optional<CallSessionState>& activeSession() const override {
    return state().activeSession;
  }
  // Tells the activity whether a call is in progress or being started.
  void publishBusy();
  void setPreparingStart(bool preparing);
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
  bool inGroupCall() const;

  struct MediaSession {
    std::shared_ptr<platform::media::MediaPeer> peer{};
    // One negotiation step at a time; when both sides offer at once the callee gives way.
    std::shared_ptr<platform::media::MediaNegotiation> negotiation{};
    std::vector<CallMediaCandidateDto> pendingCandidates{};
  };
  // Makes an offer for the current tracks (edited by `edit`) after the previous step, and
  // delivers it; the answer frees the slot.
  asio::awaitable<void> sendOffer(CallSessionState session,
                                  std::function<std::string(const std::string&)> edit) override;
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
  std::string errorText(const std::exception& e) const override;

  CallServiceParts _parts;
  std::map<std::string, MediaSession> _mediaSessions;
  CallScreenShare _screenShare;
  std::unique_ptr<CallTimer> _outgoingRingTimer;
  std::optional<std::string> _outgoingRingSessionId;
  std::unique_ptr<CallTimer> _incomingRingTimer;
  bool _preparingStart = false;
};

// The program's parts (timers on the core loop, the call client, the chat service, the
// current language, webrtcbin media, the screen capture, the shared call activity).
CallServiceParts programCallServiceParts(platform::state::Ref& ref);

inline const platform::state::NotifierProvider<CallService> callProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<CallService>(programCallServiceParts(ref));
    }};

}  // namespace zt::app
