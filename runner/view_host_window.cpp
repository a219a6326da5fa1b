/*
 * Holds back the showing of the main window until it is allowed, and fills it with one embedded
 * view. A show request that comes too early is remembered and carried out once permission arrives.
 * An accepted close is announced by a signal, while a refused one stays silent.
 */
#include "runner/view_host_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "platform/qt/brand/logo_image.h"

namespace zt::runner {

ViewHostWindow::ViewHostWindow() {
  setObjectName(QStringLiteral("ZentroveMainWindow"));
  setWindowTitle(QString::fromUtf8(kMainWindowTitle));
  setWindowIcon(platform::qt::zentroveLogoIcon());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  move(kMainWindowX, kMainWindowY);
  resize(kMainWindowWidth, kMainWindowHeight);
}

void ViewHostWindow::setWindowCanBeShown(bool canBeShown) {
  _canBeShown = canBeShown;
  if (_canBeShown && _showPending) {
    _showPending = false;
    QWidget::setVisible(true);
  }
}

void ViewHostWindow::embedView(QWidget* view) {
  if (_view) {
    layout()->removeWidget(_view);
    _view->deleteLater();
  }
  _view = view;
  if (!view) return;
  view->setParent(this);
  layout()->addWidget(view);
  view->setFocus();
}

void ViewHostWindow::setVisible(bool visible) {
  if (visible && !_canBeShown) {
    _showPending = true;
    return;
  }
  // A hide cancels a remembered show, so show, hide and then permission leaves the window hidden.
  if (!visible) _showPending = false;
  QWidget::setVisible(visible);
}

void ViewHostWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) emit closedForGood();
}

}  // namespace zt::runner
