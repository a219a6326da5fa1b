#pragma once
// What the call panels show for a call or a room: the status or title line and the controls,
// left to right. Pure, so the tables of statuses and controls are tested without widgets.

#include <optional>
#include <string>
#include <vector>

#include "app/model/call/call_session_state.h"
#include "app/model/call/screen_share_quality.h"
#include "app/model/group_call/group_call_room.h"

namespace zt::app {

enum class CallPanelForm { desktop, mobile };

enum class CallControl {
  accept,
  decline,
  mute,
  unmute,
  shareScreen,
  stopShare,
  qualityChip,
  hangUp,
  close,
  endRoom,
  leaveRoom
};

std::string_view callStatusName(CallStatus status);
// "Smooth", "Clear", "Ultra" (or the Chinese labels).
std::string screenShareQualityLabel(ScreenShareQuality quality, bool chinese);

// The one-to-one panel's status line.
std::string callStatusLine(const CallSessionState& session, CallPanelForm form, bool chinese);
std::vector<CallControl> callPanelControls(const CallSessionState& session);

// What a group panel reads of the room, derived by its host at every build.
struct GroupCallPanelView {
  std::string roomId{};
  std::string groupName{};
  // This device is a participant still invited.
  bool invited = false;
  // This device started the room.
  bool coordinator = false;
  bool localScreenSharing = false;
  bool localMuted = false;
  // The owner's alias, or its fingerprint when it is not in the room; none when nobody shares.
  std::optional<std::string> sharer{};
  ScreenShareQuality screenShareQuality = kDefaultScreenShareQuality;
};

// The view of `room` for the device with fingerprint `self`.
GroupCallPanelView groupCallPanelViewOf(const GroupCallRoomState& room, std::string_view self);

std::string groupCallTitleLine(const GroupCallPanelView& room, bool chinese);
std::vector<CallControl> groupCallPanelControls(const GroupCallPanelView& room, CallPanelForm form);

}  // namespace zt::app
