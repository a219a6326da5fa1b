/*
 * Stacks an offline banner over a navigator whose first page is the home page, and runs the back
 * stack above it. A pushed page is held twice, in the navigator for showing and in _pushed with
 * its way out, and removePage takes it from both. The back action goes to a visible settings
 * screen first, then to _pushed, then to the home page's own pages. Page pointers turn null once
 * an owner deletes the page, so dead entries are skipped or swept.
 */
#include "app/pages/zentrove_app.h"

#include <QApplication>
#include <QEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/pages/settings/settings_tab.h"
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
  _navigator = new QStackedWidget(this);
  _navigator->setObjectName(QStringLiteral("rootNavigator"));
  _home = new HomePage(HomeTab::receive, true, std::move(hooks), _navigator);
  _navigator->addWidget(_home);
  layout->addWidget(_navigator);
  // Kept out of the layout, and raised so that it is drawn over the banner and the navigator.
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

void ZentroveApp::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // The window's title is the program's name in the chosen language.
    window()->setWindowTitle(QString::fromUtf8(t().appName()));
    // The banner's hidden flag is the record of the server's state here. Unlike isVisible,
    // isHidden does not depend on the parents, so a language change while the window is hidden
    // keeps the banner as it was.
    setServerRunning(_serverStopped->isHidden());
  }
}

void ZentroveApp::setServerRunning(bool running) {
  _serverStopped->setText(QString::fromUtf8(t().settingsTab.network.server()) +
                          QStringLiteral(": ") + QString::fromUtf8(t().general.offline()));
  _serverStopped->setVisible(!running);
}

void ZentroveApp::pushPage(QWidget* page, std::function<void()> leave) {
  _pushed.push_back({page, std::move(leave)});
  _navigator->addWidget(page);
  _navigator->setCurrentWidget(page);
  page->setFocus();
}

void ZentroveApp::dropDeleted() {
  std::erase_if(_pushed, [](const Pushed& pushed) { return pushed.page.isNull(); });
}

void ZentroveApp::removePage(QWidget* page) {
  const auto it = std::find_if(_pushed.begin(), _pushed.end(),
                               [page](const Pushed& pushed) { return pushed.page == page; });
  // Also the way out for a page removed before, for instance by its own `leave`, so it is not
  // scheduled for deletion twice.
  if (it == _pushed.end()) return;
  _pushed.erase(it);
  _navigator->removeWidget(page);
  page->deleteLater();
  // The last index is the newest page left: with home, A and B, removing B leaves a count of 2 and
  // shows index 1, A. With nothing pushed it is 0, the home page.
  _navigator->setCurrentIndex(_navigator->count() - 1);
}

QWidget* ZentroveApp::topPage() const {
  for (auto it = _pushed.rbegin(); it != _pushed.rend(); ++it)
    if (it->page) return it->page;
  return nullptr;
}

void ZentroveApp::popToRoot() {
  // From a copy: a `leave` that pushes or removes pages cannot keep this going.
  const std::vector<Pushed> pages(_pushed.rbegin(), _pushed.rend());
  for (const Pushed& pushed : pages) {
    // A `leave` may take its page off or delete it, so the pointer is tested again before the
    // removal.
    if (pushed.page && pushed.leave) pushed.leave();
    if (pushed.page) removePage(pushed.page);
  }
  dropDeleted();
  _home->popToRoot();
}

bool ZentroveApp::popPage() {
  dropDeleted();
  // The settings screen over the view: its own page first, then the screen itself.
  if (auto* settings = findChild<SettingsTab*>(QString(), Qt::FindDirectChildrenOnly);
      settings && settings->isVisible()) {
    if (!settings->popPage()) settings->closeScreen();
    return true;
  }
  if (_pushed.empty()) return _home->popPage();
  // A copy, since a `leave` that calls removePage erases the entry and would leave a reference
  // dangling.
  const Pushed top = _pushed.back();
  if (top.leave) top.leave();
  removePage(top.page);
  return true;
}

}  // namespace zt::app
