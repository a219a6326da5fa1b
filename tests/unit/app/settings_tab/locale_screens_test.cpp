// The chat shell (wide and narrow) and the settings in the languages that stress the screens:
// Arabic, laid out right to left, and Simplified Chinese, which leaves no English on them.
// With ZT_SCREENSHOT_DIR set, every screen is also saved there to be looked at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <functional>
#include <optional>
#include <set>

#include "app/pages/chat/chat_shell_page.h"
#include "app/pages/mobile/mobile_shell_page.h"
#include "app/pages/settings/settings_entry.h"
#include "app/pages/settings/settings_tab.h"
#include "app/widget/theme/app_theme.h"
#include "app/widget/watcher/layout_direction_watcher.h"
#include "tests/support/screenshot.h"
#include "tests/unit/app/chat_shell/fake_chat_shell_port.h"
#include "tests/unit/app/settings_tab/settings_tab_fixture.h"

namespace zt::app {
namespace {

// Prepares one set of chat data and settings and walks it through every screen in
// showEveryScreen(). A test picks a language with choose(), puts its checks into look, and then
// starts the walk, which calls look once for each screen.
class LocaleScreensTest : public testing::SettingsTabFixture {
 protected:
  void SetUp() override {
    testing::SettingsTabFixture::SetUp();
    watcher.emplace(LocaleSettings::instance());
    // The program's own colours and style sheet, so the screens look as a user sees them.
    const AppTheme theme = getTheme(ColorMode::system, Brightness::light, std::nullopt);
    // Palette and style sheet belong to the whole application, so the old ones are kept and put
    // back in TearDown(). Otherwise later tests in the same process would run with this theme.
    previousPalette = QApplication::palette();
    previousSheet = qApp->styleSheet();
    QApplication::setPalette(theme.palette());
    qApp->setStyleSheet(theme.styleSheet());

    // Address and fingerprint equal those of the device given to the port below, so the
    // conversation and the device describe the same peer.
    ChatConversation alice{.id = "fp:A",
                           .peerFingerprint = "A",
                           .title = "Alice",
                           .peerIp = "10.0.0.9",
                           .updatedAt = QDateTime::currentMSecsSinceEpoch()};
    alice.lastMessagePreview = "See you at eight";
    alice.unread = 3;
    // Messages 0 and 2 are outgoing, 1 and 3 incoming, so both sides of a conversation are on the
    // picture. The file message that follows has the latest timestamp, 2000 against 1000 to 1003.
    for (int i = 0; i < 4; ++i) {
      alice.messages.push_back(ChatMessage{.id = "m" + std::to_string(i),
                                           .delivery = ChatMessageDelivery::sent,
                                           .outgoing = i % 2 == 0,
                                           .content = "message " + std::to_string(i),
                                           .timestamp = 1000 + i});
    }
    alice.messages.push_back(ChatMessage{.id = "f",
                                         .kind = ChatMessageKind::file,
                                         .delivery = ChatMessageDelivery::sent,
                                         .outgoing = true,
                                         .content = "report.pdf",
                                         .filePath = "/tmp/report.pdf",
                                         .fileSize = 48213,
                                         .timestamp = 2000});
    ChatState chat;
    chat.conversations.insert_or_assign(alice.id, alice);
    port.setChat(chat);
    port.setDevices(
        {common::Device{.ip = "10.0.0.9", .port = 51516, .fingerprint = "A", .alias = "Alice"}});
    port.setAliasNow("Me");
    open();
  }
  void TearDown() override {
    // Dropped before the fixture takes the bridge down, so no pointer to it is left behind.
    setSettingsEntryBridge(nullptr);
    // The language goes back to English and the events run while the watcher still exists, so it
    // can react to the change. Were the watcher reset first, the right to left layout of the
    // Arabic test could stay on for the tests that follow.
    LocaleSettings::instance().setLocale(AppLocale::en);
    QCoreApplication::processEvents();
    watcher.reset();
    QApplication::setPalette(previousPalette);
    qApp->setStyleSheet(previousSheet);
    testing::SettingsTabFixture::TearDown();
  }

  // Events run after the switch so that anything queued by it is done before the next screen is
  // built.
  void choose(AppLocale locale) {
    LocaleSettings::instance().setLocale(locale);
    QCoreApplication::processEvents();
  }

  // Shows the screen, saves its picture and hands it to look.
  void show(QWidget& screen, const std::string& name) {
    screen.show();
    // A fixed wait of 100 ms: it lets the layout and any pending events finish before the picture
    // is taken and the checks read positions.
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    const std::string file = languageTag(LocaleSettings::instance().currentLocale()) + "-" + name;
    zt::testing::saveScreenshot(screen, (file + ".png").c_str());
    // An empty std::function would throw when called, hence the test. The checks run while the
    // screen is still shown and alive, and must not keep a pointer to it, since the screens are
    // locals of showEveryScreen().
    if (look) look(screen, name);
  }

  // Every screen of the chat shell and the settings, in the current language.
  void showEveryScreen() {
    ChatShellPage wide(port);
    wide.resize(1000, 700);
    // The conversation is opened for the first picture, then the same page is switched to the
    // contacts for the second.
    wide.openConversation("fp:A");
    show(wide, "chat-wide");
    wide.selectPane(DesktopPane::contacts);
    show(wide, "chat-wide-contacts");

    // makeSettingsBody() is given just the page, so the bridge it works with has to be set before
    // openSettings() and is taken away again after the last narrow picture.
    setSettingsEntryBridge(bridge.get());
    MobileShellPage narrow(port);
    narrow.makeSettingsBody = [](QWidget* page) { return makeSettingsBody(page); };
    narrow.resize(420, 800);
    show(narrow, "chat-narrow");
    narrow.openConversationById("fp:A");
    show(narrow, "chat-narrow-conversation");
    // Leaves the conversation before the tab is changed, so the next picture shows the tab and not
    // the page on top of it.
    narrow.popPage();
    narrow.selectTab(MobileMainTab::me);
    show(narrow, "chat-narrow-me");
    narrow.openSettings();
    show(narrow, "chat-narrow-settings");
    setSettingsEntryBridge(nullptr);

    SettingsTab settings(*bridge, nullptr);
    settings.resize(1100, 820);
    // The taps come before the loop, so whatever they unlock is there when the panes are visited,
    // the advanced one among them.
    for (int i = 0; i < kSettingsUnlockTaps; ++i) settings.handleVersionTap();
    // The first entry spells out std::pair and so fixes the element type; the shorter braces after
    // it convert to that type.
    for (const auto& [pane, name] : {std::pair{SettingsPane::general, "settings-general"},
                                     {SettingsPane::receive, "settings-receive"},
                                     {SettingsPane::advanced, "settings-advanced"},
                                     {SettingsPane::about, "settings-about"}}) {
      settings.selectPane(pane);
      show(settings, name);
    }
  }

  // Optional so that it can be created after the base class is set up and destroyed before that is
  // torn down.
  std::optional<LayoutDirectionWatcher> watcher;
  QPalette previousPalette;
  QString previousSheet;
  testing::FakeChatShellPort port;
  // Called by show() for each screen. It may capture a test's local variables by reference, as it
  // is not called after the test body ends.
  std::function<void(QWidget& screen, const std::string& name)> look;
};

// The visible texts of a screen: labels, buttons and empty fields' placeholders.
std::vector<QString> visibleTexts(QWidget& screen) {
  std::vector<QString> texts;
  for (QWidget* w : screen.findChildren<QWidget*>()) {
    // Visibility is judged relative to the screen, so the children of hidden pages are left out
    // even though findChildren() returns them.
    if (!w->isVisibleTo(&screen)) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) texts.push_back(label->text());
    // Covers check boxes and radio buttons too, since they derive from QAbstractButton.
    if (auto* button = qobject_cast<QAbstractButton*>(w)) texts.push_back(button->text());
    // Typed text is the user's, not the program's, so a filled field adds nothing.
    if (auto* field = qobject_cast<QLineEdit*>(w); field && field->text().isEmpty())
      texts.push_back(field->placeholderText());
  }
  return texts;
}

// Walks all screens in Arabic, then again in German, which also shows that the direction turns
// back once a left to right language follows.
TEST_F(LocaleScreensTest, ArabicLaysTheScreensOutRightToLeft) {
  choose(AppLocale::ar);
  int cardTitles = 0;
  look = [&](QWidget& screen, const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(screen.layoutDirection(), Qt::RightToLeft);
    if (auto* wide = qobject_cast<ChatShellPage*>(&screen)) {
      // The rail's left edge in the page's own coordinates. Mirrored, the rail ends at the right
      // border, so on the 1000 wide page it starts at 1000 minus its width; unmirrored it would
      // start at 0.
      EXPECT_EQ(wide->rail()->mapTo(wide, QPoint(0, 0)).x(), wide->width() - kShellRailWidth);
    }
    // English section titles still start at the right edge.
    for (QLabel* title : screen.findChildren<QLabel*>(QStringLiteral("cardTitle"))) {
      if (!title->isVisibleTo(&screen)) continue;
      ++cardTitles;
      // AlignAbsolute is needed because Qt swaps left and right in a right to left layout: a plain
      // AlignRight would put the title at the left edge. The mask drops the vertical part, which
      // is of no interest here.
      EXPECT_EQ(title->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight | Qt::AlignAbsolute)
          << title->text().toStdString();
    }
  };
  showEveryScreen();
  // Without this the loop over the titles would pass even if it had found none.
  EXPECT_GT(cardTitles, 0);

  choose(AppLocale::de);
  // Replaced before the second walk, as the old checks expect right to left.
  look = [](QWidget& screen, const std::string& name) {
    EXPECT_EQ(screen.layoutDirection(), Qt::LeftToRight) << name;
  };
  showEveryScreen();
}

TEST_F(LocaleScreensTest, SimplifiedChineseLeavesNoEnglishOnTheScreens) {
  choose(AppLocale::zhCn);
  // What the user's data and the product bring, not the program's texts.
  const std::set<QString> own = {QStringLiteral("Alice"), QStringLiteral("Me"),
                                 QStringLiteral("Zentrove"), QStringLiteral("Linux"),
                                 QStringLiteral("alice")};
  const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
  int texts = 0;
  look = [&](QWidget& screen, const std::string& name) {
    for (const QString& text : visibleTexts(screen)) {
      ++texts;
      // Each run of letters is looked up alone, so a text may mix an allowed name with Chinese or
      // digits. The lookup minds case, which is why the allowed set holds both Alice and alice.
      for (auto it = word.globalMatch(text); it.hasNext();) {
        const QString found = it.next().captured();
        EXPECT_TRUE(own.contains(found)) << name << ": " << text.toStdString();
      }
    }
  };
  showEveryScreen();
  // Makes sure the walk really read the screens: with no texts found, the loop above would pass
  // unnoticed.
  EXPECT_GT(texts, 50);
}

}  // namespace
}  // namespace zt::app
