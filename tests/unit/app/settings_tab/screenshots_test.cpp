// Pictures of every pane, page and dialog for a person to look at, written only when
// ZT_SETTINGS_SCREENSHOTS names a folder (skipped otherwise).
#include <gtest/gtest.h>

#include <QPushButton>

#include "app/pages/mobile/mobile_shell_page.h"
#include "app/pages/settings/settings_entry.h"
#include "app/pages/settings/settings_pages.h"
#include "app/pages/settings/settings_tab.h"
#include "app/widget/dialogs/archive_passphrase_dialog.h"
#include "app/widget/dialogs/encryption_disabled_notice.h"
#include "app/widget/dialogs/profile_editor_dialog.h"
#include "app/widget/theme/app_theme.h"
#include "tests/unit/app/chat_shell/fake_chat_shell_port.h"
#include "tests/unit/app/settings_tab/settings_tab_fixture.h"

namespace zt::app {
namespace {

// Draws each screen with the program's theme and writes it through save(). There is no comparison
// with earlier pictures: the test fails if a file cannot be written, and judging the look is left
// to a person.
class SettingsScreenshots : public testing::SettingsTabFixture {
 protected:
  // The colours and style sheet the program gives its window, so the pictures show what a
  // user sees.
  void SetUp() override {
    testing::SettingsTabFixture::SetUp();
    const AppTheme theme = getTheme(ColorMode::system, Brightness::light, std::nullopt);
    // Both settings hold for the whole application, so they are remembered here and restored in
    // TearDown().
    previousPalette = QApplication::palette();
    previousSheet = qApp->styleSheet();
    QApplication::setPalette(theme.palette());
    qApp->setStyleSheet(theme.styleSheet());
  }
  void TearDown() override {
    QApplication::setPalette(previousPalette);
    qApp->setStyleSheet(previousSheet);
    testing::SettingsTabFixture::TearDown();
  }
  QPalette previousPalette;
  QString previousSheet;

  // Shows the widget without entering a modal loop, so dialogs can be passed as well. The wait
  // lets layout and painting finish before the widget is drawn into a picture.
  void save(QWidget* w, const QString& name) {
    w->show();
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    const QString path = folder + QStringLiteral("/") + name + QStringLiteral(".png");
    // Saving does not create directories, so a folder that is not there fails here with the path
    // in the message.
    EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
  }
  // Read when the fixture object is built. An unset variable gives an empty text, which the test
  // takes as the sign to skip.
  QString folder = qEnvironmentVariable("ZT_SETTINGS_SCREENSHOTS");
};

TEST_F(SettingsScreenshots, EveryPanePageAndDialog) {
  if (folder.isEmpty()) GTEST_SKIP() << "ZT_SETTINGS_SCREENSHOTS is not set";
  // Written before open(), so the panes start from these stored values.
  writeSettings({{"zt_port", 51520}, {"zt_network_whitelist", {"192.168.1.*"}}});
  open();
  bridge->interfaceSource = [] {
    return std::vector<common::NetworkInterface>{{"eth0", {"192.168.1.20", "fe80::1"}},
                                                 {"wlan0", {"192.168.10.2"}}};
  };
  // Two sizes with four panes each give eight pictures, from wide-general to narrow-about.
  for (const auto& [size, tag] : {std::pair{QSize(1100, 820), QStringLiteral("wide")},
                                  {QSize(700, 760), QStringLiteral("narrow")}}) {
    // A new tab for each size, so nothing carries over from the pass before, and the unlock taps
    // are repeated for the same reason.
    SettingsTab tab(*bridge, nullptr);
    tab.resize(size);
    for (int i = 0; i < kSettingsUnlockTaps; ++i) tab.handleVersionTap();
    const std::pair<SettingsPane, const char*> panes[] = {{SettingsPane::general, "general"},
                                                          {SettingsPane::receive, "receive"},
                                                          {SettingsPane::advanced, "advanced"},
                                                          {SettingsPane::about, "about"}};
    for (const auto& [pane, name] : panes) {
      tab.selectPane(pane);
      save(&tab, tag + QStringLiteral("-") + QLatin1String(name));
    }
  }
  // This tab carries the pages that open on top of a pane. Each is popped before the next is
  // pushed, so they do not pile up.
  SettingsTab tab(*bridge, nullptr);
  tab.resize(1000, 760);
  tab.pushPage(new LanguagePage(*bridge, {}, nullptr));
  pumpUntil([] { return false; }, std::chrono::milliseconds(50));
  save(&tab, QStringLiteral("page-language"));
  tab.popPage();
  tab.pushPage(new NetworkInterfacesPage(*bridge, {}, nullptr));
  save(&tab, QStringLiteral("page-network"));
  tab.popPage();
  tab.pushPage(makeAboutPage({}, nullptr));
  save(&tab, QStringLiteral("page-about"));
  tab.popPage();
  tab.pushPage(makeContactInfoPage({}, nullptr));
  save(&tab, QStringLiteral("page-contact"));
  tab.popPage();
  tab.pushPage(makePrivacyPolicyPage({}, nullptr));
  save(&tab, QStringLiteral("page-privacy"));

  // The dialogs are built without a parent and shown by save(), so none of them blocks the test
  // waiting for an answer.
  ProfileEditorDialog profile(QStringLiteral("Alice"), std::nullopt, nullptr);
  save(&profile, QStringLiteral("dialog-profile"));
  ArchivePassphraseDialog passphrase(QStringLiteral("Export chat history"),
                                     QStringLiteral("Export"), nullptr);
  save(&passphrase, QStringLiteral("dialog-passphrase"));
  EncryptionDisabledNotice notice(nullptr);
  save(&notice, QStringLiteral("dialog-encryption"));

  // The narrow shell's Settings row shows the screen as its page body.
  setSettingsEntryBridge(bridge.get());
  testing::FakeChatShellPort port;
  MobileShellPage mobile(port, nullptr);
  // The body is built from the page alone and works with the entry bridge, so that one must be set
  // before openSettings().
  mobile.makeSettingsBody = [](QWidget* page) { return makeSettingsBody(page); };
  mobile.resize(420, 800);
  mobile.openSettings();
  save(&mobile, QStringLiteral("narrow-shell-settings"));
  // Taken back once the picture is written, so the pointer does not outlive the fixture's bridge.
  setSettingsEntryBridge(nullptr);

  // Simplified Chinese: the section texts switch too.
  LocaleSettings::instance().setLocale(AppLocale::zhCn);
  // Built after the language switch, so its texts are in Chinese from the start.
  SettingsTab chinese(*bridge, nullptr);
  chinese.resize(1100, 820);
  for (int i = 0; i < kSettingsUnlockTaps; ++i) chinese.handleVersionTap();
  // No pane is selected before this picture: it shows the one the tab is on after the taps.
  save(&chinese, QStringLiteral("zh-advanced"));
  chinese.selectPane(SettingsPane::about);
  save(&chinese, QStringLiteral("zh-about"));
  // Pushed while the about pane is selected, so the page lies on top of it, as it does for a user
  // who opens it from there.
  chinese.pushPage(makePrivacyPolicyPage({}, nullptr));
  save(&chinese, QStringLiteral("zh-privacy"));
}

}  // namespace
}  // namespace zt::app
