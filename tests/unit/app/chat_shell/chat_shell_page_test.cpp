/*
 * Drives the wide-window chat shell as a user would and checks the result in two places: the
 * widgets on screen, and the record a fake port keeps of what the shell asked for. A test first
 * puts conversations and devices into the port, then opens the page, then clicks, types or
 * scrolls, and lets queued work run before it looks. The port is also the way in for changes,
 * since setting new state on it makes the open page update itself. Replaceable callbacks on the
 * page stand in for dialogs, so an answer can change between two clicks.
 */
#include "app/pages/chat/chat_shell_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/pages/chat/conversation_list_model.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/pages/home/home_page.h"
#include "app/widget/chat/message_list_model.h"
#include "app/widget/chat/message_list_view.h"
#include "fake_chat_shell_port.h"
#include "platform/codec/bytes.h"
#include "tests/support/screenshot.h"

namespace zt::app {
namespace {

using testing::FakeChatShellPort;

// The id is built from the fingerprint, so direct("A", ...) is selected, searched and recorded as
// "fp:A". A change to this prefix has to be made in the expectations below as well.
ChatConversation direct(std::string fingerprint, std::string title, std::int64_t updatedAt,
                        std::optional<std::string> ip = std::nullopt) {
  return ChatConversation{.id = "fp:" + fingerprint,
                          .peerFingerprint = fingerprint,
                          .title = std::move(title),
                          .peerIp = std::move(ip),
                          .updatedAt = updatedAt};
}

// A device belongs to the conversation that carries the same fingerprint. shellDevice("alice",
// "A", ...) therefore puts the peer of direct("A", ...) online.
common::Device shellDevice(std::string alias, std::string fingerprint, std::string ip) {
  return common::Device{.ip = std::move(ip),
                        .port = 51516,
                        .fingerprint = std::move(fingerprint),
                        .alias = std::move(alias)};
}

// Conversations are stored under their id, so a repeated id keeps the later one. The selected id
// is not checked against the list, which lets a test select a conversation that does not exist.
ChatState stateOf(std::vector<ChatConversation> conversations,
                  std::optional<std::string> selected = std::nullopt) {
  ChatState s;
  for (auto& c : conversations) s.conversations.insert_or_assign(c.id, c);
  s.selectedConversationId = std::move(selected);
  return s;
}

// Lets queued work and "after the next frame" callbacks run.
void settle(int rounds = 6) {
  // One callback can queue another, so a single pass may stop halfway. The rounds do not wait for
  // time to pass; work behind a timed delay needs QTest::qWait instead.
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
  }
}

// Reads the rows from top to bottom as the list shows them. Section headings are rows too, so
// "Online Devices" appears among the titles.
std::vector<std::string> listedTitles(const ConversationListModel& model) {
  std::vector<std::string> out;
  for (int row = 0; row < model.rowCount(); ++row)
    out.push_back(model.data(model.index(row), Qt::DisplayRole).toString().toStdString());
  return out;
}

class ChatShellPageTest : public ::testing::Test {
 protected:
  // Whatever the page should find at start has to be set on the port before this call. The closing
  // settle() lets the first layout and the start-up requests finish, so tests can check geometry
  // and records straight away.
  void open(int width = 1000, int height = 700) {
    page = std::make_unique<ChatShellPage>(port);
    page->resize(width, height);
    page->show();
    settle();
  }
  // Needs open() first, because page is null until then.
  MessageField* field() { return page->conversationPane()->messageField(); }

  // Declared before page, so it is destroyed after it. The page is built on this port and keeps
  // using it, and the opposite order would leave the page with a dead port while it shuts down.
  FakeChatShellPort port;
  std::unique_ptr<ChatShellPage> page;
};

TEST_F(ChatShellPageTest, At1000x700RailListAndPaneSitSideBySide) {
  port.setChat(stateOf({direct("A", "alice", 1)}, "fp:A"));
  open();
  EXPECT_EQ(page->rail()->geometry(), QRect(0, 0, kShellRailWidth, 700));
  // The position is mapped to the page because a widget's own geometry is relative to its parent,
  // which need not be the page.
  EXPECT_EQ(page->listPane()->mapTo(page.get(), QPoint(0, 0)).x(), kShellRailWidth);
  EXPECT_EQ(page->listPane()->width(), kShellListWidth);
  const QRect pane = page->conversationArea()->geometry();
  const QPoint paneLeft = page->conversationArea()->mapTo(page.get(), QPoint(0, 0));
  EXPECT_EQ(paneLeft.x(), kShellRailWidth + kShellListWidth + 1);  // after the 1-px divider
  // Left edge plus width has to reach the window's full 1000 px, so the conversation area takes
  // all the space that rail, list and divider leave.
  EXPECT_EQ(paneLeft.x() + pane.width(), 1000);
  EXPECT_EQ(page->conversationArea()->currentWidget(), page->conversationPane());
  // The selection of the previous run is loaded again at start, and a first scan runs.
  EXPECT_EQ(port.selections, std::vector<std::string>{"fp:A"});
  EXPECT_EQ(port.refreshes,
            (std::vector<std::pair<std::string, bool>>{{"chat_shell_main_init", false}}));
}

TEST_F(ChatShellPageTest, NoSelectionShowsThePlaceholder) {
  // The selected id matches no conversation. A stale selection has to lead to the placeholder and
  // not to an empty conversation pane.
  port.setChat(stateOf({direct("A", "alice", 1)}, "fp:unknown"));
  open();
  auto* empty = page->findChild<QLabel*>(QStringLiteral("emptyConversationPane"));
  EXPECT_EQ(page->conversationArea()->currentWidget(), empty);
  EXPECT_EQ(empty->text(), QStringLiteral("Select a conversation to start chatting"));
}

TEST_F(ChatShellPageTest, HomePageMakesTheShellFromSevenHundredAndDropsItBelow) {
  HomePageHooks hooks;
  // The hook builds a new shell on each call and hands it to the given parent, which then owns it.
  // The test keeps no owning pointer, so the home page is free to destroy the shell when the
  // window gets narrow.
  hooks.makeDesktopShell = [this](QWidget* parent) { return new ChatShellPage(port, parent); };
  HomePage home(HomeTab::receive, false, std::move(hooks));
  home.resize(1000, 700);
  home.show();
  settle();
  auto* first = qobject_cast<ChatShellPage*>(home.desktopShell());
  ASSERT_TRUE(first);
  // This text marks the first shell. Had the shell only been hidden and shown again, the text
  // would still be in the field at the end.
  first->setConversationQuery(QStringLiteral("unsent search"));
  // 699 is one pixel under the limit and 700 below is exactly on it, so the two resizes pin the
  // limit itself and show that 700 counts as wide.
  home.resize(699, 700);
  settle();
  EXPECT_FALSE(home.isDesktopLayout());
  EXPECT_FALSE(home.desktopShell());
  home.resize(700, 700);
  settle();
  auto* second = qobject_cast<ChatShellPage*>(home.desktopShell());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->findChild<QLineEdit*>()->text().isEmpty());  // a fresh shell
}

TEST_F(ChatShellPageTest, ConversationsListNewestFirstAndSearchFindsTrimmedCapitals) {
  // The update times 10, 30 and 20 are given out of order, so the expected alice, bob, carol can
  // only come from sorting by time, newest first.
  port.setChat(stateOf(
      {direct("C", "carol", 10), direct("A", "alice", 30, "10.0.0.9"), direct("B", "bob", 20)}));
  // Alice's device shares fingerprint "A" with a listed conversation and is left out of the online
  // section. Dave has no conversation and goes there.
  port.setDevices({shellDevice("alice", "A", "10.0.0.9"), shellDevice("dave", "D", "10.0.0.4")});
  open();
  // The nearby device without a conversation is listed under "Online Devices".
  EXPECT_EQ(listedTitles(*page->conversationModel()),
            (std::vector<std::string>{"alice", "bob", "carol", "Online Devices", "dave"}));
  // The search narrows the conversations only: bob and carol go, while dave stays although his
  // name does not match.
  page->setConversationQuery(QStringLiteral(" ALICE "));
  EXPECT_EQ(listedTitles(*page->conversationModel()),
            (std::vector<std::string>{"alice", "Online Devices", "dave"}));
  page->setConversationQuery(QStringLiteral("zzz"));
  // With its conversation hidden by the search, alice's device is listed as online.
  EXPECT_EQ(listedTitles(*page->conversationModel()),
            (std::vector<std::string>{"Online Devices", "alice", "dave"}));
}

TEST_F(ChatShellPageTest, OpeningAContactCreatesAndSelectsItsConversationAndShowsChats) {
  // Erin is known only as a device. There is no conversation yet, so the click below has to create
  // one before it can select it.
  port.setDevices({shellDevice("Erin", "E", "10.0.0.5")});
  open();
  page->findChild<QToolButton*>(QStringLiteral("railContacts"))->click();
  settle();
  ASSERT_EQ(page->pane(), DesktopPane::contacts);
  auto* contacts = page->findChild<QListView*>(QStringLiteral("contactList"));
  ASSERT_EQ(contacts->model()->rowCount(), 1);
  // An item view takes mouse events on its viewport, and visualRect() is given in the viewport's
  // coordinates. Clicking the view itself would miss the row.
  QTest::mouseClick(contacts->viewport(), Qt::LeftButton, {},
                    contacts->visualRect(contacts->model()->index(0, 0)).center());
  settle();
  // The id comes from the device's fingerprint "E", in the same form as the ids that direct()
  // builds.
  EXPECT_EQ(port.ensured, std::vector<std::string>{"fp:E"});
  EXPECT_EQ(port.chat().selectedConversationId, "fp:E");
  EXPECT_EQ(page->pane(), DesktopPane::chats);
  EXPECT_EQ(page->conversationArea()->currentWidget(), page->conversationPane());
  EXPECT_EQ(
      page->conversationPane()->findChild<QLabel*>(QStringLiteral("conversationTitle"))->text(),
      QStringLiteral("Erin"));
  // The status follows the device list: a device with fingerprint "E" is present, so the new
  // conversation counts as online from the start.
  EXPECT_EQ(page->conversationPane()->statusLabel()->text(), QStringLiteral("Online"));
}

TEST_F(ChatShellPageTest, OfflineTargetKeepsTheTextAndSaysSo) {
  port.setChat(stateOf({direct("A", "alice", 1)}, "fp:A"));
  open();
  // No devices were set on the port, so nobody matches fingerprint "A" and the peer is offline.
  EXPECT_EQ(page->conversationPane()->statusLabel()->text(), QStringLiteral("Offline"));
  field()->setPlainText(QStringLiteral("see you later"));
  QTest::keyClick(field(), Qt::Key_Return);
  EXPECT_EQ(port.snacks, std::vector<std::string>{"Target device is offline."});
  // The field may be emptied only once something has been sent. Clearing it before the target
  // check would lose what the user typed.
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("see you later"));
  EXPECT_TRUE(port.sessions.empty());
}

TEST_F(ChatShellPageTest, TypedTextIsTrimmedSentAsMessageFileAndTheFieldEmptied) {
  port.setChat(stateOf({direct("A", "alice", 1)}, "fp:A"));
  port.setDevices({shellDevice("alice", "A", "10.0.0.9")});
  open();
  // A blank text is stopped before any sending and the field is left alone. The button and the
  // Return key are each used once in this test, so both ways of sending are covered.
  field()->setPlainText(QStringLiteral("   "));
  page->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
  EXPECT_TRUE(port.sessions.empty());
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("   "));  // blank: nothing, field unchanged

  field()->setPlainText(QString::fromUtf8("  grüße  "));
  QTest::keyClick(field(), Qt::Key_Return);
  ASSERT_EQ(port.sessions.size(), 1u);
  // These names refer into port.sessions, so they hold only as long as no further session is
  // recorded.
  const auto& [files, target] = port.sessions[0];
  ASSERT_EQ(files.size(), 1u);
  // The number in the name differs from run to run, so only its shape is checked: digits without a
  // leading zero between "message_" and ".txt".
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^message_[1-9][0-9]*\\.txt$"))
                  .match(QString::fromStdString(files[0].name))
                  .hasMatch())
      << files[0].name;
  // The surrounding spaces are gone and the text travels as bytes. The two letters outside ASCII
  // would show a wrong encoding.
  EXPECT_EQ(files[0].bytes, platform::bytesOf("grüße"));
  EXPECT_EQ(target.fingerprint, "A");
  EXPECT_TRUE(field()->toPlainText().isEmpty());
}

TEST_F(ChatShellPageTest, AttachAsksFileOrFolderAndSendsWhatWasPicked) {
  port.setChat(stateOf({direct("A", "alice", 1)}, "fp:A"));
  port.setDevices({shellDevice("alice", "A", "10.0.0.9")});
  // The folder holds two files and the file pick holds one, so the size of each session tells
  // which picker supplied it.
  port.pickedFolder = {CrossFile{.name = "photos/a.jpg", .size = 3},
                       CrossFile{.name = "photos/b.jpg", .size = 4}};
  port.pickedFiles = {CrossFile{.name = "one.bin", .size = 1}};
  open();
  std::optional<AttachmentChoice> answer;
  // The callback reads answer at each click because it is captured by reference. While answer is
  // empty it acts as a chooser that was dismissed.
  page->chooseAttachment = [&answer] { return answer; };
  auto* attach = page->findChild<QToolButton*>(QStringLiteral("attachButton"));

  attach->click();  // dismissed
  // The sum is zero only if neither picker was opened, so a dismissed chooser has to end the
  // action there.
  EXPECT_EQ(port.filePicks + port.folderPicks, 0);
  answer = AttachmentChoice::folder;
  attach->click();
  answer = AttachmentChoice::file;
  attach->click();
  ASSERT_EQ(port.sessions.size(), 2u);
  EXPECT_EQ(port.sessions[0].first.size(), 2u);
  EXPECT_EQ(port.sessions[1].first[0].name, "one.bin");

  port.pickedFiles.clear();  // nothing picked: nothing sent, nothing said
  attach->click();
  EXPECT_EQ(port.sessions.size(), 2u);
  EXPECT_TRUE(port.snacks.empty());

  port.setDevices({});  // offline is told after the pick
  port.pickedFiles = {CrossFile{.name = "two.bin", .size = 2}};
  attach->click();
  EXPECT_EQ(port.sessions.size(), 2u);
  EXPECT_EQ(port.snacks, std::vector<std::string>{"Target device is offline."});
}

// The real chooser, as the wide shell shows it: a titled window wide enough to show its title
// (it was a 105 px window whose title bar held only the close button).
TEST_F(ChatShellPageTest, TheAttachmentChooserIsATitledWindowThatPicksAFile) {
  port.setChat(stateOf({direct("A", "alice", 1)}, "fp:A"));
  port.setDevices({shellDevice("alice", "A", "10.0.0.9")});
  port.pickedFiles = {CrossFile{.name = "one.bin", .size = 1}};
  open();
  QString title;
  int width = 0;
  // The timer has to be set before the click. The click opens a modal chooser with its own event
  // loop and does not return until that closes, so only a callback already waiting can run inside
  // that loop.
  QTimer::singleShot(0, [&] {
    QWidget* chooser = QApplication::activeModalWidget();
    ASSERT_NE(chooser, nullptr);
    title = chooser->windowTitle();
    width = chooser->width();
    // Picking closes the chooser and lets the click() below return. Title and width are copied out
    // first, because the chooser may be gone afterwards.
    chooser->findChild<QPushButton*>(QStringLiteral("pickFile"))->click();
  });
  page->findChild<QToolButton*>(QStringLiteral("attachButton"))->click();
  EXPECT_EQ(title, "Add");
  EXPECT_GE(width, 320);
  ASSERT_EQ(port.sessions.size(), 1u);
  EXPECT_EQ(port.sessions[0].first[0].name, "one.bin");
}

// Messages run from oldest to newest, with even numbers outgoing. history(75) gives m0 to m74,
// with times from 1000 to 1074.
std::vector<ChatMessage> history(int count) {
  std::vector<ChatMessage> out;
  for (int i = 0; i < count; ++i)
    out.push_back(ChatMessage{.id = "m" + std::to_string(i),
                              .outgoing = i % 2 == 0,
                              .content = "message number " + std::to_string(i),
                              .timestamp = 1000 + i});
  return out;
}

// The message shown at y in the list's viewport.
std::string messageAt(ConversationPane* pane, int y) {
  // y counts in viewport pixels from the top. The result names what is visible there and so
  // changes with scrolling.
  const QModelIndex index = pane->messageList()->indexAt(QPoint(40, y));
  const ChatMessage* m = pane->messageModel()->messageAt(index.row());
  // A spot without a message gives an empty id, which the paging test rules out before it
  // compares.
  return m ? m->id : "";
}

TEST_F(ChatShellPageTest, SeventyFiveMessagesOpenAtNewestAndPagingKeepsTheViewInPlace) {
  // Nothing is selected at start, so the history is loaded by openConversation() and not by the
  // start-up selection.
  port.setChat(stateOf({direct("A", "alice", 1)}));
  port.storeHistory("fp:A", history(75));
  open();
  page->openConversation("fp:A");
  settle();
  ConversationPane* pane = page->conversationPane();
  QScrollBar* bar = pane->messageList()->verticalScrollBar();
  // Only the newest page of 30 is loaded at first. The counts below go 30, 60, 75, as the last
  // page has just the 15 messages that remain.
  ASSERT_EQ(pane->messageModel()->messageCount(), 30);
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());  // at the newest
  // The point lies 20 px above the lower edge so that it falls on the last bubble and not on the
  // space under it.
  const int bottom = pane->messageList()->viewport()->height() - 20;
  EXPECT_EQ(messageAt(pane, bottom), "m74");

  // triggerAction() moves the bar the way a user's action does and announces that action, which
  // merely setting the value would not do.
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  // Taken before settle() runs the queued work, so it names the message in view before the older
  // page settles in above it.
  const std::string topBefore = messageAt(pane, 150);
  ASSERT_FALSE(topBefore.empty());
  settle();
  EXPECT_EQ(port.olderLoads, 1);
  EXPECT_EQ(pane->messageModel()->messageCount(), 60);
  EXPECT_EQ(messageAt(pane, 150), topBefore);  // the older page appeared above the view
  // The bar was at 0 before the load. To keep the same messages in view it has to move down by the
  // height of the 30 new ones.
  EXPECT_GT(bar->value(), 0);

  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  settle();
  EXPECT_EQ(pane->messageModel()->messageCount(), 75);
  // Row 0 is now a notice and not a message, which is why messageCount() says 75 without counting
  // it.
  EXPECT_EQ(pane->messageModel()->index(0).data(MessageListModel::ContentRole).toString(),
            QStringLiteral("No older messages"));
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  settle();
  // Reaching the top a third time must not ask the port again, or every scroll there would cost a
  // useless read.
  EXPECT_EQ(port.olderLoads, 2);  // nothing more to load
}

TEST_F(ChatShellPageTest, SearchWaitsForTheTextToStandStillAndBlankClearsAtOnce) {
  port.setChat(stateOf({direct("A", "alice", 1)}, "fp:A"));
  open();
  ConversationPane* pane = page->conversationPane();
  pane->toggleSearch();
  settle();
  EXPECT_TRUE(pane->searchField()->isVisible());
  // The second text comes 100 ms after the first and starts the wait again. At the first check 250
  // ms have passed since "a" but only 150 since "ab ", and nothing may have been sent. After 200
  // ms more the search must have run once, with the last text trimmed to "ab".
  pane->onSearchChanged(QStringLiteral("a"));
  QTest::qWait(100);
  pane->onSearchChanged(QStringLiteral("ab "));
  QTest::qWait(150);
  EXPECT_TRUE(port.searches.empty());
  QTest::qWait(200);
  EXPECT_EQ(port.searches, (std::vector<std::pair<std::string, std::string>>{{"fp:A", "ab"}}));
  // The record is checked without any wait, so a blank text has to clear the results directly. The
  // wait that follows shows that no delayed search comes after it.
  pane->onSearchChanged(QStringLiteral("   "));
  EXPECT_EQ(port.clearedSearches, std::vector<std::string>{"fp:A"});
  QTest::qWait(300);
  EXPECT_EQ(port.searches.size(), 1u);
}

TEST_F(ChatShellPageTest, AnEmojiReplacesTheSelectionClosesThePanelAndFocusesTheField) {
  port.setChat(stateOf({direct("A", "alice", 1)}, "fp:A"));
  open();
  QApplication::setActiveWindow(page.get());
  ConversationPane* pane = page->conversationPane();
  field()->setPlainText(QStringLiteral("I am sad"));
  QTextCursor cursor = field()->textCursor();
  cursor.setPosition(5);
  cursor.setPosition(8, QTextCursor::KeepAnchor);  // "sad"
  field()->setTextCursor(cursor);
  page->findChild<QToolButton*>(QStringLiteral("emojiButton"))->click();
  ASSERT_TRUE(pane->emojiPanel()->isVisible());
  // The button is picked by its place, the eighteenth, and the expected text names U+1F525.
  // Reordering the emojis breaks this line.
  auto* fire = pane->emojiPanel()->findChildren<QToolButton*>().at(17);
  fire->click();
  settle();
  EXPECT_EQ(field()->toPlainText(), QStringLiteral("I am ") + QString::fromUcs4(U"\U0001F525", 1));
  EXPECT_FALSE(pane->emojiPanel()->isVisible());
  // focusWidget() tells which child of the page was last given focus, so the check does not depend
  // on the desktop making the window active.
  EXPECT_EQ(page->focusWidget(), field());
}

TEST_F(ChatShellPageTest, AFileInDeliveryShowsItsLiveProgressAndCancelsItsSession) {
  // The message names session "s1" and file "f1". The live state below is found through these two
  // ids, so they have to match exactly.
  ChatConversation alice = direct("A", "alice", 5);
  alice.messages = {ChatMessage{.id = "m1",
                                .kind = ChatMessageKind::file,
                                .delivery = ChatMessageDelivery::sending,
                                .outgoing = true,
                                .content = "movie.bin",
                                .fileSize = 1000,
                                .transferSessionId = "s1",
                                .transferFileId = "f1"}};
  port.setChat(stateOf({alice}, "fp:A"));
  open();
  SendSessions sends;
  sends.insert_or_assign(
      "s1",
      SendSessionState{.sessionId = "s1",
                       .status = common::SessionStatus::sending,
                       .files = {{"f1", SendingFile{.file = {.id = "f1", .size = 1000},
                                                    .status = common::FileStatus::sending}}}});
  // Progress is kept apart from the shared session data. The second update changes only the number
  // and reuses the same sessions, which must be enough to refresh the bubble.
  ChatShellTransfers transfers{.sendSessions = std::make_shared<const SendSessions>(sends)};
  transfers.progress["s1"]["f1"] = 0.25;
  port.setTransfers(transfers);
  MessageListModel* model = page->conversationPane()->messageModel();
  // The only message is at row 1, not row 0, since the model puts a row of its own above the
  // messages.
  ASSERT_TRUE(model->transferAt(1));
  EXPECT_DOUBLE_EQ(model->transferAt(1)->progress, 0.25);
  transfers.progress["s1"]["f1"] = 0.75;
  port.setTransfers(transfers);
  EXPECT_DOUBLE_EQ(model->transferAt(1)->progress, 0.75);
  // The byte count is derived from the fraction and the file's size: 0.75 of 1000 is 750.
  EXPECT_EQ(model->transferAt(1)->transferredBytes, 750);

  emit page->conversationPane()->messageList()->cancelSendRequested(QStringLiteral("s1"));
  EXPECT_EQ(port.cancels, (std::vector<std::pair<std::string, bool>>{{"s1", true}}));
}

TEST_F(ChatShellPageTest, TransferredFilesListFinishedFilesOpenTheirFolderAndTellAFailedRead) {
  ChatConversation alice = direct("A", "alice", 5);
  // The count is part of what tells the files pane that its conversations have changed. Raising it
  // to 3 further down is what causes the second read.
  alice.messageCount = 2;
  port.setChat(stateOf({alice}));
  // Both entries have a path, but the second is still being sent, so the pane lists one file.
  port.transferred = {
      {"fp:A", ChatMessage{.kind = ChatMessageKind::file,
                           .delivery = ChatMessageDelivery::received,
                           .content = "report.pdf",
                           .filePath = "/home/u/Downloads/report.pdf",
                           .fileSize = 3'502'243,
                           .timestamp = 1000}},
      {"fp:A", ChatMessage{.kind = ChatMessageKind::file,
                           .delivery = ChatMessageDelivery::sending,
                           .content = "busy.bin",
                           .filePath = "/tmp/busy.bin"}},
  };
  open();
  page->selectPane(DesktopPane::files);
  settle();
  ASSERT_EQ(page->filesList()->count(), 1);
  // An item's text starts with the file name, a line break and the conversation's title, and ends
  // with the size. 3,502,243 bytes divided by 1,048,576 is about 3.34, which is shown as 3.3 MB.
  EXPECT_TRUE(
      page->filesList()->item(0)->text().startsWith(QStringLiteral("report.pdf\nalice - ")));
  // The size reads as on the file's bubble.
  EXPECT_TRUE(page->filesList()->item(0)->text().endsWith(QStringLiteral("  ·  3.3 MB")))
      << page->filesList()->item(0)->text().toStdString();
  // The signal is raised directly in place of a click. The stored path is split into the folder to
  // open and the file name in it.
  page->filesList()->itemClicked(page->filesList()->item(0));
  EXPECT_EQ(
      port.openedFolders,
      (std::vector<std::pair<std::string, std::string>>{{"/home/u/Downloads", "report.pdf"}}));
  // The same conversations again: the finished list is kept, not read again.
  page->selectPane(DesktopPane::chats);
  page->selectPane(DesktopPane::files);
  EXPECT_EQ(port.transferredLoads, 1);

  // The failure is armed before the state changes, because the change itself makes the open files
  // pane read again.
  port.failTransferredLoad = true;
  alice.messageCount = 3;
  port.setChat(stateOf({alice}));
  settle();
  // The count goes up even though the read fails, so the message below comes from a new attempt
  // and not from the kept list.
  EXPECT_EQ(port.transferredLoads, 2);
  EXPECT_TRUE(page->filesStatus()->isVisible());
  EXPECT_EQ(page->filesStatus()->text(), QStringLiteral("The message file cannot be read."));
}

TEST_F(ChatShellPageTest, ADarkThemeTurnsTheShellDarkAndBack) {
  // Alice's update time is the present and Bob's is a fixed moment far back, so the list shows
  // both forms of time. The screenshots then cover text, file, unread and online rows together.
  ChatConversation alice = direct("A", "Alice", QDateTime::currentMSecsSinceEpoch(), "10.0.0.9");
  alice.lastMessagePreview = "See you at eight";
  alice.unread = 3;
  ChatConversation bob = direct("B", "Bob's laptop", 1700000000000);
  bob.lastMessagePreview = "holiday.jpg";
  bob.lastMessageKind = ChatMessageKind::file;
  alice.messages = history(6);
  alice.messages.push_back(ChatMessage{.id = "f",
                                       .kind = ChatMessageKind::file,
                                       .delivery = ChatMessageDelivery::sent,
                                       .outgoing = true,
                                       .content = "report.pdf",
                                       .filePath = "/tmp/report.pdf",
                                       .fileSize = 48213,
                                       .timestamp = 2000});
  port.setChat(stateOf({alice, bob}, "fp:A"));
  port.setDevices(
      {shellDevice("Alice", "A", "10.0.0.9"), shellDevice("Kitchen PC", "K", "10.0.0.12")});
  port.setAliasNow("Me");
  open();
  EXPECT_FALSE(page->colors().isDark);
  zt::testing::saveScreenshot(*page, "chat_shell_light.png");

  const QPalette light = page->palette();
  QPalette dark = light;
  // Only the window's background and text colours change. The shell has to work out from its own
  // palette that it is dark, without a separate switch.
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
  dark.setColor(QPalette::WindowText, Qt::white);
  page->setPalette(dark);
  settle();
  EXPECT_TRUE(page->colors().isDark);
  // The flag alone would not prove a repaint, so a nested widget is checked for the dark header
  // colour too.
  EXPECT_EQ(page->conversationPane()
                ->findChild<QWidget*>(QStringLiteral("conversationHeader"))
                ->palette()
                .color(QPalette::Window),
            ShellColors::of(true).chatHeader);
  zt::testing::saveScreenshot(*page, "chat_shell_dark.png");
  // The way back is tested as well, since colours set on child widgets could otherwise stay dark.
  page->setPalette(light);
  settle();
  EXPECT_FALSE(page->colors().isDark);
}

TEST_F(ChatShellPageTest, TheProfileEntryStoresATrimmedChangedAlias) {
  port.setAliasNow("Alice");
  open();
  std::optional<std::string> answer;
  // The callback replaces the alias dialog and reads answer at each click. An empty optional means
  // the user cancelled.
  page->editAlias = [&answer](const std::string&) { return answer; };
  auto* profile = page->findChild<QToolButton*>(QStringLiteral("profileButton"));
  profile->click();  // cancelled
  // Trimming comes before the comparison, so " Alice " equals the current alias and is not stored.
  answer = " Alice ";
  profile->click();  // unchanged once trimmed
  EXPECT_TRUE(port.aliases.empty());
  answer = "  Bob  ";
  profile->click();
  EXPECT_EQ(port.aliases, std::vector<std::string>{"Bob"});
}

}  // namespace
}  // namespace zt::app
