#include "app/widget/qt_screen_context.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>

#include "app/widget/snack_bar.h"
#include "platform/qt/qt_thread.h"

namespace zt::app {

QtScreenContext::QtScreenContext(QWidget* screen)
    : _screen(screen), _mounted(std::make_shared<std::atomic<bool>>(screen != nullptr)) {
  if (screen) {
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

void QtScreenContext::showCannotOpenFileDialog(std::string path, std::function<void()> closed) {
  if (!_screen) return;
  platform::qt::postToQt(_screen, [screen = _screen, path, closed] {
    QMessageBox::warning(screen, QStringLiteral("Cannot open file"), QString::fromStdString(path));
    if (closed) closed();
  });
}

void QtScreenContext::showNoPermissionDialog(std::function<void()> closed) {
  if (!_screen) return;
  platform::qt::postToQt(_screen, [screen = _screen, closed] {
    QMessageBox::warning(screen, QStringLiteral("No permission"), QStringLiteral("No permission"));
    if (closed) closed();
  });
}

void QtScreenContext::showLoadingDialog() {
  if (!_screen) return;
  platform::qt::postToQt(_screen, [screen = _screen] {
    if (!screen) return;
    auto* busy = new QProgressDialog(screen);
    busy->setObjectName(QStringLiteral("loadingDialog"));
    busy->setRange(0, 0);
    busy->setCancelButton(nullptr);
    busy->setWindowModality(Qt::WindowModal);
    busy->setAttribute(Qt::WA_DeleteOnClose);
    busy->show();
  });
}

void QtScreenContext::showMessageInputDialog(std::function<void(std::optional<std::string>)> done) {
  if (!_screen) {
    if (done) done(std::nullopt);
    return;
  }
  platform::qt::postToQt(_screen, [screen = _screen, done] {
    bool ok = false;
    const QString text =
        QInputDialog::getMultiLineText(screen, QString(), QString(), QString(), &ok);
    if (done) done(ok ? std::optional<std::string>(text.toStdString()) : std::nullopt);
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
    for (auto* busy :
         screen->window()->findChildren<QProgressDialog*>(QStringLiteral("loadingDialog")))
      busy->close();
  });
}

}  // namespace zt::app
