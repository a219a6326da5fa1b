#pragma once
// The method calls between the main window (id 0) and the floating call window: one push from
// the main window, and the floating window's request and commands back to it.

#include <string_view>

namespace zt::app::floating_protocol {

inline constexpr long long kMainWindowId = 0;

// Main window → floating window: the state JSON; no result.
inline constexpr std::string_view kUpdateState = "update-floating-call-state";

// Floating window → main window.
inline constexpr std::string_view kRequestState = "request-floating-call-state";  // → state JSON
// {"sessionId"} or {"roomId"} of the call the card showed, so a call that began ringing since
// is never the one accepted.
inline constexpr std::string_view kAccept = "floating-call-accept";
inline constexpr std::string_view kDecline = "floating-call-decline";
inline constexpr std::string_view kToggleMute = "floating-call-toggle-mute";
inline constexpr std::string_view kOpen = "floating-call-open";
inline constexpr std::string_view kEndOrLeaveAndOpen = "floating-call-end-or-leave-and-open";
inline constexpr std::string_view kHide = "floating-call-hide";
inline constexpr std::string_view kMoved = "floating-call-moved";  // {"x", "y"}

// The argument of a window creation that makes a floating call window.
inline constexpr std::string_view kWindowType = "desktop_floating_call";
inline constexpr std::string_view kWindowTitle = "Zentrove Floating Call";

}  // namespace zt::app::floating_protocol
