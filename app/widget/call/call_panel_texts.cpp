/*
 * Turns the state of a call or a group room into panel text and an ordered list of controls. For a
 * one-to-one call both are derived straight from the session. For a group, groupCallPanelViewOf
 * first reduces the room to a small view, and the title and controls are then worked out from that
 * view alone. Nothing is kept between calls, and the caller passes the language to each function
 * whose text depends on it.
 */
#include "app/widget/call/call_panel_texts.h"

namespace zt::app {

namespace {

std::string pick(bool chinese, const char* english, const char* simplifiedChinese) {
  return chinese ? simplifiedChinese : english;
}

}  // namespace

std::string_view callStatusName(CallStatus status) {
  switch (status) {
    case CallStatus::idle:
      return "idle";
    case CallStatus::outgoingRinging:
      return "outgoingRinging";
    case CallStatus::incomingRinging:
      return "incomingRinging";
    case CallStatus::connected:
      return "connected";
    case CallStatus::declined:
      return "declined";
    case CallStatus::ended:
      return "ended";
    case CallStatus::failed:
      return "failed";
  }
  // Reached only for a value outside the enumerators. Without a default case the compiler can warn
  // when a new status is not handled.
  return "idle";
}

std::string screenShareQualityLabel(ScreenShareQuality quality, bool chinese) {
  switch (quality) {
    case ScreenShareQuality::smooth:
      return pick(chinese, "Smooth", "流畅");
    case ScreenShareQuality::clear:
      return pick(chinese, "Clear", "清晰");
    case ScreenShareQuality::ultra:
      return pick(chinese, "Ultra", "超清");
  }
  return pick(chinese, "Clear", "清晰");
}

std::string callStatusLine(const CallSessionState& s, CallPanelForm form, bool chinese) {
  switch (s.status) {
    case CallStatus::outgoingRinging:
      return chinese ? "正在呼叫 " + s.peerAlias + "..." : "Calling " + s.peerAlias + "...";
    case CallStatus::incomingRinging:
      return s.peerAlias + (chinese ? " 来电中..." : " is calling...");
    // The parts are appended in a fixed order, each only when it applies: an audio call shared
    // from this side at ultra reads "Audio call connected - Ultra" in English.
    case CallStatus::connected: {
      std::string line = s.mediaType == CallMediaType::video
                             ? pick(chinese, "Video call connected", "视频通话已连接")
                             : pick(chinese, "Audio call connected", "音频通话已连接");
      if (s.remoteScreenSharing) line += " - " + pick(chinese, "Screen sharing", "正在共享屏幕");
      if (s.localScreenSharing)
        line += " - " + screenShareQualityLabel(s.screenShareQuality, chinese);
      if (s.screenShareErrorMessage) line += " - " + *s.screenShareErrorMessage;
      return line;
    }
    case CallStatus::declined:
      // The narrow panel has no room for the peer's own reason.
      if (form == CallPanelForm::desktop && s.errorMessage) return *s.errorMessage;
      return pick(chinese, "Call declined", "通话已拒绝");
    case CallStatus::ended:
      return pick(chinese, "Call ended", "通话已结束");
    // Unlike a declined call, a failed one shows its own error on both panel forms.
    case CallStatus::failed:
      return s.errorMessage ? *s.errorMessage : pick(chinese, "Call failed", "通话失败");
    // Falls through to the generic line below, which gives "Call status: idle" in English.
    case CallStatus::idle:
      break;
  }
  return pick(chinese, "Call status: ", "通话状态：") + std::string(callStatusName(s.status));
}

std::vector<CallControl> callPanelControls(const CallSessionState& s) {
  // Tested before isInProgress, so a ringing call gets accept and decline whatever that method
  // says of it.
  if (s.status == CallStatus::incomingRinging) return {CallControl::accept, CallControl::decline};
  if (s.isInProgress() && s.status == CallStatus::connected) {
    return {s.localAudioMuted ? CallControl::unmute : CallControl::mute,
            s.localScreenSharing ? CallControl::stopShare : CallControl::shareScreen,
            CallControl::qualityChip, CallControl::hangUp};
  }
  if (s.isInProgress()) return {CallControl::hangUp};
  // What is neither ringing in nor in progress can only be closed.
  return {CallControl::close};
}

GroupCallPanelView groupCallPanelViewOf(const GroupCallRoomState& room, std::string_view self) {
  GroupCallPanelView view{.roomId = room.roomId,
                          .groupName = room.groupName,
                          .coordinator = room.coordinatorFingerprint == self,
                          .localScreenSharing = room.localScreenSharing,
                          .localMuted = room.localMuted,
                          .screenShareQuality = room.screenShareQuality};
  // Null when this device is not among the participants; it then counts as not invited.
  const GroupCallParticipantState* me = room.participantOf(self);
  view.invited = me && me->joinStatus == GroupCallParticipantJoinStatus::invited;
  if (room.screenShareOwnerFingerprint) {
    const GroupCallParticipantState* owner = room.participantOf(*room.screenShareOwnerFingerprint);
    view.sharer = owner ? owner->alias : *room.screenShareOwnerFingerprint;
  }
  return view;
}

// The order of the tests decides the title: an invitation hides any sharing, and this device's own
// share is named as "You" before the sharer is looked at. The last line may dereference sharer
// because the test before it has returned when there is none.
std::string groupCallTitleLine(const GroupCallPanelView& room, bool chinese) {
  if (room.invited)
    return pick(chinese, "Incoming group call · ", "收到群通话邀请 · ") + room.groupName;
  if (room.localScreenSharing)
    return room.groupName + pick(chinese, " · You are sharing your screen", " · 你正在共享屏幕");
  if (!room.sharer)
    return room.groupName + pick(chinese, " · Group voice active", " · 群语音已连接");
  return room.groupName + " · " + *room.sharer + pick(chinese, " is sharing", " 正在共享");
}

// The controls run left to right, and an invitation puts decline first, the reverse of the
// one-to-one panel. A coordinator on desktop, unmuted and not sharing, gets mute, shareScreen,
// qualityChip, endRoom; on mobile the chip is left out.
std::vector<CallControl> groupCallPanelControls(const GroupCallPanelView& room,
                                                CallPanelForm form) {
  if (room.invited) return {CallControl::decline, CallControl::accept};
  std::vector<CallControl> controls{
      room.localMuted ? CallControl::unmute : CallControl::mute,
      room.localScreenSharing ? CallControl::stopShare : CallControl::shareScreen};
  if (form == CallPanelForm::desktop) controls.push_back(CallControl::qualityChip);
  controls.push_back(room.coordinator ? CallControl::endRoom : CallControl::leaveRoom);
  return controls;
}

}  // namespace zt::app
