// The narrow chat shell and its conversation page over a fake port: the layout switch at
// 700 px, the unread pill, tabs and searches, opening and closing a conversation, sending from
// it, paging by pull, and the Me tab.

#include "app/pages/mobile/mobile_shell_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "app/pages/chat/chat_shell_page.h"
#include "app/pages/chat/chat_shell_rules.h"
#include "app/pages/chat/conversation_list_model.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/pages/home/home_page.h"
#include "app/pages/mobile/mobile_conversation_page.h"
#include "app/pages/zentrove_app.h"
#include "app/widget/chat/message_list_model.h"
#include "app/widget/chat/message_list_view.h"
#include "platform/codec/bytes.h"
#include "tests/unit/app/chat_shell/fake_chat_shell_port.h"

namespace zt::app {
namespace {

using testing::FakeChatShellPort;

// Builds a conversation whose id is "fp:" plus the fingerprint, so peer("E", "Erin", 10) is the
// one that tests open as "fp:E". The fingerprint is used twice and therefore copied; only the
// title is moved.
ChatConversation peer(std::string fingerprint, std::string title, std::int64_t updatedAt,
                      int unread = 0) {
  return ChatConversation{.id = "fp:" + fingerprint,
                          .peerFingerprint = fingerprint,
                          .title = std::move(title),
                          .updatedAt = updatedAt,
                          .unread = unread};
}

common::Device nearby(std::string alias, std::string fingerprint, std::string ip) {
  return common::Device{
      .ip = std::move(ip), .port = 51516, .fingerprint = std::move(fingerprint), .alias = alias};
}

// Keys each conversation by its id. Two with the same id leave one entry, the later one, because
// insert_or_assign overwrites.
ChatState chatOf(std::vector<ChatConversation> conversations) {
  ChatState s;
  for (auto& c : conversations) s.conversations.insert_or_assign(c.id, c);
  return s;
}

// Runs several rounds because handling one event can post the next, as when a click changes the
// state and the state then changes the pages. Checks that depend on queued work belong after this
// call. It does not carry out deleteLater() here, since no event loop is running.
void settle(int rounds = 6) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
  }
}

// Reads the display text of each row from top to bottom, so one comparison checks both which rows
// a filter leaves and their order.
std::vector<std::string> rows(const ConversationListModel& model) {
  std::vector<std::string> out;
  for (int row = 0; row < model.rowCount(); ++row)
    out.push_back(model.data(model.index(row), Qt::DisplayRole).toString().toStdString());
  return out;
}

// Sends a real mouse click to the viewport, which is where an item view takes its mouse input. The
// row's rectangle comes from the layout, so the list must be shown and settled first.
void clickRow(QListView* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(row, 0)).center());
}

// The port is declared before the shell, so the shell is destroyed first and never outlives the
// port it was built on. Tests fill the port before open() when the shell should find that state at
// construction.
class MobileShellTest : public ::testing::Test {
 protected:
  // Builds and shows the shell, then lets its startup work run. The 600 px width is below the 700
  // px switch, and showing matters to the later clicks and isVisible() checks.
  void open() {
    shell = std::make_unique<MobileShellPage>(port);
    shell->resize(600, 800);
    shell->show();
    settle();
  }
  QToolButton* tabButton(const char* name) {
    return shell->findChild<QToolButton*>(QString::fromLatin1(name));
  }
  MobileConversationPage* openedPage() { return shell->topConversationPage(); }

  FakeChatShellPort port;
  std::unique_ptr<MobileShellPage> shell;
};

// Both factories use the same port, so only the width decides which shell exists. The test goes
// from 699 to 700 and back to 699, which pins the boundary: 700 itself is already the desktop
// layout.
TEST_F(MobileShellTest, HomePageShowsTheNarrowShellBelow700AndDiscardsItAbove) {
  HomePageHooks hooks;
  hooks.makeDesktopShell = [this](QWidget* parent) { return new ChatShellPage(port, parent); };
  hooks.makeMobileShell = [this](QWidget* parent) { return new MobileShellPage(port, parent); };
  HomePage home(HomeTab::receive, false, std::move(hooks));
  home.resize(699, 700);
  home.show();
  settle();
  EXPECT_FALSE(home.isDesktopLayout());
  auto* first = qobject_cast<MobileShellPage*>(home.mobileShell());
  ASSERT_TRUE(first);
  EXPECT_FALSE(home.desktopShell());
  // Leaves the default tab on purpose. If the shell survived the trip through the desktop layout
  // it would still be on Me, so finding the chats tab later proves that a new one was made.
  first->selectTab(MobileMainTab::me);

  home.resize(700, 700);
  settle();
  EXPECT_TRUE(home.isDesktopLayout());
  EXPECT_TRUE(qobject_cast<ChatShellPage*>(home.desktopShell()));
  EXPECT_FALSE(home.mobileShell());

  home.resize(699, 700);
  settle();
  auto* second = qobject_cast<MobileShellPage*>(home.mobileShell());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->tab(), MobileMainTab::chats);  // a fresh shell
  EXPECT_FALSE(home.popPage());                    // only the tabs: nothing to pop
}

// What a connecting call does to the narrow layout: every page above the root goes. A
// conversation page leaves only once the core has cleared its selection, so the back action
// keeps answering true until then, and a loop on it never ended (the window froze).
TEST_F(MobileShellTest, PoppingToTheRootEndsAtOnceWhileAConversationLeavesOnlyLater) {
  port.setChat(chatOf({peer("E", "Erin", 10)}));
  HomePageHooks hooks;
  hooks.makeDesktopShell = [this](QWidget* parent) { return new ChatShellPage(port, parent); };
  hooks.makeMobileShell = [this](QWidget* parent) { return new MobileShellPage(port, parent); };
  ZentroveApp root(std::move(hooks));
  root.resize(600, 800);
  root.show();
  settle();
  auto* narrow = qobject_cast<MobileShellPage*>(root.homePage()->mobileShell());
  ASSERT_TRUE(narrow);
  // The conversation becomes the second page above the tabs, and the settings opened next become
  // the third.
  narrow->openConversationById("fp:E");
  settle();
  ASSERT_TRUE(narrow->topConversationPage());
  narrow->openSettings();  // a page over the conversation
  // The QPointer turns null when the widget is destroyed, which lets the last check see the
  // deletion without touching a dead object.
  QPointer<QWidget> pushed = new QWidget;
  root.pushPage(pushed);
  settle();
  // Tabs, conversation and settings make three. The widget pushed on the root is kept by the app
  // and not counted here.
  ASSERT_EQ(narrow->pageDepth(), 3);

  // From now on the fake holds back its answer to a cleared selection until answerHeldClears(), so
  // the conversation page cannot leave during popToRoot().
  port.clearsLater = true;
  root.popToRoot();  // returns: each page was asked once
  // One clear shows that the conversation page was asked a single time, although it was still
  // there afterwards. The settings page needs no answer and is gone at once, which takes the depth
  // from 3 to 2.
  EXPECT_EQ(port.selectionClears, 1);
  EXPECT_EQ(root.topPage(), nullptr);
  EXPECT_EQ(narrow->pageDepth(), 2);  // the conversation waits for its answer
  EXPECT_TRUE(root.popPage());        // which is why the back action cannot be looped on

  // Delivers the held answer. The selection becomes empty, the conversation page leaves, and with
  // only the tabs left popPage() answers false.
  port.answerHeldClears();
  settle();
  EXPECT_EQ(narrow->pageDepth(), 1);
  EXPECT_FALSE(port.chat().selectedConversationId);
  EXPECT_FALSE(root.popPage());
  // Deferred deletes have to be asked for by type, because no event loop is running that would
  // carry them out. Without this line the popped widget would still be alive at the next check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(pushed);
}

// A narrow shell made by a width change gets its create-group flow after construction: the
// button must show at once, not after the next change of the chats.
TEST_F(MobileShellTest, TheCreateGroupButtonShowsOnceTheFlowIsGivenAndTakesIt) {
  open();
  auto* add = shell->findChild<QToolButton*>(QStringLiteral("createGroupButton"));
  ASSERT_TRUE(add);
  // isHidden() reads the button's own hidden flag, so the result does not depend on whether its
  // parents are on screen.
  EXPECT_TRUE(add->isHidden());
  int created = 0;
  shell->setCreateGroup([&created] { ++created; });
  EXPECT_FALSE(add->isHidden());
  add->click();
  EXPECT_EQ(created, 1);
}

TEST(MobileUnreadBadgeTest, CountsAreCappedAt99Plus) {
  // With the flag set, zero and negative counts give an empty text and 100 is the first count to
  // be shortened. 99 is still written out.
  const std::vector<std::pair<int, QString>> cases{{0, ""},      {1, "1"},     {99, "99"},
                                                   {100, "99+"}, {250, "99+"}, {-3, ""}};
  for (const auto& [unread, text] : cases) EXPECT_EQ(unreadBadgeText(unread, true), text) << unread;
  EXPECT_EQ(unreadBadgeText(250, false), QStringLiteral("250"));  // the desktop rows
}

TEST_F(MobileShellTest, ChangingTabClosesAndEmptiesBothSearches) {
  // Both names appear in the chats and in the contacts, so each list has a known full content to
  // return to once its search is emptied.
  port.setChat(chatOf({peer("A", "alice", 2), peer("B", "bob", 1)}));
  port.setDevices({nearby("alice", "A", "10.0.0.9"), nearby("bob", "B", "10.0.0.8")});
  open();
  EXPECT_EQ(rows(*shell->chatModel()), (std::vector<std::string>{"alice", "bob"}));
  // Looks the button up inside the chats tab, so that a button of the same name elsewhere in the
  // shell cannot be picked instead.
  shell->findChild<QWidget*>(QStringLiteral("mobileChatsTab"))
      ->findChild<QToolButton*>(QStringLiteral("headerSearchButton"))
      ->click();
  ASSERT_TRUE(shell->chatSearchOpen());
  QTest::keyClicks(shell->chatSearch(), QStringLiteral("bo"));
  EXPECT_EQ(rows(*shell->chatModel()), std::vector<std::string>{"bob"});
  // Opens the contact search while the chats tab is still showing. Both searches now hold text,
  // "bo" and "zz", so the single tab change below has to close and empty the two of them.
  shell->openContactSearch();
  QTest::keyClicks(shell->contactSearch(), QStringLiteral("zz"));
  EXPECT_TRUE(shell->contactModel()->rowCount() == 0);

  tabButton("tabContacts")->click();
  EXPECT_EQ(shell->tab(), MobileMainTab::contacts);
  EXPECT_FALSE(shell->chatSearchOpen());
  EXPECT_FALSE(shell->contactSearchOpen());
  EXPECT_TRUE(shell->chatSearch()->text().isEmpty());
  EXPECT_TRUE(shell->contactSearch()->text().isEmpty());
  EXPECT_EQ(rows(*shell->contactModel()), (std::vector<std::string>{"alice", "bob"}));
  // The full list is back, so the filter was dropped together with the text and not merely hidden.
  tabButton("tabChats")->click();
  EXPECT_EQ(rows(*shell->chatModel()), (std::vector<std::string>{"alice", "bob"}));

  // A search that matches nothing shows the empty text; a tap outside the field closes it.
  shell->openChatSearch();
  QTest::keyClicks(shell->chatSearch(), QStringLiteral("nobody"));
  EXPECT_TRUE(shell->noChats()->isVisible());
  QTest::mouseClick(shell->noChats(), Qt::LeftButton);
  EXPECT_FALSE(shell->chatSearchOpen());
  EXPECT_FALSE(shell->noChats()->isVisible());
}

TEST_F(MobileShellTest, StartScansOnlyWhenNothingIsNearbyAndContactsRefreshWithAvatars) {
  open();
  // Each recorded refresh is a reason with a flag. With no device known the start asks once, with
  // the flag false; the button on the contacts tab asks with true.
  EXPECT_EQ(port.refreshes,
            (std::vector<std::pair<std::string, bool>>{{"mobile_shell_init", false}}));
  EXPECT_TRUE(port.selections.empty());  // the stored selection is not brought back
  tabButton("tabContacts")->click();
  shell->findChild<QToolButton*>(QStringLiteral("refreshButton"))->click();
  // Looks at the last entry because the refresh from the start is already in the list.
  EXPECT_EQ(port.refreshes.back(), (std::pair<std::string, bool>{"mobile_contacts_header", true}));

  // This port knows a device before its shell is built. The settle() gives the shell the chance to
  // ask for a scan, so an empty list means that it chose not to.
  FakeChatShellPort known;
  known.setDevices({nearby("alice", "A", "10.0.0.9")});
  MobileShellPage second(known);
  settle();
  EXPECT_TRUE(known.refreshes.empty());
}

TEST_F(MobileShellTest, OpeningAContactPushesItsConversationAndBackReturnsToContacts) {
  // Only a device is set and no conversation, so the click on the contact has to have "fp:E"
  // ensured before a page can show it.
  port.setDevices({nearby("Erin", "E", "10.0.0.5")});
  open();
  tabButton("tabContacts")->click();
  auto* contacts = shell->findChild<QListView*>(QStringLiteral("mobileContactList"));
  clickRow(contacts, 0);
  settle();
  EXPECT_EQ(port.ensured, std::vector<std::string>{"fp:E"});
  EXPECT_EQ(port.avatarRefreshes, std::vector<std::string>{"mobile_open_conversation"});
  ASSERT_TRUE(openedPage());
  EXPECT_EQ(port.chat().selectedConversationId, "fp:E");
  EXPECT_TRUE(openedPage()->showsConversation());
  ConversationPane* pane = openedPage()->pane();
  EXPECT_EQ(pane->titleLabel()->text(), QStringLiteral("Erin"));
  EXPECT_EQ(pane->statusLabel()->text(), QStringLiteral("Online"));
  EXPECT_EQ(shell->tab(), MobileMainTab::contacts);  // opening does not switch tabs

  // The button clears the selection in the port, and the page leaves as a result of that. The
  // checks therefore wait for settle() and also expect exactly one clear.
  pane->backButton()->click();
  settle();
  EXPECT_FALSE(port.chat().selectedConversationId);
  EXPECT_EQ(port.selectionClears, 1);
  EXPECT_EQ(shell->pageDepth(), 1);
  EXPECT_EQ(shell->tab(), MobileMainTab::contacts);

  // The back action does the same.
  clickRow(contacts, 0);
  settle();
  ASSERT_TRUE(openedPage());
  // popPage() answers true as soon as it has taken the action; the page itself is gone only after
  // the events have run.
  EXPECT_TRUE(shell->popPage());
  settle();
  EXPECT_EQ(shell->pageDepth(), 1);
  EXPECT_FALSE(port.chat().selectedConversationId);
}

TEST_F(MobileShellTest, AnUnknownIdShowsConversationNotFoundUnderChat) {
  open();
  // Builds the page directly on a port without conversations, so "fp:gone" matches nothing and the
  // page falls back to its not-found texts.
  MobileConversationPage page(port, "fp:gone");
  page.resize(600, 800);
  page.show();
  settle();
  EXPECT_FALSE(page.showsConversation());
  EXPECT_EQ(page.notFoundTitle()->text(), QStringLiteral("Chat"));
  EXPECT_EQ(page.notFoundText()->text(), QStringLiteral("Conversation not found"));
  EXPECT_TRUE(page.notFoundText()->isVisible());
}

TEST_F(MobileShellTest, TextFromThePageGoesToThePeerAsAMessageFile) {
  port.setChat(chatOf({peer("A", "alice", 1, 250)}));
  port.setDevices({nearby("alice", "A", "10.0.0.9")});
  open();
  // The model hands out the plain number 250. Shortening it to "99+" is left to unreadBadgeText(),
  // so the role must not return the capped text.
  EXPECT_EQ(shell->chatModel()
                ->data(shell->chatModel()->index(0), ConversationListModel::kUnreadRole)
                .toInt(),
            250);
  clickRow(shell->findChild<QListView*>(QStringLiteral("mobileChatList")), 0);
  settle();
  ASSERT_TRUE(openedPage());
  MessageField* field = openedPage()->pane()->messageField();
  // The spaces at both ends must be gone from the sent bytes, while those between the words stay.
  field->setPlainText(QStringLiteral("  hello from the narrow page "));
  openedPage()->pane()->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
  ASSERT_EQ(port.sessions.size(), 1u);
  // A session is recorded as the list of files together with the device they go to.
  const auto& [files, target] = port.sessions[0];
  ASSERT_EQ(files.size(), 1u);
  // The number in the name is left open by the test. It only has to be digits without a leading
  // zero, so "message_12.txt" passes and "message_012.txt" does not.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^message_[1-9][0-9]*\\.txt$"))
                  .match(QString::fromStdString(files[0].name))
                  .hasMatch());
  EXPECT_EQ(files[0].bytes, platform::bytesOf("hello from the narrow page"));
  EXPECT_EQ(target.ip, "10.0.0.9");
  EXPECT_TRUE(field->toPlainText().isEmpty());

  port.setDevices({});  // the peer went offline: the text stays and it is said
  field->setPlainText(QStringLiteral("still there?"));
  // The Return key takes the same path as the send button. With the device gone no second session
  // appears, so the count stays at 1, and the field is not cleared as it was after the successful
  // send.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(port.sessions.size(), 1u);
  EXPECT_EQ(port.snacks, std::vector<std::string>{"Target device is offline."});
  EXPECT_EQ(field->toPlainText(), QStringLiteral("still there?"));
  EXPECT_EQ(openedPage()->pane()->statusLabel()->text(), QStringLiteral("Offline"));
}

TEST_F(MobileShellTest, AttachmentOnThePageSendsTheChosenFolder) {
  port.setChat(chatOf({peer("A", "alice", 1)}));
  port.setDevices({nearby("alice", "A", "10.0.0.9")});
  // The name carries the folder in front of the file and has to arrive in the session unchanged.
  port.pickedFolder = {CrossFile{.name = "photos/a.jpg", .size = 3}};
  open();
  shell->openConversationById("fp:A");
  settle();
  ASSERT_TRUE(openedPage());
  std::optional<AttachmentChoice> answer;
  // Replaces the attachment dialog. The lambda reads the local by reference, so the same hook
  // first answers with nothing, which counts as dismissed, and later with the folder choice.
  openedPage()->chooseAttachment = [&answer] { return answer; };
  auto* attach = openedPage()->pane()->findChild<QToolButton*>(QStringLiteral("attachButton"));
  attach->click();  // dismissed
  EXPECT_TRUE(port.sessions.empty());
  answer = AttachmentChoice::folder;
  attach->click();
  ASSERT_EQ(port.sessions.size(), 1u);
  EXPECT_EQ(port.sessions[0].first[0].name, "photos/a.jpg");
}

// Makes messages m0, m1 and so on, oldest first, with timestamps rising from 1000. Those with an
// even index are outgoing, so both sides occur.
std::vector<ChatMessage> history(int count) {
  std::vector<ChatMessage> out;
  for (int i = 0; i < count; ++i)
    out.push_back(ChatMessage{.id = "m" + std::to_string(i),
                              .outgoing = i % 2 == 0,
                              .content = "message " + std::to_string(i),
                              .timestamp = 1000 + i});
  return out;
}

TEST_F(MobileShellTest, PullingDownAtTheTopLoadsOlderUnlessSearching) {
  port.setChat(chatOf({peer("A", "alice", 1)}));
  port.storeHistory("fp:A", history(45));
  open();
  shell->openConversationById("fp:A");
  settle();
  ASSERT_TRUE(openedPage());
  ConversationPane* pane = openedPage()->pane();
  // 30 of the 45 stored messages are loaded on opening. The pull brings the other 15, which gives
  // the 45 expected further down.
  ASSERT_EQ(pane->messageModel()->messageCount(), 30);
  EXPECT_EQ(pane->messageList()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // The gesture has to start with the list at its top, while opening may leave it elsewhere. The
  // drag then runs 70 px downwards, from y = 20 to y = 90.
  pane->messageList()->verticalScrollBar()->setValue(0);
  QWidget* viewport = pane->messageList()->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(100, 20));
  QTest::mouseMove(viewport, QPoint(100, 90));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(100, 90));
  settle();
  EXPECT_EQ(port.olderLoads, 1);
  EXPECT_EQ(pane->messageModel()->messageCount(), 45);

  ChatState searching = port.chat();
  searching.searchQueryByConversation.insert_or_assign("fp:A", "message");
  // Stores more messages than the 45 already loaded. The load count staying at 1 is then due to
  // the active search and not to a history that has run out.
  port.storeHistory("fp:A", history(80));
  port.setChat(std::move(searching));
  // Calls the pull handler directly, so the outcome does not hinge on the scroll position or the
  // mouse.
  pane->pullToRefresh();
  settle();
  EXPECT_EQ(port.olderLoads, 1);
}

TEST_F(MobileShellTest, MeTabShowsTheProfileAndCountsUniqueOnlineDevices) {
  port.setAliasNow("Kitchen PC");
  // Two of the three entries share fingerprint A, so the count on the Me tab is 2 and not 3.
  port.setDevices({nearby("alice", "A", "10.0.0.9"), nearby("alice again", "A", "10.0.0.9"),
                   nearby("bob", "B", "10.0.0.8")});
  open();
  tabButton("tabMe")->click();
  EXPECT_EQ(shell->meAlias()->text(), QStringLiteral("Kitchen PC"));
  EXPECT_EQ(shell->meCount()->text(), QStringLiteral("Online devices: 2"));
  std::vector<std::string> offered;
  // Stands in for the name dialog: it is given the current alias and returns the new one. The
  // spaces around "Den PC" must be trimmed before the alias reaches the port.
  shell->editAlias = [&offered](const std::string& current) -> std::optional<std::string> {
    offered.push_back(current);
    return std::string("  Den PC ");
  };
  QTest::mouseClick(shell->profileCard(), Qt::LeftButton);
  EXPECT_EQ(offered, std::vector<std::string>{"Kitchen PC"});
  EXPECT_EQ(port.aliases, std::vector<std::string>{"Den PC"});

  QTest::mouseClick(shell->settingsRow(), Qt::LeftButton);
  EXPECT_EQ(shell->pageDepth(), 2);
  EXPECT_TRUE(shell->popPage());
  settle();
  EXPECT_EQ(shell->pageDepth(), 1);
}

}  // namespace
}  // namespace zt::app
