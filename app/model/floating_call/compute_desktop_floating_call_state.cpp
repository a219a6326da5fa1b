/*
 * Picks one source for the floating window, a shown message, a direct call or a group room, and
 * has that source's builder make the whole state. Each builder starts from hidden(), which carries
 * the preferences and leaves the rest at its defaults, so whatever a builder does not set reads as
 * false, empty or absent. Sources are not merged. The two call builders share callVisible for
 * visibility and pick for their texts, and the direct one uses findDirectConversationId to name
 * the chat to open.
 */
#include "app/model/floating_call/compute_desktop_floating_call_state.h"

#include "app/model/call/call_session_state.h"
#include "app/model/chat/chat_state.h"
#include "app/model/floating_message/desktop_floating_message_state.h"
#include "app/model/group/group.h"

namespace zt::app {

namespace {

using Kind = DesktopFloatingCallKind;
using Lifecycle = DesktopFloatingCallLifecycle;

std::string pick(bool english, const char* en, const char* zh) {
  return english ? en : zh;
}

DesktopFloatingCallState buildMessageState(const FloatingCallInputs& in) {
  DesktopFloatingCallState s = DesktopFloatingCallState::hidden(in.preferences);
  // The user's hiding applies to messages without exception; only incoming calls get one, in
  // callVisible.
  s.visible = in.preferences.enabled && !in.preferences.hiddenByUser;
  s.kind = Kind::message;
  s.lifecycle = Lifecycle::active;
  s.title = in.message.title;
  s.subtitle = in.message.body;
  s.canOpen = true;
  s.canHide = true;
  // The id is never empty here, since the caller tests it first. The fingerprint is set to an
  // empty string rather than left absent, so it is written to JSON as "" and not as null.
  s.openTarget = DesktopFloatingCallOpenTarget{
      .type = DesktopFloatingCallOpenTargetType::directConversation,
      .conversationId = in.message.conversationId,
      .peerFingerprint = std::string(),
      .peerAlias = in.message.title,
  };
  return s;
}

// While connected, the local share is tested before the remote one, so with both running the text
// speaks of the user's own screen.
std::string directSubtitle(const CallSessionState& session, bool en) {
  switch (session.status) {
    case CallStatus::idle:
      return "";
    case CallStatus::outgoingRinging:
      return pick(en, "Calling", "正在呼叫");
    case CallStatus::incomingRinging:
      return pick(en, "Incoming call", "来电中");
    case CallStatus::connected:
      if (session.localScreenSharing)
        return pick(en, "You are sharing your screen", "你正在共享屏幕");
      if (session.remoteScreenSharing)
        return session.peerAlias + pick(en, " is sharing", " 正在共享");
      return pick(en, "Voice active", "语音中");
    case CallStatus::declined:
      return pick(en, "Call declined", "通话已拒绝");
    case CallStatus::ended:
      return pick(en, "Call ended", "通话已结束");
    case CallStatus::failed:
      // The session's own error text is passed on as it is, whatever language englishTexts asks
      // for.
      if (session.errorMessage) return *session.errorMessage;
      return pick(en, "Call failed", "通话失败");
  }
  // Reached only by a status outside the cases above; without it such a value would run off the
  // end of the function, which is undefined.
  return "";
}

// Ringing breaks through the user's hiding but not through a disabled window. With enabled and
// hiddenByUser both true, an incoming call gives true and an active one false; with enabled false
// both give false.
bool callVisible(const DesktopFloatingCallPreferencesState& p, Lifecycle lifecycle) {
  return p.enabled && (!p.hiddenByUser || lifecycle == Lifecycle::incoming);
}

DesktopFloatingCallState buildDirectState(const FloatingCallInputs& in,
                                          const CallSessionState& session) {
  DesktopFloatingCallState s = DesktopFloatingCallState::hidden(in.preferences);
  // Only an incoming ring counts as incoming. An outgoing ring is treated as active, so it stays
  // hidden once the user has hidden the window.
  const bool ringing = session.status == CallStatus::incomingRinging;
  s.kind = Kind::direct;
  s.lifecycle = ringing ? Lifecycle::incoming : Lifecycle::active;
  s.visible = callVisible(in.preferences, s.lifecycle);
  s.sessionId = session.sessionId;
  s.title = session.peerAlias;
  s.subtitle = directSubtitle(session, in.englishTexts);
  s.muted = session.localAudioMuted;
  s.localScreenSharing = session.localScreenSharing;
  s.remoteScreenSharing = session.remoteScreenSharing;
  if (session.localScreenSharing)
    s.screenShareOwnerAlias = kFloatingSharingOwnerSelf;
  else if (session.remoteScreenSharing)
    s.screenShareOwnerAlias = session.peerAlias;
  s.canAccept = s.canDecline = ringing;
  s.canToggleMute = s.canEndOrLeave = session.isInProgress();
  s.canOpen = s.canHide = true;
  // The conversation id is absent when no direct conversation matches; fingerprint, alias and IP
  // still identify the peer then.
  s.openTarget = DesktopFloatingCallOpenTarget{
      .type = DesktopFloatingCallOpenTargetType::directConversation,
      .conversationId = findDirectConversationId(in.chat, session.peerFingerprint, session.peerIp),
      .peerFingerprint = session.peerFingerprint,
      .peerAlias = session.peerAlias,
      .peerIp = session.peerIp,
  };
  return s;
}

bool groupConversationSelected(const ChatState& chat, const std::string& groupId) {
  const ChatConversation* selected = chat.selectedConversation();
  return selected && selected->type == ChatConversationType::group && selected->groupId == groupId;
}

DesktopFloatingCallState buildGroupState(const FloatingCallInputs& in,
                                         const FloatingGroupCallRoom& room) {
  const bool en = in.englishTexts;
  DesktopFloatingCallState s = DesktopFloatingCallState::hidden(in.preferences);
  const FloatingGroupCallParticipant* own = room.participantOf(in.ownFingerprint);
  // If the own fingerprint is not among the participants, own is null and the room is treated as
  // active, not as an invitation.
  const bool invited = own && own->joinStatus == FloatingGroupJoinStatus::invited;
  const std::optional<std::string>& owner = room.screenShareOwnerFingerprint;
  const bool hasOwner = owner && !owner->empty();
  std::optional<std::string> ownerAlias;
  if (hasOwner) {
    const FloatingGroupCallParticipant* sharing = room.participantOf(*owner);
    // An owner who is not in the participant list is shown by fingerprint, so a non-empty owner
    // always yields an alias.
    ownerAlias = sharing ? sharing->alias : *owner;
  }
  s.kind = Kind::group;
  s.lifecycle = invited ? Lifecycle::incoming : Lifecycle::active;
  // The selected group's own conversation suppresses the window, even for an invitation that would
  // break through hiddenByUser.
  s.visible =
      callVisible(in.preferences, s.lifecycle) && !groupConversationSelected(in.chat, room.groupId);
  s.roomId = room.roomId;
  s.groupId = room.groupId;
  s.title = room.groupName;
  s.muted = room.localMuted;
  s.localScreenSharing = room.localScreenSharing;
  s.remoteScreenSharing = hasOwner && *owner != in.ownFingerprint;
  s.screenShareOwnerAlias =
      room.localScreenSharing ? std::optional<std::string>(kFloatingSharingOwnerSelf) : ownerAlias;
  // ownerAlias has a value in the second branch because remoteScreenSharing requires hasOwner,
  // which filled it. A share line outranks the invitation text.
  if (room.localScreenSharing)
    s.subtitle = pick(en, "You are sharing your screen", "你正在共享屏幕");
  else if (s.remoteScreenSharing)
    s.subtitle = *ownerAlias + pick(en, " is sharing", " 正在共享");
  else if (invited)
    s.subtitle = pick(en, "Incoming group call", "收到群通话邀请");
  else
    s.subtitle = pick(en, "Voice active", "语音中");
  s.isGroupCoordinator = room.coordinatorFingerprint == in.ownFingerprint;
  s.canAccept = s.canDecline = invited;
  s.canToggleMute = s.canEndOrLeave = !invited;
  s.canOpen = s.canHide = true;
  // The name in the groups map is preferred for the target; the room's name stands in when the
  // group is not in the map.
  const auto group = in.groups.find(room.groupId);
  s.openTarget = DesktopFloatingCallOpenTarget{
      .type = DesktopFloatingCallOpenTargetType::groupConversation,
      .groupId = room.groupId,
      .groupName = group != in.groups.end() ? group->second.name : room.groupName,
  };
  return s;
}

}  // namespace

std::optional<std::string> findDirectConversationId(const ChatState& chat,
                                                    const std::string& fingerprint,
                                                    const std::optional<std::string>& ip) {
  // This pass covers the whole map before any IP is tried: if conversation a matches by IP and b
  // by fingerprint, b is returned although a comes first. An empty fingerprint would match direct
  // conversations that store an empty one.
  if (!fingerprint.empty()) {
    for (const auto& [id, conversation] : chat.conversations)
      if (conversation.type == ChatConversationType::direct &&
          conversation.peerFingerprint == fingerprint)
        return id;
  }
  if (ip && !ip->empty()) {
    for (const auto& [id, conversation] : chat.conversations)
      if (conversation.type == ChatConversationType::direct && conversation.peerIp == *ip)
        return id;
  }
  return std::nullopt;
}

DesktopFloatingCallState computeDesktopFloatingCallState(const FloatingCallInputs& in) {
  if (in.message.visible && !in.message.conversationId.empty()) return buildMessageState(in);
  // An idle or finished session does not count as a call, so it lets an active group room through.
  if (const auto& session = in.call.activeSession;
      session && session->status != CallStatus::idle && !session->isFinished())
    return buildDirectState(in, *session);
  if (const FloatingGroupCallRoom* room = in.groupCalls.activeRoom(); room && !room->finished)
    return buildGroupState(in, *room);
  return DesktopFloatingCallState::hidden(in.preferences);
}

}  // namespace zt::app
