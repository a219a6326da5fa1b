#pragma once
// The floating call window as the program wires it: the window channel, the in-process
// secondary windows, the binding to the state container and the service, with the main
// window's minimise and restore feeding the service. Qt thread; one per main window.

#include <QObject>
#include <QWidget>
#include <functional>
#include <memory>

namespace zt::platform::state {
class Container;
}
namespace zt::platform::qt {
class InProcessSecondaryWindows;
class WindowChannel;
}  // namespace zt::platform::qt

namespace zt::app {

class DesktopFloatingWindowService;
class DesktopShell;
class FloatingProgramHost;

class FloatingCallWiring : public QObject {
  Q_OBJECT
 public:
  FloatingCallWiring(platform::state::Container& container, DesktopShell& shell,
                     std::function<void()> popToRoot, std::function<QWidget*()> dialogParent,
                     QObject* parent = nullptr);
  ~FloatingCallWiring() override;

  // Before the main window closes.
  void closeDetachedWindow();
  // Closes the window and stops reading the container; before the container goes.
  void detach();

  DesktopFloatingWindowService& service() const { return *_service; }
  platform::qt::InProcessSecondaryWindows& windows() const { return *_windows; }

 private:
  std::unique_ptr<platform::qt::WindowChannel> _channel;
  std::unique_ptr<platform::qt::InProcessSecondaryWindows> _windows;
  std::unique_ptr<FloatingProgramHost> _host;
  std::unique_ptr<DesktopFloatingWindowService> _service;
};

}  // namespace zt::app
