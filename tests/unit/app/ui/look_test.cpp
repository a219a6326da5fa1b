// Theme, snack bars, the error screen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "app/pages/error/error_app.h"
#include "app/widget/snack_bar.h"
#include "app/widget/theme/app_theme.h"

namespace zt::app {
namespace {

// The oled colour mode forces dark even when the theme mode is light. Otherwise an explicit light
// wins over a dark system, and only the system theme mode follows it. The surface stays black
// although accent colours are passed in.
TEST(ThemeTest, OledIsDarkOnABlackSurface) {
  EXPECT_EQ(effectiveBrightness(ThemeMode::light, ColorMode::oled, false), Brightness::dark);
  EXPECT_EQ(effectiveBrightness(ThemeMode::system, ColorMode::zentrove, true), Brightness::dark);
  EXPECT_EQ(effectiveBrightness(ThemeMode::light, ColorMode::system, true), Brightness::light);
  const AppTheme oled = getTheme(ColorMode::oled, Brightness::dark, DynamicColors{0xFF3F51B5});
  EXPECT_EQ(oled.scheme.surface, QColor(Qt::black));
  EXPECT_EQ(oled.scheme.brightness, Brightness::dark);
}

// Without accent colours from the system there is nothing to derive a scheme from, so both modes
// must end with the same primary colour.
TEST(ThemeTest, SystemModeWithoutAccentColoursUsesTheTealScheme) {
  const AppTheme system = getTheme(ColorMode::system, Brightness::light, std::nullopt);
  const AppTheme own = getTheme(ColorMode::zentrove, Brightness::light, std::nullopt);
  EXPECT_EQ(system.scheme.primary, own.scheme.primary);
  EXPECT_EQ(system.fieldAccent, *own.scheme.secondaryContainer);
}

TEST(ThemeTest, FontFollowsTheLanguage) {
  EXPECT_EQ(fontFamilyFor("zh-TW"), QStringLiteral("Microsoft JhengHei UI"));
  EXPECT_EQ(fontFamilyFor("zh-CN"), QStringLiteral("Microsoft YaHei UI"));
  EXPECT_EQ(fontFamilyFor("ja"), QStringLiteral("Yu Gothic UI"));
  EXPECT_EQ(fontFamilyFor("de"), QStringLiteral("Segoe UI Variable Display"));
}

// The host is a child of the window, which deletes it, so the test never does.
TEST(SnackBarTest, ASecondMessageReplacesTheFirstAtOnce) {
  QWidget window;
  window.resize(600, 400);
  auto* host = new SnackBarHost(&window);
  window.show();
  showSnackBar(&window, QStringLiteral("first"));
  showSnackBar(&window, QStringLiteral("second"), true);
  QCoreApplication::processEvents();
  EXPECT_EQ(host->currentText(), QStringLiteral("second"));
  const auto bars = window.findChildren<QLabel*>(QStringLiteral("snackBar"));
  int visible = 0;
  // A replaced bar may still exist as a child, so visible labels are counted rather than labels
  // found.
  for (QLabel* bar : bars) visible += bar->isVisible() ? 1 : 0;
  EXPECT_EQ(visible, 1);
  // The compact form keeps its 88-pixel side margins.
  EXPECT_EQ(bars.back()->geometry().left(), 88);
  // The extra 200 ms leave room for the bar to go after its display time.
  QTest::qWait(kCompactSnackBar.durationMs + 200);
  EXPECT_FALSE(host->isShowing());
}

// The version arrives after the error is on screen and must be put in front without losing the
// text already there.
TEST(ErrorAppTest, ShowsTheErrorThenTheVersionAboveIt) {
  ErrorApp screen(QStringLiteral("Settings file is in use"), QStringLiteral("#0 main"));
  EXPECT_EQ(screen.text(), QStringLiteral("Error: Settings file is in use\n\n#0 main"));
  screen.showVersion(QStringLiteral("1.0.0"), QStringLiteral("1"));
  EXPECT_EQ(screen.text(),
            QStringLiteral("Zentrove 1.0.0 (1)\n\nError: Settings file is in use\n\n#0 main"));
  EXPECT_EQ(screen.windowTitle(), QStringLiteral("Zentrove: Error"));
}

}  // namespace
}  // namespace zt::app
