/*
 * Holds the floating call window's preferences as state and saves its position through a callback.
 * programFloatingCallPreferences fills the first state from the settings and supplies that
 * callback, so the service itself needs no access to the store.
 */
#include "app/provider/floating_call/desktop_floating_call_preferences_service.h"

#include "app/provider/persistence/persistence_provider.h"

namespace zt::app {

DesktopFloatingCallPreferencesService::DesktopFloatingCallPreferencesService(
    DesktopFloatingCallPreferencesState initial,
    std::function<asio::awaitable<void>(FloatingCallOffset)> writeOffset)
    : Notifier(initial), _writeOffset(std::move(writeOffset)) {}

void DesktopFloatingCallPreferencesService::showWindow() {
  // An empty argument leaves its field alone: here the offset, in setOffset the hidden flag.
  setState(state().copyWith(false, std::nullopt));
}

void DesktopFloatingCallPreferencesService::hideWindow() {
  setState(state().copyWith(true, std::nullopt));
}

asio::awaitable<void> DesktopFloatingCallPreferencesService::setOffset(FloatingCallOffset offset) {
  if (_writeOffset) {
    auto writing = _writeOffset(offset);
    co_await std::move(writing);
  }
  // Built from the state as it is after the write, so hiding the window meanwhile is not undone.
  // If the write throws, the old offset stays.
  setState(state().copyWith(std::nullopt, offset));
}

std::unique_ptr<DesktopFloatingCallPreferencesService> programFloatingCallPreferences(
    platform::state::Ref& ref) {
  PersistenceService& persistence = ref.read(persistenceProvider).get();
  const StoredSettings& settings = persistence.settings();
  // Each coordinate falls back on its own: a stored x of 40 without a y gives (40, 0).
  DesktopFloatingCallPreferencesState initial{
      .enabled = settings.get(kFloatingCallEnabledSetting),
      .hiddenByUser = false,
      .offset = {settings.getFloatingCallOffsetX().value_or(0),
                 settings.getFloatingCallOffsetY().value_or(0)},
  };
  const PersistenceWriter writer = ref.read(persistenceWriterProvider);
  // The closure keeps its own copy of the writer but only a reference to the persistence service,
  // which must therefore outlive it.
  auto write = [&persistence, writer](FloatingCallOffset offset) -> asio::awaitable<void> {
    auto x = writer.run(
        [&persistence, offset] { persistence.settings().setFloatingCallOffsetX(offset.x); });
    co_await std::move(x);
    auto y = writer.run(
        [&persistence, offset] { persistence.settings().setFloatingCallOffsetY(offset.y); });
    co_await std::move(y);
  };
  return std::make_unique<DesktopFloatingCallPreferencesService>(initial, std::move(write));
}

}  // namespace zt::app
