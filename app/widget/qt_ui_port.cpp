/*
 * Turns calls into closures posted to the Qt thread through the context object. The closures carry
 * copies of the root and shell functions, not this object, and call them only when they run, so
 * they act on the widget or shell of that moment, or do nothing if there is none. For a PIN, a
 * shared answer passes from the closure to the dialog's finished handler.
 */
#include "app/widget/qt_ui_port.h"

#include <memory>

#include "app/widget/dialogs/pin_dialog.h"
#include "app/widget/snack_bar.h"
#include "platform/qt/qt_thread.h"

namespace zt::app {

QtUiPort::QtUiPort(QObject* context, std::function<QWidget*()> root,
                   std::function<DesktopShell*()> shell)
    : _context(context), _root(std::move(root)), _shell(std::move(shell)) {}

void QtUiPort::askPin(PinPrompt prompt, std::function<void(std::optional<std::string>)> done) {
  // Answered exactly once, also when the screen is gone before the dialog could open.
  struct Answer {
    std::function<void(std::optional<std::string>)> done;
    bool given = false;
    void give(std::optional<std::string> pin) {
      // The flag is set before done runs, so the destructor's call after a real answer, or a
      // repeated one from within done, is ignored.
      if (given) return;
      given = true;
      if (done) done(std::move(pin));
    }
    ~Answer() { give(std::nullopt); }
  };
  auto answer = std::make_shared<Answer>();
  answer->done = std::move(done);
  QObject* context = _context.data();
  // Returning here drops the only share of the answer, so done receives nullopt before askPin
  // returns, on the caller's thread.
  if (!context) return;
  platform::qt::postToQt(context, [root = _root, answer, prompt] {
    QWidget* parent = root ? root() : nullptr;
    if (!parent) return;
    // Shown without a nested event loop; a dialog that goes with its window answers "no PIN"
    // when its last hold on the answer is released.
    auto* dialog = new PinDialog(prompt.invalidPinShown, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int) {
      const std::optional<QString> pin = dialog->pin();
      answer->give(pin ? std::optional<std::string>(pin->toStdString()) : std::nullopt);
    });
    dialog->open();
  });
}

void QtUiPort::showMessage(UiMessageKind, std::string text) {
  QObject* context = _context.data();
  if (!context) return;
  platform::qt::postToQt(context, [root = _root, text = QString::fromStdString(text)] {
    if (QWidget* parent = root ? root() : nullptr) showSnackBar(parent, text);
  });
}

void QtUiPort::showWindow() {
  QObject* context = _context.data();
  if (!context) return;
  platform::qt::postToQt(context, [shell = _shell] {
    if (DesktopShell* s = shell ? shell() : nullptr) s->showFromTray();
  });
}

void QtUiPort::hideWindow() {
  QObject* context = _context.data();
  if (!context) return;
  platform::qt::postToQt(context, [shell = _shell] {
    if (DesktopShell* s = shell ? shell() : nullptr) s->hideToTray();
  });
}

}  // namespace zt::app
