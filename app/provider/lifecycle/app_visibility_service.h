#pragma once
// Whether the program is in front: the application's lifecycle state and what the window
// watcher and the tray operations report of the main window. The notification service counts
// the program as in front while the window is visible and focused and not in the tray.

#include <memory>

#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

struct AppVisibilityState {
  AppLifecycleState lifecycleState = AppLifecycleState::resumed;
  bool windowFocused = true;
  bool windowVisible = true;
  bool inTray = false;

  bool inFront() const { return windowVisible && windowFocused && !inTray; }
  bool operator==(const AppVisibilityState&) const = default;
};

class AppVisibilityService : public platform::state::Notifier<AppVisibilityState> {
 public:
  AppVisibilityService() : Notifier(AppVisibilityState{}) {}

  void setLifecycleState(AppLifecycleState lifecycleState) {
    AppVisibilityState next = state();
    next.lifecycleState = lifecycleState;
    setState(next);
  }
  void setWindowFocused(bool focused) {
    AppVisibilityState next = state();
    next.windowFocused = focused;
    setState(next);
  }
  void setWindowVisible(bool visible) {
    AppVisibilityState next = state();
    next.windowVisible = visible;
    setState(next);
  }
  // Going into the tray also hides and unfocuses the window, in the same change.
  void setInTray(bool inTray) {
    AppVisibilityState next = state();
    next.inTray = inTray;
    if (inTray) {
      next.windowVisible = false;
      next.windowFocused = false;
    }
    setState(next);
  }
};

inline const platform::state::NotifierProvider<AppVisibilityService> appVisibilityProvider{
    [](platform::state::Ref&) { return std::make_unique<AppVisibilityService>(); }};

}  // namespace zt::app
