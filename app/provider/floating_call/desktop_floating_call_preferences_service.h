#pragma once
// Where the floating call window goes and whether the user put it away. "enabled" and the
// position come from the settings once, at creation; "hiddenByUser" lives in memory only, so
// every start begins with the window allowed.

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "app/model/floating_call/desktop_floating_call_state.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

class DesktopFloatingCallPreferencesService
    : public platform::state::Notifier<DesktopFloatingCallPreferencesState> {
 public:
  // writeOffset stores x, then y; empty keeps the offset in memory only.
  DesktopFloatingCallPreferencesService(
      DesktopFloatingCallPreferencesState initial,
      std::function<asio::awaitable<void>(FloatingCallOffset)> writeOffset);

  void showWindow();
  void hideWindow();
  // The state takes the offset once it is stored.
  asio::awaitable<void> setOffset(FloatingCallOffset offset);

 private:
  std::function<asio::awaitable<void>(FloatingCallOffset)> _writeOffset;
};

// Reads the settings store; needs persistenceProvider.
std::unique_ptr<DesktopFloatingCallPreferencesService> programFloatingCallPreferences(
    platform::state::Ref& ref);

inline const platform::state::NotifierProvider<DesktopFloatingCallPreferencesService>
    desktopFloatingCallPreferencesProvider{
        [](platform::state::Ref& ref) { return programFloatingCallPreferences(ref); }};

}  // namespace zt::app
