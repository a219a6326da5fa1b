#pragma once
// The screen as the core loop sees it: every call returns at once and does its work on the Qt
// thread (a PIN dialog, a snack bar, the window to or from the tray). Calls that arrive after
// the screen has gone are dropped; a PIN prompt then counts as dismissed.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/provider/ui/ui_port.h"
#include "app/widget/desktop/desktop_shell.h"

namespace zt::app {

class QtUiPort final : public UiPort {
 public:
  // Both are asked on the Qt thread: the widget whose window shows dialogs and snack bars
  // (none before the root view exists), and the shell that moves the window.
  QtUiPort(QObject* context, std::function<QWidget*()> root, std::function<DesktopShell*()> shell);

  void askPin(PinPrompt prompt, std::function<void(std::optional<std::string>)> done) override;
  void showMessage(UiMessageKind kind, std::string text) override;
  void showWindow() override;
  void hideWindow() override;

 private:
  QPointer<QObject> _context;
  std::function<QWidget*()> _root;
  std::function<DesktopShell*()> _shell;
};

}  // namespace zt::app
