// The About pane's chat archive rows: export with a passphrase from one profile, import into a
// fresh one, each through the pane with its dialogs answered by the test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include "app/pages/settings/settings_tab.h"
#include "app/pages/settings/settings_tab_bridge.h"
#include "app/provider/device_info/device_info_provider.h"
#include "tests/unit/app/chat_service/chat_fixture.h"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

// Runs the event loop in short turns until the condition holds or the limit passes, and returns
// whether it held. A condition that is constantly false turns it into a fixed wait, which the test
// below uses to show that nothing happens.
template <typename F>
bool pumpUntil(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // Asked once more, so a condition that came true during the last sleep still counts.
  return done();
}

// One profile with its settings window on the About pane.
struct Profile {
  testing::ChatInstance chat;
  std::unique_ptr<SettingsTabBridge> bridge;
  std::unique_ptr<SettingsTab> tab;
  std::vector<std::string> snacks;
  QString passphrase;
  QString path;

  void open() {
    chat.open({deviceRawInfoProvider.overrideWithValue(getDeviceInfo())});
    // The callback holds this object's address, so a Profile has to stay where it is from open()
    // until close().
    bridge = std::make_unique<SettingsTabBridge>(
        *chat.container, [this](const std::string& m) { snacks.push_back(m); });
    tab = std::make_unique<SettingsTab>(*bridge, nullptr);
    tab->resize(1000, 800);
    tab->selectPane(SettingsPane::about);
    tab->askPassphrase = [this](const QString&, const QString&) {
      return std::optional<QString>(passphrase);
    };
    tab->pickExportPath = [this] { return std::optional<QString>(path); };
    tab->pickImportPath = [this] { return std::optional<QString>(path); };
  }
  // Reverse of open(): the tab was built on the bridge and the bridge on the chat's container, so
  // each goes before what it refers to.
  void close() {
    tab.reset();
    bridge.reset();
    chat.close();
  }
  // Presses the row and waits for its snack bar.
  std::string press(const char* button) {
    // Counted before the click, so a message that arrives during the click itself is noticed too.
    // If none comes within the ten seconds, the result is an empty string and the caller's
    // comparison fails with that.
    const std::size_t before = snacks.size();
    tab->paneContent()->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    pumpUntil([&] { return snacks.size() > before; });
    return snacks.size() > before ? snacks.back() : std::string();
  }
};

// Two independent profiles that share nothing but the folder the archive is written to, so what
// the second one shows must have come through the file.
class ChatArchiveFlowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    source.close();
    fresh.close();
  }
  Profile source;
  Profile fresh;
  zt::testing::TempFolder out;
};

TEST_F(ChatArchiveFlowTest, ExportedHistoryComesBackInAFreshProfileOnlyWithItsPassphrase) {
  source.open();
  // The conversation and its two messages are written straight to the persistence, so the chat
  // state has to be told to reload before the pane works with them.
  source.chat.persistence->setChatConversations(
      {ChatConversation{.id = "fp:A", .title = "Alice", .updatedAt = 1000}});
  source.chat.persistence->replaceConversationMessages(
      "fp:A", {ChatMessage{.id = "m1", .content = "hello", .timestamp = 5},
               ChatMessage{.id = "m2", .content = "again", .timestamp = 6}});
  source.chat.dispatch(ReloadPersistedChatStateAction());
  source.path = QString::fromStdString((out.path() / "zentrove-chat-archive.ztca").string());

  // A blank passphrase ends the flow before the file dialog.
  source.passphrase = "   ";
  bool asked = false;
  // Still returns a usable path, so a flow that wrongly got this far would go on and export, and
  // the snack bar check would catch it as well. The replacement stays in place for the real export
  // further down.
  source.tab->pickExportPath = [&] {
    asked = true;
    return std::optional<QString>(source.path);
  };
  // Clicked directly, because press() would wait its full ten seconds for a snack bar that is not
  // expected here.
  source.tab->paneContent()->findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
  pumpUntil([] { return false; }, 100ms);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(source.snacks.empty());

  source.passphrase = "correct horse";
  EXPECT_EQ(source.press("exportButton"), "Chat history exported.");
  // Fatal on failure, since everything after it reads this file.
  ASSERT_TRUE(std::filesystem::exists(source.path.toStdString()));

  fresh.open();
  // The starting point must be empty, or the checks after the imports would prove nothing.
  ASSERT_TRUE(fresh.chat.state().conversations.empty());
  fresh.path = source.path;
  fresh.passphrase = "wrong horse";
  EXPECT_EQ(fresh.press("importButton"),
            "Could not import chat history. Check the archive file and passphrase.");
  // A failed import has to leave the state untouched, not half filled.
  EXPECT_TRUE(fresh.chat.state().conversations.empty());

  // Same file and same profile as the failed try, so the passphrase is the one difference, and a
  // failure must not block a second attempt.
  fresh.passphrase = "correct horse";
  EXPECT_EQ(fresh.press("importButton"), "Chat history imported.");
  const ChatState state = fresh.chat.state();
  ASSERT_TRUE(state.conversations.contains("fp:A"));
  EXPECT_EQ(state.conversations.at("fp:A").title, "Alice");
  const auto messages = fresh.chat.stored("fp:A");
  // Fatal on failure, because the next two lines index into the list. They also check that the
  // messages kept their order.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].content, "hello");
  EXPECT_EQ(messages[1].content, "again");
}

}  // namespace
}  // namespace zt::app
