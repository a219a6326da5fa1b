#pragma once
// What the floating window's card shows for a state: the badge, the two lines and the row of
// buttons with what each sends. The floating window has no language setting of its own, so its
// own texts are English; title and message body arrive made in the main window's language.

#include <string>
#include <string_view>
#include <vector>

#include "app/model/floating_call/desktop_floating_call_state.h"

namespace zt::app {

enum class FloatingCardIcon { message, ringing, screenShare, phone };
enum class FloatingButtonIcon { expand, close, phone, hangUp, microphone, microphoneOff };

struct FloatingCardButton {
  std::string tooltip{};
  FloatingButtonIcon icon = FloatingButtonIcon::close;
  bool enabled = false;
  std::string_view method{};

  bool operator==(const FloatingCardButton&) const = default;
};

struct FloatingCardLook {
  FloatingCardIcon icon = FloatingCardIcon::phone;
  std::string title{};
  std::string secondLine{};
  std::vector<FloatingCardButton> buttons{};  // left to right

  bool operator==(const FloatingCardLook&) const = default;
};

FloatingCardLook floatingCardLook(const DesktopFloatingCallState& state);

}  // namespace zt::app
