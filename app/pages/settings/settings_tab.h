#pragma once
// The settings screen: a floating window over the page background with a header, a pane
// switcher (a sidebar from 900 pixels of width on, chips below) and one of four panes. The
// Advanced pane is offered only after 20 taps on the version row, for as long as this screen
// is open. Pages it opens (language, network interfaces, about, contact, privacy) are pushed
// over the window inside the screen.

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace zt::app {

class SettingsTabBridge;

enum class SettingsPane { general, receive, advanced, about };

inline constexpr int kSettingsWideWidth = 900;
inline constexpr int kSettingsUnlockTaps = 20;

struct SettingsWindowGeometry {
  bool wide = false;
  QSize requested;
  QRect placed;  // inside the screen, 20 pixels from every edge where it can be
};

SettingsWindowGeometry settingsWindowGeometry(QSize screen);

class SettingsTab : public QWidget {
  Q_OBJECT
 public:
  // Embedded: the body of a page another shell pushed (that page has the back action), so
  // no close button and the size comes from that page's layout.
  SettingsTab(SettingsTabBridge& bridge, QWidget* parent, bool embedded = false);

  SettingsPane selectedPane() const { return _pane; }
  // The pane the content shows: a locked Advanced pane shows General.
  SettingsPane shownPane() const;
  void selectPane(SettingsPane pane);
  bool advancedUnlocked() const { return _advancedUnlocked; }
  void handleVersionTap();

  QWidget* floatingWindow() const { return _window; }
  QWidget* paneContent() const { return _content; }
  bool isWideLayout() const { return _wide; }
  // Sub-pages over the window; popping the last one closes nothing.
  void pushPage(QWidget* page);
  bool popPage();
  QWidget* topPage() const;
  // Closes the screen (the header's close button).
  void closeScreen();

  // Stand-ins for the dialogs, for tests. Each returns none when cancelled.
  std::function<std::optional<QString>()> pickFolder;
  std::function<std::optional<QString>(const QString& title, const QString& action)> askPassphrase;
  std::function<std::optional<QString>()> pickExportPath;
  std::function<std::optional<QString>()> pickImportPath;
  std::function<void()> showEncryptionNotice;

 signals:
  void closed();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void rebuildSwitcher();
  void rebuildPane();
  void refresh();
  void place();
  QWidget* buildGeneralPane();
  QWidget* buildReceivePane();
  QWidget* buildAdvancedPane();
  QWidget* buildAboutPane();
  void exportChatArchive();
  void importChatArchive();
  std::optional<QString> passphrase(const QString& title, const QString& action);

  SettingsTabBridge& _bridge;
  SettingsPane _pane = SettingsPane::general;
  bool _advancedUnlocked = false;
  int _versionTaps = 0;
  bool _wide = true;
  bool _embedded = false;

  QStackedWidget* _pages = nullptr;
  QWidget* _backdrop = nullptr;
  QWidget* _window = nullptr;
  QVBoxLayout* _windowColumn = nullptr;
  QWidget* _body = nullptr;
  QWidget* _switcher = nullptr;
  QWidget* _content = nullptr;
  std::vector<std::function<void()>> _refreshers;
};

// Opens the settings screen over the window that holds `over`, or raises the one open.
SettingsTab* openSettingsTab(SettingsTabBridge& bridge, QWidget* over);

}  // namespace zt::app
