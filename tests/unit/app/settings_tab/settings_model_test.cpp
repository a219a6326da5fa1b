// The settings model as the screens see it: which edit fields follow outside changes, the
// colour modes, and the switches and rows whose action depends on the current state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/pages/chat/shell_profile.h"
#include "app/pages/settings/settings_entry.h"
#include "app/pages/settings/settings_pages.h"
#include "app/pages/settings/settings_tab.h"
#include "app/provider/avatar/profile_avatar_service.h"
#include "app/provider/startup/app_providers.h"
#include "app/widget/dialogs/profile_editor_dialog.h"
#include "app/widget/settings_texts.h"
#include "tests/unit/app/chat_shell/fake_chat_shell_port.h"
#include "tests/unit/app/settings_tab/settings_tab_fixture.h"

namespace zt::app {
namespace {

class SettingsModelTest : public testing::SettingsTabFixture {
 protected:
  // Needs open() first, since the tab is built on the bridge. The caller owns the tab and must let
  // it go before the fixture closes the bridge; a local variable in the test does that.
  std::unique_ptr<SettingsTab> openTab(SettingsPane pane) {
    auto tab = std::make_unique<SettingsTab>(*bridge, nullptr);
    tab->resize(1200, 900);
    tab->selectPane(pane);
    return tab;
  }
};

TEST_F(SettingsModelTest, NameAndModelFieldsFollowOutsideChangesWhileTypedPortStays) {
  open();
  bridge->fields().port = "515";  // half typed
  // These three changes go to the settings service and not through the bridge, as if another part
  // of the program had made them.
  run(settingsService().setAlias("Renamed elsewhere"));
  run(settingsService().setDeviceModel("Workstation"));
  run(settingsService().set(kPortSetting, 4000));
  settle();
  EXPECT_EQ(bridge->fields().alias, "Renamed elsewhere");
  EXPECT_EQ(bridge->fields().deviceModel, "Workstation");
  // The stored port is 4000 by now, yet the field keeps the half typed text. Following the change
  // here would wipe out what the user is typing.
  EXPECT_EQ(bridge->fields().port, "515");
}

TEST_F(SettingsModelTest, ColourModesOfferSystemOnlyWithAccentColoursAndOledIsDark) {
  EXPECT_EQ(colorModesFor(false),
            (std::vector<ColorMode>{ColorMode::zentrove, ColorMode::oled, ColorMode::yaru}));
  // Has to be added before open(), which is where the overrides take effect.
  extraOverrides.push_back(dynamicColorsProvider.overrideWithValue(DynamicColors{0xFF3366CC}));
  open();
  // The three modes from above and the system one, which needs the accent colours.
  EXPECT_EQ(bridge->vm().colorModes.size(), 4u);
  bridge->changeColorMode(ColorMode::oled);
  // Choosing the OLED mode changes the brightness setting as well, so both are checked in the file
  // after the pending writes have settled.
  ASSERT_TRUE(pumpUntil([&] { return bridge->vm().settings.theme == ThemeMode::dark; }));
  settle();
  EXPECT_EQ(fileMembers()["zt_color"], "oled");
  EXPECT_EQ(fileMembers()["zt_theme"], "dark");
}

TEST_F(SettingsModelTest, StartHiddenNeedsAutostartAndFollowsTheEntry) {
  open();
  auto tab = openTab(SettingsPane::general);
  const auto entry = home.path() / ".config" / "autostart" / "zentrove.desktop";
  // Without autostart there is no entry the switch could change, so it must neither create the
  // file nor turn itself on.
  bridge->toggleAutoStartLaunchHidden();
  settle();
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(bridge->vm().autoStartLaunchHidden);

  // Autostart has to be on before the hidden switch is used, so each step is waited for before the
  // next one.
  bridge->toggleAutoStart();
  ASSERT_TRUE(pumpUntil([&] { return bridge->vm().autoStart; }));
  bridge->toggleAutoStartLaunchHidden();
  ASSERT_TRUE(pumpUntil([&] { return bridge->vm().autoStartLaunchHidden; }));
  // The choice lives in the entry as an argument of the start command, which is how it reaches the
  // program at the next login.
  EXPECT_NE(zt::testing::readText(entry).find("--hidden"), std::string::npos);
}

TEST_F(SettingsModelTest, SaveFolderRowPicksAFolderOrGoesBackToDownloads) {
  open();
  auto tab = openTab(SettingsPane::receive);
  int asked = 0;
  std::optional<QString> answer;
  // Returns the current content of answer, so assigning to that variable sets the reply to the
  // next question. It starts empty, which stands for a cancelled dialog.
  tab->pickFolder = [&] {
    ++asked;
    return answer;
  };
  auto* row = tab->paneContent()->findChild<QPushButton*>(QStringLiteral("destinationButton"));
  EXPECT_EQ(row->property("fullText").toString(), "(Downloads)");
  row->click();  // cancelled
  settle();
  EXPECT_EQ(asked, 1);
  // Cancelling must not store anything, not even the default folder.
  EXPECT_FALSE(fileMembers().contains("zt_destination"));

  answer = QStringLiteral("/tmp/zt-received");
  row->click();
  settle();
  EXPECT_EQ(fileMembers()["zt_destination"], "/tmp/zt-received");
  EXPECT_EQ(row->property("fullText").toString(), "/tmp/zt-received");

  row->click();  // a stored folder resets without asking
  settle();
  // Still two questions, from the first and second click. The third click found a stored folder
  // and removed the setting, which brings Downloads back.
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(fileMembers().contains("zt_destination"));
}

// Name and avatar are each checked twice, in the settings file and in what the bridge reports, so
// neither copy can lag behind.
TEST_F(SettingsModelTest, ProfileResultStoresNameAndAvatar) {
  open();
  bridge->setProfile("Bob", std::string("aGVsbG8="));
  settle();
  EXPECT_EQ(fileMembers()["zt_alias"], "Bob");
  EXPECT_EQ(fileMembers()["zt_avatar_base64"], "aGVsbG8=");
  EXPECT_EQ(bridge->fields().alias, "Bob");
  EXPECT_EQ(bridge->avatar(), "aGVsbG8=");
}

TEST_F(SettingsModelTest, ShellProfileEntryOpensTheEditorAndStoresItsResult) {
  open();
  setSettingsEntryBridge(bridge.get());
  testing::FakeChatShellPort port;
  QWidget shell;
  bool shown = false;
  // editShellProfile() does not return while its dialog is open, so the answer is queued first.
  // The zero timer fires once the dialog's own event loop runs, and by then the dialog is the
  // active modal widget.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<ProfileEditorDialog*>(QApplication::activeModalWidget());
    shown = dialog != nullptr;
    if (!dialog) {
      // Some other dialog: close it so the test ends.
      if (QWidget* other = QApplication::activeModalWidget()) other->close();
      return;
    }
    dialog->nameField()->setText(QStringLiteral(" Carol "));
    dialog->saveButton()->click();
  });
  editShellProfile(port, &shell, {});
  setSettingsEntryBridge(nullptr);
  // Stays false if the timer met no dialog or another one, so the test cannot pass without the
  // editor having been open.
  EXPECT_TRUE(shown);
  settle();
  EXPECT_EQ(fileMembers()["zt_alias"], "Carol");
  // Saving a name in the editor also marks it as the user's own choice. The blanks around Carol
  // are gone, as the dialog trims them.
  EXPECT_EQ(fileMembers()["zt_alias_customized"], true);
}

// Two rules for picking between an English and a Chinese text. They part ways at zhHk and zhTw,
// where bySection() stays with English and byLanguage() already gives Chinese.
TEST(SettingsTextRulesTest, SectionPairsAreChineseOnlyInSimplifiedChineseLanguagePairsInAll) {
  struct Case {
    AppLocale locale;
    bool sectionChinese;
    bool languageChinese;
  };
  const Case cases[] = {{AppLocale::en, false, false},
                        {AppLocale::de, false, false},
                        {AppLocale::zhCn, true, true},
                        {AppLocale::zhHk, false, true},
                        {AppLocale::zhTw, false, true}};
  for (const Case& c : cases) {
    LocaleSettings::instance().setLocale(c.locale);
    // Names the language in every failure of this round, since the checks are the same for all
    // five.
    SCOPED_TRACE(languageTag(c.locale));
    EXPECT_EQ(bySection("settingsTab.other.chatArchive", "Chat archive", "聊天归档"),
              c.sectionChinese ? QString::fromUtf8("聊天归档") : "Chat archive");
    EXPECT_EQ(bySection("privacyPolicyPage", "Privacy Policy", "隐私政策"),
              c.sectionChinese ? QString::fromUtf8("隐私政策") : "Privacy Policy");
    EXPECT_EQ(byLanguage("Notifications", "通知"),
              c.languageChinese ? QString::fromUtf8("通知") : "Notifications");
    EXPECT_EQ(aboutDescription().startsWith("Zentrove 是"), c.languageChinese);
  }
  // The language is shared by the whole process and this test has no fixture to put it back, so it
  // is reset here for the tests that follow.
  LocaleSettings::instance().setLocale(AppLocale::en);
}

}  // namespace
}  // namespace zt::app
