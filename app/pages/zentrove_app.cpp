#include "app/pages/zentrove_app.h"

#include <QApplication>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"

namespace zt::app {

ZentroveApp::ZentroveApp(HomePageHooks hooks, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("zentroveApp"));
  setWindowTitle(QString::fromUtf8(t().appName()));
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _serverStopped = new QLabel(this);
  _serverStopped->setObjectName(QStringLiteral("serverStoppedBanner"));
  _serverStopped->setAlignment(Qt::AlignCenter);
  _serverStopped->setMargin(6);
  _serverStopped->setAutoFillBackground(true);
  _serverStopped->setBackgroundRole(QPalette::AlternateBase);
  _serverStopped->hide();
  layout->addWidget(_serverStopped);
  _home = new HomePage(HomeTab::receive, true, std::move(hooks), this);
  layout->addWidget(_home);
  _snackBars = new SnackBarHost(this);
  _snackBars->raise();
}

void ZentroveApp::applyTheme(const AppTheme& theme) {
  QFont font = QApplication::font();
  font.setFamilies({theme.fontFamily, font.family()});
  QApplication::setFont(font);
  QApplication::setPalette(theme.palette());
  setPalette(theme.palette());
  setStyleSheet(theme.styleSheet());
}

void ZentroveApp::setServerRunning(bool running) {
  _serverStopped->setText(QString::fromUtf8(t().settingsTab.network.server()) +
                          QStringLiteral(": ") + QString::fromUtf8(t().general.offline()));
  _serverStopped->setVisible(!running);
}

bool ZentroveApp::popPage() {
  return _home->popPage();
}

}  // namespace zt::app
