// The settings window's geometry, its pane switcher and the hidden Advanced unlock.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QToolButton>

#include "app/pages/settings/settings_tab.h"
#include "tests/unit/app/settings_tab/settings_tab_fixture.h"

namespace zt::app {
namespace {

// One screen size with the expected outcome. `requested` is the clamped size asked for; `placed`
// is that size cut to leave 20 on each side, then centred.
struct GeometryCase {
  const char* name;
  QSize screen;
  bool wide;
  QSize requested;
  QRect placed;
};

class SettingsWindowGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(SettingsWindowGeometryTest, FollowsTheScreenSize) {
  const GeometryCase& c = GetParam();
  const SettingsWindowGeometry g = settingsWindowGeometry(c.screen);
  EXPECT_EQ(g.wide, c.wide);
  EXPECT_EQ(g.requested, c.requested);
  EXPECT_EQ(g.placed, c.placed);
}

// Requested height is the screen's less 40, held between 520 and 860; requested width is 980 when
// wide, else the screen's width held between 320 and 720. For 1200 x 500 that asks for 980 x 520,
// but only 460 fits, and x is (1200 - 980) / 2 = 110. For 300 x 700 the width is raised to 320 and
// then placed as 260.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsWindowGeometryTest,
    ::testing::Values(
        GeometryCase{"Width899IsChips", {899, 900}, false, {720, 860}, {89, 20, 720, 860}},
        GeometryCase{"Width900IsSidebar", {900, 900}, true, {980, 860}, {20, 20, 860, 860}},
        GeometryCase{"WideScreenCentres", {1400, 1000}, true, {980, 860}, {210, 70, 980, 860}},
        GeometryCase{"NarrowWidthClampsUp", {300, 700}, false, {320, 660}, {20, 20, 260, 660}},
        GeometryCase{"NarrowWidthInRange", {600, 700}, false, {600, 660}, {20, 20, 560, 660}},
        GeometryCase{
            "Height500RequestsTheLowerClamp", {1200, 500}, true, {980, 520}, {110, 20, 980, 460}},
        GeometryCase{"Height1000RequestsTheUpperClamp",
                     {1200, 1000},
                     true,
                     {980, 860},
                     {110, 70, 980, 860}}),
    [](const auto& info) { return std::string(info.param.name); });

class SettingsWindowTest : public testing::SettingsTabFixture {
 protected:
  // Needs open() first, for the bridge.
  std::unique_ptr<SettingsTab> make(QSize size) {
    auto tab = std::make_unique<SettingsTab>(*bridge, nullptr);
    tab->show();  // a hidden widget hears of its size only when shown
    tab->resize(size);
    return tab;
  }
  // Finds a pane's entry in the switcher, or null if the pane is not offered. It searches the
  // whole floating window, because the switcher is outside the pane content.
  static QWidget* entry(SettingsTab& tab, const char* pane) {
    return tab.floatingWindow()->findChild<QWidget*>(QStringLiteral("pane_") + QLatin1String(pane));
  }
};

TEST_F(SettingsWindowTest, SwitcherIsASidebarFrom900AndChipsBelow) {
  open();
  auto tab = make({899, 800});
  EXPECT_FALSE(tab->isWideLayout());
  EXPECT_NE(tab->floatingWindow()->findChild<QWidget*>(QStringLiteral("paneChips")), nullptr);
  EXPECT_EQ(tab->floatingWindow()->width(), 720);
  // The same tab crosses the limit, so this checks a live change of layout and not just a fresh
  // one.
  tab->resize(900, 800);
  EXPECT_TRUE(tab->isWideLayout());
  EXPECT_NE(tab->floatingWindow()->findChild<QWidget*>(QStringLiteral("paneSidebar")), nullptr);
  // Switching layouts keeps the pane and the entries.
  EXPECT_NE(entry(*tab, "receive"), nullptr);
  EXPECT_EQ(entry(*tab, "advanced"), nullptr);
}

TEST_F(SettingsWindowTest, TwentiethVersionTapUnlocksAdvancedForThisOpeningOnly) {
  open();
  auto tab = make({1200, 900});
  tab->selectPane(SettingsPane::about);
  auto* version = tab->paneContent()->findChild<QPushButton*>(QStringLiteral("versionButton"));
  ASSERT_NE(version, nullptr);
  // Starts at 1, so it clicks one time fewer than the unlock needs.
  for (int tap = 1; tap < kSettingsUnlockTaps; ++tap) version->click();
  EXPECT_TRUE(snacks.empty());
  EXPECT_FALSE(tab->advancedUnlocked());
  EXPECT_EQ(entry(*tab, "advanced"), nullptr);
  EXPECT_EQ(tab->shownPane(), SettingsPane::about);

  version->click();
  EXPECT_TRUE(tab->advancedUnlocked());
  EXPECT_EQ(tab->shownPane(), SettingsPane::advanced);
  EXPECT_NE(entry(*tab, "advanced"), nullptr);
  EXPECT_EQ(snacks, std::vector<std::string>{"Advanced settings unlocked for this session."});
  EXPECT_NE(tab->paneContent()->findChild<QWidget*>(QStringLiteral("portField")), nullptr);

  // Called directly because the About pane, which holds the version button, is no longer on show.
  tab->handleVersionTap();  // the 21st changes nothing
  EXPECT_EQ(snacks.size(), 1u);

  // The bridge stays the same and only the tab is new, so the unlock must live in the tab.
  tab = make({1200, 900});
  EXPECT_FALSE(tab->advancedUnlocked());
  EXPECT_EQ(entry(*tab, "advanced"), nullptr);
  // A locked Advanced pane shows General.
  tab->selectPane(SettingsPane::advanced);
  EXPECT_EQ(tab->shownPane(), SettingsPane::general);
}

}  // namespace
}  // namespace zt::app
