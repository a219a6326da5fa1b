#pragma once
// The root view: the home page with the window's snack-bar area above it, in the look of the
// current theme, and the root navigator: pages pushed over the home page in either layout (an
// incoming offer's receive page), so a layout switch keeps them. The program-wide behaviours
// (tray, window events, lifecycle, shortcuts) are the watchers start-up attaches beside it.

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/pages/home/home_page.h"
#include "app/widget/snack_bar.h"
#include "app/widget/theme/app_theme.h"

class QStackedWidget;

namespace zt::app {

class ZentroveApp : public QWidget {
  Q_OBJECT
 public:
  explicit ZentroveApp(HomePageHooks hooks, QWidget* parent = nullptr);

  HomePage* homePage() const { return _home; }
  SnackBarHost* snackBars() const { return _snackBars; }

  // Palette, font and control styles of the whole program.
  void applyTheme(const AppTheme& theme);
  // Shows `page` over the home page and everything pushed before. The back action runs its
  // `leave` (a page's own way out, which may remove it first) and then removes it.
  void pushPage(QWidget* page, std::function<void()> leave = {});
  // Takes a pushed page off and deletes it later; a page not pushed here is left alone.
  void removePage(QWidget* page);
  // The top pushed page; nullptr while the home page shows.
  QWidget* topPage() const;
  // The back action: the top pushed page, else the narrow shell's top page; false when only the
  // home page is left.
  bool popPage();
  // Every page above the home page leaves, the narrow shell's too, in as many steps as there
  // are pages: a page that leaves only later (a conversation) is not asked again.
  void popToRoot();
  // A stopped server is shown above the home page for as long as it is stopped, so that a
  // failed start is not told only by a snack bar that goes away.
  void setServerRunning(bool running);
  QLabel* serverStoppedBanner() const { return _serverStopped; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  struct Pushed {
    QPointer<QWidget> page;  // a page its owner deleted is passed over
    std::function<void()> leave;
  };

  void dropDeleted();

  QLabel* _serverStopped = nullptr;
  QStackedWidget* _navigator = nullptr;  // the home page, then the pushed pages
  std::vector<Pushed> _pushed;
  HomePage* _home = nullptr;
  SnackBarHost* _snackBars = nullptr;
};

}  // namespace zt::app
