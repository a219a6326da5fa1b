#include "app/pages/floating/floating_call_wiring.h"

#include "app/pages/floating/desktop_floating_call_window.h"
#include "app/pages/floating/desktop_floating_window_service.h"
#include "app/pages/floating/floating_program_host.h"
#include "app/widget/desktop/desktop_shell.h"
#include "platform/qt/window/secondary_windows.h"
#include "platform/qt/window/window_channel.h"
#include "platform/qt/window/window_service.h"

namespace zt::app {

namespace qt = platform::qt;

FloatingCallWiring::FloatingCallWiring(platform::state::Container& container, DesktopShell& shell,
                                       std::function<void()> popToRoot,
                                       std::function<QWidget*()> dialogParent, QObject* parent)
    : QObject(parent),
      _channel(std::make_unique<qt::WindowChannel>()),
      _windows(std::make_unique<qt::InProcessSecondaryWindows>(*_channel, makeFloatingCallWindow)) {
  FloatingProgramHost::Hooks hooks{
      .popToRoot = std::move(popToRoot),
      .dialogParent = std::move(dialogParent),
      .stateChanged =
          [this](DesktopFloatingCallState state) {
            if (_service) _service->syncState(std::move(state));
          },
  };
  _host = std::make_unique<FloatingProgramHost>(container, shell, std::move(hooks));
  _service = std::make_unique<DesktopFloatingWindowService>(*_windows, *_host);
  _service->initialize();
  qt::WindowService& window = shell.window();
  connect(&window, &qt::WindowService::minimized, this,
          [this] { _service->reviveForMainWindowMinimize(); });
  connect(&window, &qt::WindowService::restored, this,
          [this] { _service->syncForMainWindowRestore(); });
  _host->start();
}

FloatingCallWiring::~FloatingCallWiring() {
  detach();
  _service.reset();
  _host.reset();
  _windows.reset();
  _channel.reset();
}

void FloatingCallWiring::closeDetachedWindow() {
  _service->closeDetachedWindow();
}

void FloatingCallWiring::detach() {
  if (_service) _service->closeDetachedWindow();
  if (_host) _host->detach();
}

}  // namespace zt::app
