#pragma once
// What the floating window's card shows for a state: the badge, the two lines and the row of
// buttons with what each sends. The card's own texts follow the main window's language: the
// general words from its tables, the call lines in simplified Chinese or else English.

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

// The words the card takes from the translation tables, and whether its call lines are the
// simplified-Chinese ones. English by default.
struct FloatingCardTexts {
  std::string open = "Open";
  std::string hide = "Hide";
  std::string accept = "Accept";
  std::string decline = "Decline";
  bool chinese = false;
};

FloatingCardLook floatingCardLook(const DesktopFloatingCallState& state,
                                  const FloatingCardTexts& texts = {});

}  // namespace zt::app
