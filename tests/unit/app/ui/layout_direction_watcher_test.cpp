#include "app/widget/watcher/layout_direction_watcher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <optional>
#include <thread>
#include <vector>

#include "app/provider/locale/locale_settings.h"

namespace zt::app {
namespace {

TEST(LayoutDirectionWatcherTest, OnlyArabicPersianAndUrduAreRightToLeft) {
  for (const AppLocaleInfo& locale : kAppLocales) {
    const bool rightToLeft = locale.value == AppLocale::ar || locale.value == AppLocale::fa ||
                             locale.value == AppLocale::ur;
    EXPECT_EQ(layoutDirectionFor(locale.value), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight)
        << locale.name;
  }
}

// The language a start finds is laid out at once; later choices, the device's language while
// it is followed, and changes made off the Qt thread all turn the window.
TEST(LayoutDirectionWatcherTest, FollowsTheLanguageFromStartAndOnEveryChange) {
  std::vector<DeviceLocale> device{{"fa", "", "IR"}};
  LocaleSettings locales([&device] { return device; });
  locales.setLocale(AppLocale::ur);
  QApplication::setLayoutDirection(Qt::LeftToRight);

  std::optional<LayoutDirectionWatcher> watcher(std::in_place, locales);
  EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);

  QWidget window;
  locales.setLocale(AppLocale::de);
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(window.layoutDirection(), Qt::LeftToRight);

  std::thread([&locales] { locales.setLocale(AppLocale::ar); }).join();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);

  locales.setLocale(AppLocale::zhCn);
  locales.useDeviceLocale();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
  locales.handleSystemLocalesChanged({"en-US"});
  QCoreApplication::processEvents();
  EXPECT_EQ(window.layoutDirection(), Qt::LeftToRight);

  // Gone, it no longer turns the window.
  watcher.reset();
  locales.setLocale(AppLocale::fa);
  QCoreApplication::processEvents();
  EXPECT_EQ(window.layoutDirection(), Qt::LeftToRight);
}

}  // namespace
}  // namespace zt::app
