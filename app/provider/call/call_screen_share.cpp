/*
 * Switches this side's screen share on and off during a call and changes its quality. toggle and
 * setQuality work through start and stop, which link or unlink the video source at the call's
 * media peer, and offerForShare then has the call send a new offer. Errors travel as exceptions up
 * to those two, which turn them into the session's error text. State sits in two places, the
 * call's active session and _shares by session id. The call can change while a coroutine waits, so
 * both look the session up again by id before they write a result.
 */
#include "app/provider/call/call_screen_share.h"

#include <stdexcept>
#include <utility>

#include "app/provider/call/screen_capture_source.h"
#include "app/provider/call/screen_share_encoding.h"
#include "common/util/log_text.h"
#include "common/util/logger.h"

namespace zt::app {

namespace {

constexpr std::string_view kMediaNotInitialized = "Media session not initialized.";
constexpr std::string_view kMissingRenegotiationEndpoint =
    "Missing remote endpoint for media renegotiation.";
constexpr std::string_view kPluginMissingText =
    "Screen sharing plugin is not available on this platform build.";
constexpr std::string_view kNotSupportedText = "Current device does not support screen sharing.";

// Carries the call service's logger name, so share lines appear among the other lines of the call.
const common::Logger& shareLogger() {
  static const common::Logger logger("Zentrove.CallService");
  return logger;
}

// This build has no capture at all.
class ScreenCaptureMissing : public std::runtime_error {
 public:
  // A type of its own lets toErrorMessage tell this case from other failures; the text here
  // reaches the log, not the user.
  ScreenCaptureMissing() : std::runtime_error("no screen capture in this build") {}
};

std::string qualityText(ScreenShareQuality quality) {
  return "ScreenShareQuality." + std::string(screenShareQualityName(quality));
}

}  // namespace

// The call service passes itself while it is still being constructed, so the constructor must do
// no more than store the reference. A null capture is accepted and turns into an error when a
// share starts.
CallScreenShare::CallScreenShare(Call& call, std::shared_ptr<ScreenCapture> capture)
    : _call(call), _capture(std::move(capture)) {}

// Null when no session is active or another one has taken its place. The pointer leads into the
// call's state and holds until the next install or suspension; copy the session to keep it longer.
const CallSessionState* CallScreenShare::activeWithId(const std::string& sessionId) const {
  const auto& active = _call.activeSession();
  return active && active->sessionId == sessionId ? &*active : nullptr;
}

// Picks the user's text in three steps: the exception's type, then marker words in its message,
// then the call's own wording. For example, start throws "getDisplayMedia gave no capture" when
// the source opens to nothing, which matches the first marker and gives kNotSupportedText; "Media
// session not initialized." matches neither and goes to errorText.
std::string CallScreenShare::toErrorMessage(const std::exception& e) const {
  if (dynamic_cast<const ScreenCaptureMissing*>(&e) != nullptr)
    return std::string(kPluginMissingText);
  const std::string text = e.what();
  if (text.find("getDisplayMedia") != std::string::npos ||
      text.find("NotSupportedError") != std::string::npos)
    return std::string(kNotSupportedText);
  return _call.errorText(e);
}

asio::awaitable<void> CallScreenShare::toggle(std::optional<bool> enabledFlag,
                                              std::optional<std::string> sourceId) {
  const auto& active = _call.activeSession();
  if (!active || active->status != CallStatus::connected) {
    shareLogger().info("[CALL][SCREEN] ignore toggle because session not connected");
    co_return;
  }
  // A copy, because a hang-up or another change may replace the active session while start or stop
  // waits.
  const CallSessionState session = *active;
  const bool enabled = enabledFlag.value_or(!session.localScreenSharing);
  std::optional<std::string> failure;
  try {
    if (enabled) {
      auto starting = start(session, sourceId, std::nullopt);
      co_await std::move(starting);
    } else {
      auto stopping = stop(true, session.sessionId);
      co_await std::move(stopping);
    }
  } catch (const std::exception& e) {
    shareLogger().warning("[CALL][SCREEN] toggle failed session=" +
                          common::escapeLogText(session.sessionId) + " error=" + e.what());
    failure = toErrorMessage(e);
  }
  // Into the call that is current now, and only when it is still the same call.
  const CallSessionState* now = activeWithId(session.sessionId);
  if (now == nullptr) co_return;
  // The change is laid over the session as it is now, so a mute or a remote share that arrived
  // meanwhile is kept.
  if (failure) {
    _call.install(
        now->copyWith({.localScreenSharing = false, .screenShareErrorMessage = *failure}));
  } else {
    _call.install(
        now->copyWith({.localScreenSharing = enabled, .clearScreenShareErrorMessage = true}));
  }
}

// The quality is the override if given, else the active session's, else that of the session passed
// in. Missing media, a missing capture and a failed offer leave as exceptions for the caller to
// turn into text.
asio::awaitable<void> CallScreenShare::start(CallSessionState session,
                                             std::optional<std::string> sourceId,
                                             std::optional<ScreenShareQuality> qualityOverride) {
  const auto& active = _call.activeSession();
  const ScreenShareQuality quality =
      qualityOverride ? *qualityOverride
                      : (active ? active->screenShareQuality : session.screenShareQuality);
  const std::string id = session.sessionId;
  shareLogger().info("[CALL][SCREEN] start requested session=" + common::escapeLogText(id) +
                     " sourceId=" + common::escapeLogText(sourceId.value_or("null")) +
                     " quality=" + qualityText(quality));
  std::shared_ptr<platform::media::MediaPeer> peer = _call.mediaPeer(id);
  if (!peer) throw std::runtime_error(std::string(kMediaNotInitialized));
  // operator[] adds an empty entry for a session without one, which counts as no share. Nothing
  // suspends from here until the source is stored, so two overlapping starts on one thread cannot
  // both open a capture.
  if (_shares[id].source) co_return;  // a share runs already
  if (!_capture) throw ScreenCaptureMissing();
  // Opened before anything is recorded, so a failed capture leaves the media peer without a new
  // source.
  std::shared_ptr<platform::media::VideoSource> source = _capture->open(sourceId, quality);
  if (!source) throw std::runtime_error("getDisplayMedia gave no capture");
  shareLogger().info("[CALL][SCREEN] getDisplayMedia success session=" + common::escapeLogText(id));
  Runtime& share = _shares[id];
  share.source = source;
  share.lastSourceId = sourceId;
  // Linked before the offer is made, so that the offer describes the video track.
  peer->setVideoSource(source);
  // The sender's numbers: the quality's bitrate and frame-rate cap.
  const ScreenCaptureProfile& profile = screenCaptureProfile(quality);
  // The SDP figure is in kilobits per second and is turned into bits here: 2500 would become
  // 2500000. The braces widen it to 64 bits before the multiplication.
  const platform::media::VideoEncoding encoding{
      .maxBitrate =
          std::int64_t{screenShareSdpBandwidth(ScreenShareCopy::oneToOne, quality)} * 1000,
      .maxFramerate = static_cast<int>(profile.maxFrameRate)};
  peer->setVideoEncoding(encoding);
  shareLogger().info("[CALL][SCREEN] sender params applied=true quality=" + qualityText(quality) +
                     " maxBitrate=" + std::to_string(encoding.maxBitrate) +
                     " maxFps=" + std::to_string(encoding.maxFramerate) +
                     " degradation=" + std::string(profile.degradationPreference));
  auto renegotiating = offerForShare(session, quality);
  co_await std::move(renegotiating);
  shareLogger().info("[CALL][SCREEN] renegotiation sent session=" + common::escapeLogText(id));
}

// setQuality passes false for renegotiate, because the restart that follows sends one offer for
// both steps.
asio::awaitable<void> CallScreenShare::stop(bool renegotiate, std::string sessionId) {
  shareLogger().info("[CALL][SCREEN] stop requested session=" + common::escapeLogText(sessionId) +
                     " renegotiate=" + (renegotiate ? "true" : "false"));
  std::shared_ptr<platform::media::MediaPeer> peer = _call.mediaPeer(sessionId);
  if (!peer) co_return;
  auto share = _shares.find(sessionId);
  if (share != _shares.end() && share->second.source) {
    peer->setVideoSource(nullptr);
    share->second.source.reset();  // the source id stays for a restart
  }
  if (!renegotiate) co_return;
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr || active->status != CallStatus::connected) co_return;
  const CallSessionState current = *active;
  // With the source gone, the edit in offerForShare sees no share and tunes the SDP for none.
  auto renegotiating = offerForShare(current, std::nullopt);
  co_await std::move(renegotiating);
}

// The common way of start, stop and the repeat after crossed offers. Open media and a peer address
// are tested before an offer is asked for, so a lack of either does not begin a negotiation.
asio::awaitable<void> CallScreenShare::offerForShare(
    CallSessionState session, std::optional<ScreenShareQuality> qualityOverride) {
  const std::string id = session.sessionId;
  std::shared_ptr<platform::media::MediaPeer> peer = _call.mediaPeer(id);
  if (!peer) throw std::runtime_error(std::string(kMediaNotInitialized));
  if (!session.peerIp || session.peerIp->empty())
    throw std::runtime_error(std::string(kMissingRenegotiationEndpoint));
  const ScreenShareQuality quality = qualityOverride.value_or(session.screenShareQuality);
  // webrtcbin applied the offer as made; the peer reads the bandwidth from the one it gets. The
  // share is read when the offer is made: a change waiting for an earlier answer sees it then.
  std::function<std::string(const std::string&)> edit = [this, id,
                                                         quality](const std::string& sdp) {
    const auto share = _shares.find(id);
    const bool sharing = share != _shares.end() && share->second.source != nullptr;
    return tuneSdpForScreenShare(ScreenShareCopy::oneToOne, sdp, sharing, quality);
  };
  // The edit may run after a wait, so it holds a copy of the id rather than an entry of _shares,
  // and this object has to live until then.
  auto offering = _call.sendOffer(session, std::move(edit));
  co_await std::move(offering);
}

// The call service spawns this, so nobody waits for a result and errors are caught here.
asio::awaitable<void> CallScreenShare::reofferCurrentTracks(CallSessionState session) {
  const std::string id = session.sessionId;
  try {
    auto renegotiating = offerForShare(session, std::nullopt);
    co_await std::move(renegotiating);
  } catch (const std::exception& e) {
    shareLogger().warning("[CALL][MEDIA] offer after crossed offers failed session=" +
                          common::escapeLogText(id) + " error=" + e.what());
  }
}

asio::awaitable<void> CallScreenShare::setQuality(ScreenShareQuality quality) {
  const auto& active = _call.activeSession();
  if (!active || active->status != CallStatus::connected) co_return;
  // Choosing the quality already in force returns early and spares a running share a restart.
  if (active->screenShareQuality == quality) co_return;
  const CallSessionState updated =
      active->copyWith({.screenShareQuality = quality, .clearScreenShareErrorMessage = true});
  if (!updated.localScreenSharing) {
    _call.install(updated);
    co_return;
  }
  const std::string id = updated.sessionId;
  std::optional<std::string> failure;
  try {
    // The same screen or window again, at the new numbers; only the start renegotiates.
    auto stopping = stop(false, id);
    co_await std::move(stopping);
    // stop keeps the entry's lastSourceId, so it can still be read here. None means the default
    // source.
    const std::optional<std::string> sourceId = lastSourceId(id);
    // The quality goes in as an override: updated is not installed yet, so the active session that
    // start consults still holds the old value.
    auto starting = start(updated, sourceId, quality);
    co_await std::move(starting);
  } catch (const std::exception& e) {
    failure = toErrorMessage(e);
  }
  const CallSessionState* now = activeWithId(id);
  if (now == nullptr) co_return;
  // The new quality is stored even when the restart fails; the share is then marked as off, and
  // the next one uses the new choice.
  CallSessionChange change{.screenShareQuality = quality};
  if (failure) {
    change.localScreenSharing = false;
    change.screenShareErrorMessage = *failure;
  } else {
    change.localScreenSharing = true;
    change.clearScreenShareErrorMessage = true;
  }
  _call.install(now->copyWith(change));
}

// Gives none once the call's media are closed, even if _shares still has an entry for the session.
std::optional<std::string> CallScreenShare::lastSourceId(const std::string& sessionId) const {
  if (!_call.mediaPeer(sessionId)) return std::nullopt;
  const auto share = _shares.find(sessionId);
  return share == _shares.end() ? std::nullopt : share->second.lastSourceId;
}

bool CallScreenShare::hasRemoteShare(const std::string& sessionId) const {
  const CallSessionState* active = activeWithId(sessionId);
  return _call.mediaPeer(sessionId) != nullptr && active != nullptr && active->remoteScreenSharing;
}

}  // namespace zt::app
