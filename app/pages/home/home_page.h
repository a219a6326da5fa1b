#pragma once
// The home page: the desktop layout from 700 logical pixels of window width on, the narrow one
// below. Switching layouts replaces the body only, so the start-up work the page triggers when
// it is first set up (its start tab, then postInit) runs once.
//
// Each layout is the shell its hook makes: the desktop chat shell from 700 on, the mobile one
// below. A shell is made anew each time its layout is entered and dropped when it is left, so
// its unsent text, searches, tab and pushed pages go with it. Without a maker the nearby
// devices are listed, each with alias, type and address.

#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/provider/ui/home_page_controller.h"
#include "common/model/device.h"

namespace zt::app {

inline constexpr int kDesktopLayoutWidth = 700;

struct NearbyDeviceRow {
  QString alias;
  QString deviceType;
  QString address;  // "192.168.1.5:51516", or the signaling server for a signaling device
  bool operator==(const NearbyDeviceRow&) const = default;
};

NearbyDeviceRow rowForDevice(const common::Device& device);

struct HomePageHooks {
  // Both run once, when the page is first set up, in this order.
  std::function<void(HomeTab)> changeTab{};
  std::function<void(bool fromAppStart)> postInit{};
  // The desktop chat shell, made into the given parent.
  std::function<QWidget*(QWidget* parent)> makeDesktopShell{};
  // The mobile chat shell (narrow windows), made into the given parent.
  std::function<QWidget*(QWidget* parent)> makeMobileShell{};
};

class HomePage : public QWidget {
  Q_OBJECT
 public:
  HomePage(HomeTab startTab, bool fromAppStart, HomePageHooks hooks, QWidget* parent = nullptr);

  void setDevices(const std::vector<NearbyDeviceRow>& devices);
  void setActiveTab(HomeTab tab);

  bool isDesktopLayout() const { return _body->currentIndex() == 0; }
  // The chat shell while the desktop layout shows one.
  QWidget* desktopShell() const { return _desktopShell; }
  // The mobile shell while the narrow layout shows one.
  QWidget* mobileShell() const { return _mobileShell; }
  // The back action: pops the page on top of the narrow shell; false when there is none.
  bool popPage();
  // Every page of the narrow shell above its tabs leaves (see MobileShellPage::popToRoot).
  void popToRoot();
  HomeTab activeTab() const { return _activeTab; }
  int deviceCount() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // A new language, or a theme of the other brightness: the wide shell is made again in it,
  // with the text being typed kept.
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildDesktopBody();
  QWidget* buildMobileBody();
  void fillList(QListWidget* list) const;
  void chooseLayout();
  void remakeDesktopShell();

  HomeTab _startTab;
  bool _fromAppStart;
  HomePageHooks _hooks;
  HomeTab _activeTab = HomeTab::receive;
  std::vector<NearbyDeviceRow> _devices;
  QStackedWidget* _body = nullptr;
  QListWidget* _desktopList = nullptr;
  QListWidget* _mobileList = nullptr;
  QLabel* _desktopEmpty = nullptr;
  QLabel* _mobileEmpty = nullptr;
  QWidget* _desktopHost = nullptr;
  QWidget* _desktopShell = nullptr;
  QWidget* _mobileHost = nullptr;
  QWidget* _mobileShell = nullptr;
  bool _shownDark = false;
  bool _remakeScheduled = false;
};

}  // namespace zt::app
