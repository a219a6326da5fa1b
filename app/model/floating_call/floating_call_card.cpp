#include "app/model/floating_call/floating_call_card.h"

#include "app/model/floating_call/floating_window_protocol.h"

namespace zt::app {

namespace p = floating_protocol;

namespace {

using Kind = DesktopFloatingCallKind;
using Lifecycle = DesktopFloatingCallLifecycle;

std::string secondLine(const DesktopFloatingCallState& s) {
  if (s.kind == Kind::message) return s.subtitle;
  if (s.localScreenSharing) return "You are sharing your screen";
  if (s.remoteScreenSharing)
    return s.screenShareOwnerAlias ? *s.screenShareOwnerAlias + " screen share"
                                   : "Viewing shared screen";
  if (s.lifecycle == Lifecycle::incoming) return "Incoming call";
  return s.muted ? "Speaking: - | Muted" : "Speaking: -";
}

// The close button of an active call ends it: its tooltip says so.
std::string endTooltip(const DesktopFloatingCallState& s) {
  if (s.kind == Kind::group) return s.isGroupCoordinator ? "End for everyone" : "Leave";
  if (s.kind == Kind::direct) return "Hang up";
  return "Hide";
}

}  // namespace

FloatingCardLook floatingCardLook(const DesktopFloatingCallState& s) {
  FloatingCardLook look;
  const bool message = s.kind == Kind::message;
  const bool incoming = s.lifecycle == Lifecycle::incoming;
  if (message)
    look.icon = FloatingCardIcon::message;
  else if (incoming)
    look.icon = FloatingCardIcon::ringing;
  else if (s.localScreenSharing || s.remoteScreenSharing)
    look.icon = FloatingCardIcon::screenShare;
  look.title = s.title.empty() ? "Zentrove Call" : s.title;
  look.secondLine = secondLine(s);
  using B = FloatingButtonIcon;
  if (message) {
    look.buttons = {{"Open", B::expand, s.canOpen, p::kOpen},
                    {"Hide", B::close, s.canHide, p::kHide}};
  } else if (incoming) {
    look.buttons = {{"Accept", B::phone, s.canAccept, p::kAccept},
                    {"Decline", B::hangUp, s.canDecline, p::kDecline},
                    {"Hide", B::close, s.canHide, p::kHide}};
  } else {
    const bool active = s.lifecycle == Lifecycle::active;
    look.buttons = {
        {"Open", B::expand, s.canOpen, p::kOpen},
        {s.muted ? "Unmute" : "Mute", s.muted ? B::microphoneOff : B::microphone,
         active && s.canToggleMute, p::kToggleMute},
        {endTooltip(s), B::close, s.canHide, p::kEndOrLeaveAndOpen},
    };
  }
  return look;
}

}  // namespace zt::app
