/*
 * Hands requests to the Qt thread, where dialogs and snack bars open over the screen's widget. The
 * widget pointer is tested before posting and again inside the posted work, since the widget may
 * be destroyed in between; mounted() reads a shared atomic flag that the widget's destruction
 * clears. Dialogs report back through openDialog's finished handler, not through a return value.
 */
#include "app/widget/qt_screen_context.h"

#include <utility>

#include "app/widget/dialogs/alert_dialog.h"
#include "app/widget/dialogs/loading_dialog.h"
#include "app/widget/dialogs/message_input_dialog.h"
#include "app/widget/snack_bar.h"
#include "platform/qt/qt_thread.h"

namespace zt::app {

QtScreenContext::QtScreenContext(QWidget* screen)
    : _screen(screen), _mounted(std::make_shared<std::atomic<bool>>(screen != nullptr)) {
  if (screen) {
    // The handler owns a share of the flag instead of using this object, and has no receiver that
    // would end the connection, so the destructor cuts it by its handle.
    _destroyed = QObject::connect(screen, &QObject::destroyed,
                                  [mounted = _mounted] { mounted->store(false); });
  }
}

QtScreenContext::~QtScreenContext() {
  QObject::disconnect(_destroyed);
}

bool QtScreenContext::mounted() const {
  return _mounted->load();
}

namespace {

// Shows a dialog that deletes itself when closed, without a nested event loop.
template <typename Dialog, typename OnFinished>
void openDialog(Dialog* dialog, OnFinished onFinished) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Closing only schedules the deletion, so the handler can still read the dialog's result.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [dialog, onFinished](int) { onFinished(*dialog); });
  dialog->open();
}

}  // namespace

void QtScreenContext::showCannotOpenFileDialog(std::string path, std::function<void()> closed) {
  if (!_screen) return;
  platform::qt::postToQt(_screen, [screen = _screen, path, closed] {
    if (!screen) return;
    openDialog(dialogs::cannotOpenFileDialog(QString::fromStdString(path), screen),
               [closed](AlertDialog&) {
                 if (closed) closed();
               });
  });
}

void QtScreenContext::showNoPermissionDialog(std::function<void()> closed) {
  if (!_screen) return;
  platform::qt::postToQt(_screen, [screen = _screen, closed] {
    if (!screen) return;
    openDialog(dialogs::noPermissionDialog(screen), [closed](AlertDialog&) {
      if (closed) closed();
    });
  });
}

void QtScreenContext::showLoadingDialog() {
  if (!_screen) return;
  platform::qt::postToQt(_screen, [screen = _screen] {
    if (!screen) return;
    openDialog(new LoadingDialog(screen), [](LoadingDialog&) {});
  });
}

void QtScreenContext::showMessageInputDialog(std::function<void(std::optional<std::string>)> done) {
  if (!_screen) {
    if (done) done(std::nullopt);
    return;
  }
  // Answered once, also when the screen goes while the dialog is open.
  struct Answer {
    std::function<void(std::optional<std::string>)> done;
    void give(std::optional<std::string> text) {
      // The handler is moved out before it is called, so a second answer, such as the destructor's
      // after a typed text, finds nothing to call.
      if (auto handler = std::exchange(done, {})) handler(std::move(text));
    }
    ~Answer() { give(std::nullopt); }
  };
  auto answer = std::make_shared<Answer>();
  answer->done = std::move(done);
  // Each closure holds a share of the answer; if the last one goes without a reply, the destructor
  // reports nullopt, on whichever thread released it.
  platform::qt::postToQt(_screen, [screen = _screen, answer] {
    if (!screen) return;
    openDialog(new MessageInputDialog(screen), [answer](MessageInputDialog& dialog) {
      const std::optional<QString> text = dialog.text();
      answer->give(text ? std::optional<std::string>(text->toStdString()) : std::nullopt);
    });
  });
}

void QtScreenContext::showSnackBar(std::string text) {
  if (!_screen) return;
  platform::qt::postToQt(_screen, [screen = _screen, text = QString::fromStdString(text)] {
    if (screen) app::showSnackBar(screen, text);
  });
}

void QtScreenContext::popToRoot() {
  if (!_screen) return;
  platform::qt::postToQt(_screen, [screen = _screen] {
    if (!screen) return;
    // The search covers the whole window, so loading dialogs opened from other widgets in it are
    // finished too.
    for (auto* busy : screen->window()->findChildren<LoadingDialog*>()) busy->finish();
  });
}

}  // namespace zt::app
