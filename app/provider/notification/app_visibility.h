#pragma once
// What the notification rules need to know of the main window; the shell feeds it (override
// appVisibilitySourceProvider with a reader of its visibility state), tests fake it.

#include <functional>

#include "platform/state/provider.h"

namespace zt::app {

struct AppVisibility {
  bool windowVisible = true;
  bool windowFocused = true;
  bool inTray = false;
};

// In front: visible, focused and not in the tray, all three.
inline bool isInForeground(const AppVisibility& v) {
  return v.windowVisible && v.windowFocused && !v.inTray;
}

// Until the shell feeds it the window counts as in front, as it is at start.
inline const platform::state::Provider<std::function<AppVisibility()>> appVisibilitySourceProvider{
    [](platform::state::Ref&) {
      return std::function<AppVisibility()>([] { return AppVisibility{}; });
    }};

}  // namespace zt::app
