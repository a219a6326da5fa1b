// The group side of the narrow conversation page: sends through the group services, the
// details sheet behind the header's "more" button, and the page closing after a leave or a
// dissolve.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include "app/pages/chat/conversation_pane.h"
#include "app/pages/chat/group/group_screens.h"
#include "app/pages/mobile/mobile_conversation_page.h"
#include "app/pages/mobile/mobile_shell_page.h"
#include "app/widget/chat/message_list_model.h"
#include "app/widget/chat/message_list_view.h"
#include "app/widget/chat/transfer_view.h"
#include "app/widget/dialogs/custom_bottom_sheet.h"
#include "tests/support/screenshot.h"
#include "tests/unit/app/chat_shell/fake_chat_shell_port.h"
#include "tests/unit/app/chat_shell/fake_group_shell_port.h"

namespace zt::app::mobile_group {
namespace {

using testing::FakeChatShellPort;
using testing::FakeGroupPort;

// Repeats because handling one event may post the next; a test with a longer chain of events can
// ask for more rounds.
void settle(int rounds = 6) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
  }
}

common::Device contact(std::string fp, std::string alias, std::string ip) {
  return common::Device{.ip = std::move(ip), .port = 51516, .fingerprint = fp, .alias = alias};
}

// Leaving out the address gives a member whose location is unknown, as with ME and D in the
// fixture.
GroupMember member(std::string fp, std::string alias, GroupMemberRole role,
                   std::optional<std::string> ip = std::nullopt) {
  return GroupMember{.fingerprint = fp, .alias = alias, .peerIp = ip, .role = role};
}

// Holds the same group twice, as a conversation in the chat port and as a Group in the group port,
// joined by the id "g1". The tests change one side or the other and watch the page that the shell
// has pushed for it.
class MobileGroupPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ChatState state;
    ChatConversation conversation{.id = "group:g1",
                                  .type = ChatConversationType::group,
                                  .title = "Team",
                                  .groupId = "g1",
                                  .memberCount = 3};
    state.conversations.insert_or_assign(conversation.id, conversation);
    chat.setChat(state);
    // Bob is both a contact and a member, Carol is a contact outside the group, and member D is
    // not among the devices. The online dot and the add-members dialog below depend on this mix.
    chat.setDevices({contact("B", "Bob", "10.0.0.2"), contact("C", "Carol", "10.0.0.3")});
    group = Group{.id = "g1",
                  .name = "Team",
                  .ownerFingerprint = "ME",
                  .version = 3,
                  .members = {member("ME", "Me", GroupMemberRole::owner),
                              member("B", "Bob", GroupMemberRole::admin, "10.0.0.2"),
                              member("D", "", GroupMemberRole::member)}};
    // Matches the group's ownerFingerprint, which makes this device the owner. That is why the
    // sheet offers edit, transfer and dissolve.
    groups.state.selfFingerprint = "ME";
    groups.state.lanDevices = chat.snapshot().lanDevices;
    groups.state.groups = GroupState{}.with(group);
    shell = std::make_unique<MobileShellPage>(chat);
    // The group port is attached before the conversation opens, so the page has it from the start.
    shell->groups = &groups;
    shell->resize(420, 800);
    shell->show();
    settle();
    shell->openConversationById("group:g1");
    settle();
  }

  // Asks the shell each time instead of caching, since a page can close during a test; the result
  // is null when no conversation page is on top.
  MobileConversationPage* page() { return shell->topConversationPage(); }

  // Opens the sheet; answer gets it (and every dialog it leads to) in place of the user.
  void openSheet(std::function<int(QDialog&)> answer) {
    // The answer must be in place before the click, because the click is what runs the dialog.
    page()->groupScreens()->execDialog = std::move(answer);
    page()->groupDetailsButton()->click();
    settle();
  }

  FakeChatShellPort chat;
  FakeGroupPort groups;
  Group group;
  std::unique_ptr<MobileShellPage> shell;
};

TEST_F(MobileGroupPageTest, TextsAndFilesOfTheGroupGoToTheGroupServices) {
  ASSERT_TRUE(page());
  MessageField* field = page()->pane()->messageField();
  // The spaces around the text are there on purpose: the group service must receive "hello all"
  // trimmed, while the space inside stays.
  field->setPlainText(QStringLiteral("  hello all "));
  page()->pane()->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
  // These files and the choice set next replace the file picker and the attachment menu, so the
  // click on the attach button goes straight through to sending.
  chat.pickedFiles = {CrossFile{.name = "a.txt", .size = 1}, CrossFile{.name = "b.txt", .size = 2}};
  page()->chooseAttachment = [] { return std::optional(AttachmentChoice::file); };
  page()->pane()->findChild<QToolButton*>(QStringLiteral("attachButton"))->click();
  // The two files go out as one request for the group, recorded with their number. The next check
  // shows that no one-to-one session was opened alongside.
  EXPECT_EQ(groups.calls, (std::vector<std::string>{"text g1 hello all", "files g1 2"}));
  EXPECT_TRUE(chat.sessions.empty());
  EXPECT_TRUE(field->toPlainText().isEmpty());

  // A group no longer held here refuses with its text: the conversation stays read-only.
  groups.error = "Group not found: g1";
  field->setPlainText(QStringLiteral("again"));
  page()->pane()->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
  EXPECT_EQ(chat.snacks, (std::vector<std::string>{"Group not found: g1"}));
}

TEST_F(MobileGroupPageTest, AGroupFileInDeliveryShowsItsMembersSendsAndCancelsThemAll) {
  // Works on a copy of the current state and hands it back whole, which keeps the conversation
  // from SetUp and changes just its messages.
  ChatState state = *chat.snapshot().chat;
  ChatConversation& conversation = state.conversations.at("group:g1");
  // The message points to its transfer by two ids: "agg" names the aggregate set up below and "f1"
  // the file inside it. If either differed, the row would not find its progress.
  conversation.messages = {ChatMessage{.id = "m1",
                                       .kind = ChatMessageKind::file,
                                       .delivery = ChatMessageDelivery::sending,
                                       .outgoing = true,
                                       .content = "movie.bin",
                                       .fileSize = 1000,
                                       .transferSessionId = "agg",
                                       .transferFileId = "f1"}};
  chat.setChat(state);
  SendSessions sends;
  // Only Bob has a live session here. D's result comes from the status stored in the aggregate, so
  // the view has to combine both sources.
  sends.insert_or_assign(
      "sB",
      SendSessionState{.sessionId = "sB",
                       .status = common::SessionStatus::sending,
                       .files = {{"f1", SendingFile{.file = {.id = "f1", .size = 1000},
                                                    .status = common::FileStatus::sending}}}});
  ChatShellTransfers transfers{.sendSessions = std::make_shared<const SendSessions>(sends)};
  // Half of the 1000 bytes for Bob, keyed by his session id and then by the file id.
  transfers.progress["sB"]["f1"] = 0.5;
  transfers.groupFiles = std::make_shared<const GroupFileTransferState>(
      GroupFileTransferState{}.with(GroupFileTransferAggregate{
          .id = "agg",
          .groupName = "Team",
          .targetFingerprints = {"B", "D"},
          .memberAliasByFingerprint = {{"B", "Bob"}},
          .items = {{.fileId = "f1", .fileSize = 1000}},
          .sessionByFingerprint = {{"B", "sB"}, {"D", "sD"}},
          .sessionStatusByFingerprint = {{"D", common::SessionStatus::finished}}}));
  chat.setTransfers(transfers);
  settle();
  MessageListModel* model = page()->pane()->messageModel();
  std::optional<TransferViewModel> view;
  // Stops at the first row that carries a transfer, as the model may hold rows without one.
  for (int row = 0; row < model->rowCount() && !view; ++row) view = model->transferAt(row);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->group);
  // Two members at 1000 bytes make 2000 in total. Bob has 500 and D, already finished, counts in
  // full, which gives 1500; "1/2" is the one finished member out of two.
  EXPECT_EQ(transferText(*view), "1.5 KB / 2.0 KB  1/2");
  EXPECT_TRUE(view->canCancel);

  // Emits the list's signal directly in place of a click on the row. The cancel must reach the
  // group service path with the aggregate's id, and no single session may be cancelled on its own.
  emit page()->pane()->messageList()->cancelGroupTransferRequested(QStringLiteral("agg"));
  EXPECT_EQ(chat.groupCancels, std::vector<std::string>{"agg"});
  EXPECT_TRUE(chat.cancels.empty());

  // Its members' states: a sheet titled with the group, one row per target.
  QStringList rows;
  bool sheet = false;
  // Runs while the signal is being handled, which is why the captured locals can be checked right
  // after the emit without settling.
  page()->pane()->execDialog = [&](QDialog& d) {
    sheet = dynamic_cast<CustomBottomSheet*>(&d) != nullptr;
    EXPECT_EQ(d.findChild<QLabel*>("groupTransferTitle")->text(), "Team");
    for (QLabel* status : d.findChildren<QLabel*>("memberStatus"))
      rows << status->parentWidget()->objectName() + " " + status->text();
    EXPECT_EQ(d.findChild<QPushButton*>("closeButton"), nullptr);
    // Replacing execDialog means nobody else shows the dialog, so it is shown here for the
    // screenshot.
    d.show();
    settle();
    zt::testing::saveScreenshot(d, "narrow_group_transfer_details.png");
    return int(QDialog::Rejected);
  };
  emit page()->pane()->messageList()->groupTransferDetailsRequested(QStringLiteral("agg"));
  EXPECT_TRUE(sheet);
  // The rows follow the order of targetFingerprints, and D's finished session reads "sent".
  EXPECT_EQ(rows, (QStringList{"member:B sending", "member:D sent"}));
}

TEST_F(MobileGroupPageTest, MoreOpensTheDetailsSheetOnlyWhileTheGroupIsHeld) {
  ASSERT_TRUE(page());
  EXPECT_TRUE(page()->groupDetailsButton()->isVisible());
  bool sheet = false;
  QStringList chips;
  openSheet([&](QDialog& d) {
    sheet = dynamic_cast<CustomBottomSheet*>(&d) != nullptr;
    // Finds the action buttons by the ending of their object names, so a new chip named the same
    // way will show up in the list compared below.
    for (auto* chip : d.findChildren<QToolButton*>(QRegularExpression("Chip$")))
      chips << chip->objectName();
    d.show();
    settle();
    zt::testing::saveScreenshot(d, "narrow_group_details_sheet.png");
    EXPECT_EQ(d.findChild<QLabel*>("groupSheetName")->text(), "Team");
    EXPECT_EQ(d.findChild<QLabel*>("groupSheetCount")->text(), "3");
    EXPECT_EQ(d.findChild<QWidget*>("groupSheetContent")->height(), 520);
    // The sheet's rows: standard avatars, the same marks and menus as the dialog.
    EXPECT_EQ(d.findChild<QLabel*>("memberAvatar")->pixmap().deviceIndependentSize().width(), 40);
    // Three members but two menus: the owner's own row has none.
    EXPECT_EQ(d.findChildren<QToolButton*>("memberMenu").size(), 2);
    // Bob is the one member who is also among the LAN devices; Carol is online but does not belong
    // to the group.
    EXPECT_EQ(d.findChildren<QLabel*>("onlineDot").size(), 1);
    d.hide();
    return int(QDialog::Rejected);
  });
  EXPECT_TRUE(sheet);
  EXPECT_EQ(chips, (QStringList{"refreshChip", "editChip", "addChip", "transferChip",
                                "dissolveChip", "leaveChip"}));

  // Gone from this device (left elsewhere, removed): no details to show.
  groups.setGroups(GroupState{});
  // The sheet is closed by now, so this checks that the header button of the open page reacts to
  // the changed group state.
  settle();
  EXPECT_FALSE(page()->groupDetailsButton()->isVisible());
}

// One way of leaving: the object name of the chip to press, the error the group port shall report
// or none, the call it must record, and whether the page closes afterwards.
struct LeaveCase {
  const char* name;
  const char* chip;
  std::optional<std::string> error;
  const char* call;
  bool closes;
};

TEST_F(MobileGroupPageTest, LeavingOrDissolvingClosesThePageAndAFailureKeepsIt) {
  const std::vector<LeaveCase> cases = {
      {"leave", "leaveChip", std::nullopt, "leave", true},
      {"dissolve", "dissolveChip", std::nullopt, "dissolve", true},
      {"failed leave", "leaveChip", "Action failed", "leave", false},
      {"failed dissolve", "dissolveChip", "Action failed", "dissolve", false},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so recorded calls and messages are cleared to keep each case's
    // checks exact.
    groups.calls.clear();
    groups.snacks.clear();
    groups.error = c.error;
    // A successful case closed the page, so it is opened again; after a failed one it is still
    // there and is reused.
    if (!page()) {
      shell->openConversationById("group:g1");
      settle();
    }
    ASSERT_TRUE(page());
    // The sheet: press the chip; its confirmation: confirm.
    openSheet([&](QDialog& d) {
      // The same answer serves two dialogs. The sheet contains the chip, which is pressed and the
      // sheet's own result returned; the confirmation has no such chip and falls through to being
      // accepted.
      if (auto* chip = d.findChild<QToolButton*>(c.chip)) {
        chip->click();
        return d.result();
      }
      d.accept();
      return int(QDialog::Accepted);
    });
    EXPECT_EQ(groups.calls, (std::vector<std::string>{c.call}));
    // Depth 1 is the shell with its tabs alone, and 2 means the conversation page is still pushed
    // on top.
    EXPECT_EQ(shell->pageDepth(), c.closes ? 1 : 2);
    // A failure must be reported once, and a success leaves no message.
    EXPECT_EQ(groups.snacks.size(), c.error ? 1u : 0u);
  }
}

// The create dialog and the owner's dialogs as the narrow shell shows them (run with
// ZT_SCREENSHOT_DIR set under QT_QPA_PLATFORM=offscreen to look at them).
TEST_F(MobileGroupPageTest, OwnerDialogsFitTheNarrowWindow) {
  ASSERT_TRUE(page());
  GroupScreens& screens = *page()->groupScreens();
  // The list holds the dialogs until the test body ends, which is before the fixture destroys the
  // shell they were built from.
  std::vector<std::pair<std::unique_ptr<QDialog>, const char*>> dialogs;
  dialogs.emplace_back(screens.buildCreateDialog(groups.state.lanDevices),
                       "narrow_group_create_dialog.png");
  dialogs.emplace_back(screens.buildRenameDialog(group), "narrow_group_rename_dialog.png");
  // Index 1 is Carol, the contact who is not yet a member. For the transfer below, members[1] is
  // Bob, someone other than the current owner.
  dialogs.emplace_back(screens.buildAddMembersDialog({groups.state.lanDevices[1]}),
                       "narrow_group_add_members_dialog.png");
  dialogs.emplace_back(screens.buildTransferDialog({group.members[1]}),
                       "narrow_group_transfer_dialog.png");
  dialogs.emplace_back(screens.buildConfirmDialog("Dissolve group", "Dissolve \"Team\"?"),
                       "narrow_group_dissolve_dialog.png");
  for (auto& [dialog, name] : dialogs) {
    SCOPED_TRACE(name);
    dialog->show();
    settle();
    zt::testing::saveScreenshot(*dialog, name);
    // The shell is 420 wide, so a dialog whose contents force it wider than that fails.
    EXPECT_LE(dialog->width(), shell->width());
    // Hidden before the next one appears, so that the screenshots do not influence each other.
    dialog->hide();
  }
}

}  // namespace
}  // namespace zt::app::mobile_group
