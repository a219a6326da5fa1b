// The narrow shell's own call panel: the one-to-one call shows over every tab while a session
// exists, in any status, and leaves with the session; the pushed conversation page keeps its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include "app/pages/chat/call/conversation_call_controls.h"
#include "app/pages/mobile/mobile_conversation_page.h"
#include "app/pages/mobile/mobile_shell_page.h"
#include "app/widget/call/call_status_panel.h"
#include "tests/support/screenshot.h"
#include "tests/unit/app/chat_shell/fake_call_shell_port.h"
#include "tests/unit/app/chat_shell/fake_chat_shell_port.h"

namespace zt::app::mobile_shell_calls {
namespace {

using testing::FakeCallShellPort;
using testing::FakeChatShellPort;

// Besides ordinary events this sends deferred deletes, which processEvents does not handle by
// itself. The checks that the panel is gone must not depend on when such a delete happens to run.
void settle() {
  for (int i = 0; i < 6; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The session id and the peer stay the same for each status, so successive calls describe one call
// moving on rather than a new one.
CallSessionState session(CallStatus status) {
  return {.sessionId = "s1",
          .isOutgoing = true,
          .status = status,
          .peerAlias = "Alice",
          .peerFingerprint = "A"};
}

class MobileShellCallsTest : public ::testing::Test {
 protected:
  // The default width is larger than the panel's limit of 560, so its centring shows; a smaller
  // value tests the shrinking.
  void open(int width = 600) {
    ChatState s;
    s.conversations.insert_or_assign(
        "fp:A", ChatConversation{.id = "fp:A", .peerFingerprint = "A", .title = "Alice"});
    chat.setChat(std::move(s));
    shell = std::make_unique<MobileShellPage>(chat);
    shell->attachCalls(calls);
    shell->resize(width, 800);
    shell->show();
    settle();
  }
  // Null when there is no panel, and also when the shell holds a different kind of panel, so a
  // non-null result proves the narrow variant.
  MobileCallStatusPanel* panel() {
    return dynamic_cast<MobileCallStatusPanel*>(shell->callPanel());
  }

  FakeChatShellPort chat;
  FakeCallShellPort calls;
  std::unique_ptr<MobileShellPage> shell;
};

TEST_F(MobileShellCallsTest, TheCallPanelShowsOverEveryTabWhileASessionExists) {
  open();
  EXPECT_EQ(panel(), nullptr);
  const QRect tabsBefore = shell->tabs()->geometry();

  calls.setSession(session(CallStatus::outgoingRinging));
  settle();
  ASSERT_NE(panel(), nullptr);
  // Kept to prove later that the panel is updated in place and not replaced when the status
  // changes.
  MobileCallStatusPanel* shown = panel();
  EXPECT_EQ(shown->statusLabel()->text(), "Calling Alice...");
  // Over the tabs, centred 8 px below the top, at most 560 wide: the tabs keep their place.
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->geometry().top(), 8);
  EXPECT_EQ(shown->width(), 560);
  // Half of the 40 px left over, so the panel starts at x = 20.
  EXPECT_EQ(shown->x(), (600 - 560) / 2);
  EXPECT_EQ(shell->tabs()->geometry(), tabsBefore);
  zt::testing::saveScreenshot(*shell, "mobile_shell_call_panel.png");

  // Switching tabs must not hide the panel, because it belongs to the shell and not to a single
  // tab.
  for (MobileMainTab tab : {MobileMainTab::contacts, MobileMainTab::chats, MobileMainTab::me}) {
    shell->selectTab(tab);
    settle();
    EXPECT_TRUE(shown->isVisible());
  }
  zt::testing::saveScreenshot(*shell, "mobile_shell_call_panel_me.png");

  // The same panel follows the call, a finished one too, and goes with the session.
  calls.setSession(session(CallStatus::connected));
  settle();
  EXPECT_EQ(panel(), shown);
  EXPECT_EQ(panel()->shownControls(),
            (std::vector<CallControl>{CallControl::mute, CallControl::shareScreen,
                                      CallControl::qualityChip, CallControl::hangUp}));
  // An ended call still has a session, so the panel stays and says so; it goes when the session
  // itself is removed.
  calls.setSession(session(CallStatus::ended));
  settle();
  EXPECT_EQ(panel()->statusLabel()->text(), "Call ended");
  calls.setSession(std::nullopt);
  settle();
  EXPECT_EQ(panel(), nullptr);
}

TEST_F(MobileShellCallsTest, ANarrowWindowGivesThePanelItsWidthLessTheMargin) {
  open(400);
  calls.setSession(session(CallStatus::incomingRinging));
  settle();
  ASSERT_NE(panel(), nullptr);
  // Below the limit the panel takes the window's width less 8 px on each side: 400 - 16 = 384.
  EXPECT_EQ(panel()->width(), 384);
  shell->resize(360, 800);
  settle();
  // The width follows a resize while the panel is showing: 360 - 16 = 344, starting at the 8 px
  // margin.
  EXPECT_EQ(panel()->width(), 344);
  EXPECT_EQ(panel()->x(), 8);
  panel()->button(CallControl::accept)->click();
  EXPECT_EQ(calls.panel.calls, std::vector<std::string>{"accept"});
}

TEST_F(MobileShellCallsTest, APushedConversationShowsTheCallUnderItsOwnHeader) {
  open();
  // The call is already running when the page is pushed, so the page has to pick up the existing
  // session as it opens.
  calls.setSession(session(CallStatus::connected));
  shell->openConversationById("fp:A");
  settle();
  MobileConversationPage* page = shell->topConversationPage();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->callControls(), nullptr);
  EXPECT_NE(page->callControls()->callPanel(), nullptr);
}

}  // namespace
}  // namespace zt::app::mobile_shell_calls
