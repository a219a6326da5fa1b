/*
 * Converts call media types to and from their names and derives a new session state from an old
 * one. States are changed by copying, so the original stays as it was.
 */
#include "app/model/call/call_session_state.h"

namespace zt::app {

std::string_view callMediaTypeName(CallMediaType type) {
  return type == CallMediaType::video ? "video" : "audio";
}

// The match is exact and case sensitive: "Video" reads as audio.
CallMediaType callMediaTypeFromName(std::string_view name) {
  return name == "video" ? CallMediaType::video : CallMediaType::audio;
}

// Does not check whether a status change makes sense; that is up to the caller.
CallSessionState CallSessionState::copyWith(const CallSessionChange& change) const {
  CallSessionState next = *this;
  if (change.status) next.status = *change.status;
  if (change.remotePort) next.remotePort = *change.remotePort;
  if (change.remoteHttps) next.remoteHttps = *change.remoteHttps;
  if (change.connectedAt) next.connectedAt = change.connectedAt;
  if (change.endedAt) next.endedAt = change.endedAt;
  if (change.errorMessage) next.errorMessage = change.errorMessage;
  // An absent message means "keep", so removal needs its own flag. It is applied after the
  // assignment and wins when both are given.
  if (change.clearErrorMessage) next.errorMessage.reset();
  if (change.localAudioMuted) next.localAudioMuted = *change.localAudioMuted;
  if (change.localScreenSharing) next.localScreenSharing = *change.localScreenSharing;
  if (change.remoteScreenSharing) next.remoteScreenSharing = *change.remoteScreenSharing;
  if (change.screenShareErrorMessage) next.screenShareErrorMessage = change.screenShareErrorMessage;
  if (change.clearScreenShareErrorMessage) next.screenShareErrorMessage.reset();
  if (change.screenShareQuality) next.screenShareQuality = *change.screenShareQuality;
  return next;
}

}  // namespace zt::app
