#pragma once
// The root view: the home page with the window's snack-bar area above it, in the look of the
// current theme. The program-wide behaviours (tray, window events, lifecycle, shortcuts) are
// the watchers start-up attaches beside it.

#include <QLabel>
#include <QWidget>

#include "app/pages/home/home_page.h"
#include "app/widget/snack_bar.h"
#include "app/widget/theme/app_theme.h"

namespace zt::app {

class ZentroveApp : public QWidget {
  Q_OBJECT
 public:
  explicit ZentroveApp(HomePageHooks hooks, QWidget* parent = nullptr);

  HomePage* homePage() const { return _home; }
  SnackBarHost* snackBars() const { return _snackBars; }

  // Palette, font and control styles of the whole program.
  void applyTheme(const AppTheme& theme);
  // Pops the top page above the home page; false when only the home page is left.
  bool popPage();
  // A stopped server is shown above the home page for as long as it is stopped, so that a
  // failed start is not told only by a snack bar that goes away.
  void setServerRunning(bool running);
  QLabel* serverStoppedBanner() const { return _serverStopped; }

 private:
  QLabel* _serverStopped = nullptr;
  HomePage* _home = nullptr;
  SnackBarHost* _snackBars = nullptr;
};

}  // namespace zt::app
