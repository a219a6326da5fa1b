/*
 * Maps a floating call state to the card's icon, two lines and button row. A message takes
 * precedence over an incoming call, and that over any other state; the icon and the buttons are
 * chosen in this same order and must stay in step.
 */
#include "app/model/floating_call/floating_call_card.h"

#include "app/model/floating_call/floating_window_protocol.h"

namespace zt::app {

namespace p = floating_protocol;

namespace {

using Kind = DesktopFloatingCallKind;
using Lifecycle = DesktopFloatingCallLifecycle;

// Only a message shows the state's subtitle; for calls the line is made here from the flags.
// Sharing is tested before ringing, so an invitation to a room where someone shares shows the
// share.
std::string secondLine(const DesktopFloatingCallState& s, bool zh) {
  const auto pick = [zh](const char* en, const char* chinese) { return zh ? chinese : en; };
  if (s.kind == Kind::message) return s.subtitle;
  if (s.localScreenSharing) return pick("You are sharing your screen", "你正在共享屏幕");
  if (s.remoteScreenSharing)
    return s.screenShareOwnerAlias ? *s.screenShareOwnerAlias + pick(" screen share", " 屏幕共享")
                                   : pick("Viewing shared screen", "正在查看共享屏幕");
  if (s.lifecycle == Lifecycle::incoming) return pick("Incoming call", "来电中");
  return s.muted ? pick("Speaking: - | Muted", "讲话中：-｜已静音")
                 : pick("Speaking: -", "讲话中：-");
}

// The close button of an active call ends it: its tooltip says so.
std::string endTooltip(const DesktopFloatingCallState& s, const FloatingCardTexts& texts) {
  const bool zh = texts.chinese;
  if (s.kind == Kind::group)
    return s.isGroupCoordinator ? (zh ? "结束房间" : "End for everyone")
                                : (zh ? "离开房间" : "Leave");
  if (s.kind == Kind::direct) return zh ? "挂断" : "Hang up";
  return texts.hide;
}

}  // namespace

FloatingCardLook floatingCardLook(const DesktopFloatingCallState& s,
                                  const FloatingCardTexts& texts) {
  // The icon stays at its default, phone, when no branch below applies.
  FloatingCardLook look;
  const bool message = s.kind == Kind::message;
  const bool incoming = s.lifecycle == Lifecycle::incoming;
  if (message)
    look.icon = FloatingCardIcon::message;
  else if (incoming)
    look.icon = FloatingCardIcon::ringing;
  else if (s.localScreenSharing || s.remoteScreenSharing)
    look.icon = FloatingCardIcon::screenShare;
  const bool zh = texts.chinese;
  // An empty title is replaced so that the first line is never blank.
  look.title = s.title.empty() ? (zh ? "臻途通话" : "Zentrove Call") : s.title;
  look.secondLine = secondLine(s, zh);
  using B = FloatingButtonIcon;
  if (message) {
    look.buttons = {{texts.open, B::expand, s.canOpen, p::kOpen},
                    {texts.hide, B::close, s.canHide, p::kHide}};
  } else if (incoming) {
    look.buttons = {{texts.accept, B::phone, s.canAccept, p::kAccept},
                    {texts.decline, B::hangUp, s.canDecline, p::kDecline},
                    {texts.hide, B::close, s.canHide, p::kHide}};
  } else {
    // In an idle or terminal state the mute button keeps its place in the row but is disabled,
    // whatever canToggleMute says.
    const bool active = s.lifecycle == Lifecycle::active;
    // The mute tooltip names what a click does, the icon the present state: when muted, "Unmute"
    // goes with microphoneOff.
    look.buttons = {
        {texts.open, B::expand, s.canOpen, p::kOpen},
        {s.muted ? (zh ? "取消静音" : "Unmute") : (zh ? "静音" : "Mute"),
         s.muted ? B::microphoneOff : B::microphone, active && s.canToggleMute, p::kToggleMute},
        {endTooltip(s, texts), B::close, s.canHide, p::kEndOrLeaveAndOpen},
    };
  }
  return look;
}

}  // namespace zt::app
