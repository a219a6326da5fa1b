/*
 * Drives the group dialogs, and the wide chat page that hosts them, against fake ports that record
 * calls and snacks as plain text, so a test checks what reached the port rather than what a
 * service did. The fixture puts contacts and one group into the fake port, then tests either build
 * a dialog and look up its widgets by object name, or replace the execDialog hook so that no modal
 * loop waits for a user. State has to be in the port before a dialog is built or a flow is
 * started. The page tests do the same for the whole window: they select a conversation, send text
 * or press a button, and compare the calls and snacks of both ports. Pictures are saved along the
 * way on request.
 */
#include "app/pages/chat/group/group_screens.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "app/pages/chat/chat_shell_page.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/widget/chat/message_list_view.h"
#include "fake_chat_shell_port.h"
#include "fake_group_shell_port.h"
#include "tests/support/screenshot.h"

namespace zt::app {
namespace {

using testing::FakeChatShellPort;
using testing::FakeGroupPort;

common::Device groupContact(std::string fp, std::string alias, std::optional<std::string> ip) {
  common::Device d;
  d.fingerprint = std::move(fp);
  d.alias = std::move(alias);
  d.ip = std::move(ip);
  return d;
}

// Leaving ip out gives a member without a peer address, as for "ME" and "D" in the fixture.
GroupMember groupMember(std::string fp, std::string alias, GroupMemberRole role,
                        std::optional<std::string> ip = std::nullopt) {
  return GroupMember{
      .fingerprint = std::move(fp), .alias = std::move(alias), .peerIp = ip, .role = role};
}

// Tests that pass the group to a flow use the fixture's own group, while contacts and the user's
// identity come from port.state, so a test can change one side and leave the other as it was.
class GroupScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same fingerprint as the group's owner, so tests see the owner's view unless they change
    // it before building a dialog.
    port.state.selfFingerprint = "ME";
    // Bob is online and a member, Carol is online and not a member. The last two have no
    // fingerprint, and one of them has no address either, to show that such contacts are still
    // listed.
    port.state.lanDevices = {
        groupContact("B", "Bob", "10.0.0.2"), groupContact("C", "Carol", "10.0.0.3"),
        groupContact("", "Nofp1", std::nullopt), groupContact("", "Nofp2", "10.0.0.9")};
    // The order matters: tests take members[1] as the admin Bob and members[2] as the plain member
    // D. D has no alias and is not among the contacts above, so it counts as offline.
    group = Group{.id = "g1",
                  .name = "Team",
                  .ownerFingerprint = "ME",
                  .version = 3,
                  .members = {groupMember("ME", "Me", GroupMemberRole::owner),
                              groupMember("B", "Bob", GroupMemberRole::admin, "10.0.0.2"),
                              groupMember("D", "", GroupMemberRole::member)}};
    port.state.groups = GroupState{}.with(group);
  }

  // Saves the dialog's picture when ZT_SCREENSHOT_DIR is set (run under xvfb-run to look).
  void shoot(QDialog& dialog, const char* name) {
    // The dialog is shown even when no picture is wanted, so each test that calls this also runs
    // the show and layout code. Events are processed before the grab so that the layout has
    // settled.
    dialog.show();
    QApplication::processEvents();
    if (const char* dir = std::getenv("ZT_SCREENSHOT_DIR")) {
      dialog.grab().save(QDir(dir).filePath(QString::fromUtf8(name) + ".png"));
    }
    dialog.hide();
  }

  // Port and host come before screens because its constructor takes both. Members are destroyed in
  // reverse order, so screens goes before the two objects it was given.
  FakeGroupPort port;
  QWidget host;
  GroupScreens screens{port, &host};
  Group group;
};

TEST_F(GroupScreensTest, CreateNeedsATickedContactAndTakesTheDefaultNameForBlanks) {
  // All four contacts are expected as boxes: the two with an empty fingerprint are not merged into
  // one entry.
  auto dialog = screens.buildCreateDialog(uniqueOnlineContacts(port.state.lanDevices));
  shoot(*dialog, "create_dialog");
  auto* confirm = dialog->findChild<QPushButton*>("confirmButton");
  const auto boxes = dialog->findChildren<QCheckBox*>();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_FALSE(confirm->isEnabled());
  // Ticking and unticking the same box shows that the button follows the current number of ticks
  // and does not stay enabled after the first one.
  boxes[0]->setChecked(true);
  EXPECT_TRUE(confirm->isEnabled());
  boxes[0]->setChecked(false);
  EXPECT_FALSE(confirm->isEnabled());
  // Two contacts without a fingerprint share one selection.
  int blank = -1;
  // Keeps the first index found: once blank is 0 or more, later matches leave it alone. The
  // position is searched for so the test does not depend on the order of the boxes.
  for (int i = 0; i < boxes.size(); ++i)
    if (boxes[i]->property("fingerprint").toString().isEmpty()) blank = blank < 0 ? i : blank;
  boxes[blank]->setChecked(true);
  int ticked = 0;
  // Only one box was ticked by hand and the earlier tick was taken back, so a count of 2 means the
  // other contact without a fingerprint followed.
  for (QCheckBox* box : boxes) ticked += box->isChecked() ? 1 : 0;
  EXPECT_EQ(ticked, 2);

  // Plays the user: it leaves only spaces in the name field, ticks Bob and accepts. The returned
  // code takes the place of what a real modal run would give back.
  screens.execDialog = [](QDialog& d) {
    d.findChild<QLineEdit*>("groupNameField")->setText("   ");
    for (QCheckBox* box : d.findChildren<QCheckBox*>())
      if (box->property("fingerprint") == "B") box->setChecked(true);
    d.accept();
    return int(QDialog::Accepted);
  };
  screens.createGroupConversation();
  ASSERT_EQ(port.calls.size(), 2u);
  // The name of spaces was replaced by one starting with "Group", and the 1 at the end matches the
  // single ticked contact. Creating comes first, then opening the conversation by the new id.
  EXPECT_TRUE(port.calls[0].starts_with("create Group ")) << port.calls[0];
  EXPECT_TRUE(port.calls[0].ends_with(" 1"));
  EXPECT_EQ(port.calls[1], "open group:new");
  // The first push reached one of two: said so.
  ASSERT_EQ(port.snacks.size(), 1u);
  EXPECT_NE(port.snacks[0].find("1 of 2"), std::string::npos);

  // The narrow shell opens the new conversation its own way.
  std::string opened;
  // With this hook set, the id goes to it. The accepting execDialog from above is still in place,
  // so the second creation runs the same way as the first.
  screens.openCreated = [&opened](const std::string& id) { opened = id; };
  screens.createGroupConversation();
  EXPECT_EQ(opened, "group:new");

  // With no contact left to tick, the flow answers with a snack, although the hook would have
  // accepted a dialog.
  port.state.lanDevices.clear();
  screens.createGroupConversation();
  EXPECT_EQ(port.snacks.back(), "No online contacts");
}

TEST_F(GroupScreensTest, TheOwnerSeesEveryChipAndMenusOnOtherMembers) {
  auto dialog = screens.buildDetailsDialog(group);
  shoot(*dialog, "details_dialog_owner");
  // Chips are found by object name, and the name is printed on failure, so a missing one can be
  // told from the others.
  for (const char* chip :
       {"refreshChip", "editChip", "addChip", "transferChip", "dissolveChip", "leaveChip"}) {
    EXPECT_NE(dialog->findChild<QToolButton*>(chip), nullptr) << chip;
  }
  // Two menus for three members: the owner's own row has none.
  EXPECT_EQ(dialog->findChildren<QToolButton*>("memberMenu").size(), 2);  // Bob and D
  EXPECT_EQ(dialog->findChildren<QLabel*>("onlineDot").size(), 1);        // Bob
  // A member's row is named "member:" plus the fingerprint, which lets the test look for the menu
  // inside that row alone.
  auto* bob = dialog->findChild<QWidget*>("member:B");
  const QMenu* menu = bob->findChild<QToolButton*>("memberMenu")->menu();
  // An assertion that stops the test, since the next line indexes into the list. Bob is already an
  // admin, so the role entry offers to take that away.
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Remove admin");
  // The three cases are an empty name, which gives a question mark, a single letter with spaces
  // around it, which is trimmed, and a longer name, which gives its first two letters in capitals.
  EXPECT_EQ(groupMemberInitials(""), "?");
  EXPECT_EQ(groupMemberInitials(" b "), "B");
  EXPECT_EQ(groupMemberInitials("carol"), "CA");
}

TEST_F(GroupScreensTest, AnAdminSeesOnlyRefreshAndDelete) {
  // Has to come before the dialog is built. The group itself is unchanged; only who is looking at
  // it differs.
  port.state.selfFingerprint = "B";
  auto dialog = screens.buildDetailsDialog(group);
  // Matches every button whose name ends in "Chip", so a chip added under a new name would also
  // change the count.
  EXPECT_EQ(dialog->findChildren<QToolButton*>(QRegularExpression("Chip$")).size(), 2);
  EXPECT_TRUE(dialog->findChildren<QToolButton*>("memberMenu").isEmpty());
}

TEST_F(GroupScreensTest, LeaveAndRemoveAreConfirmedFirst) {
  int asked = 0;
  // Counts each question and refuses it, so two questions with no port calls prove that both
  // actions wait for the answer.
  screens.execDialog = [&asked](QDialog&) {
    ++asked;
    return int(QDialog::Rejected);
  };
  screens.leaveGroup(group);
  screens.handleMemberAction(group, group.members[2], GroupMemberAction::removeMember);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(port.calls.empty());
  // Replacing the hook also ends the counting; from here on every question is accepted.
  screens.execDialog = [](QDialog&) { return int(QDialog::Accepted); };
  screens.leaveGroup(group);
  screens.handleMemberAction(group, group.members[2], GroupMemberAction::removeMember);
  // Taking away the admin role is a role change to member, not a removal, hence "role B member" in
  // the list below.
  screens.handleMemberAction(group, group.members[1], GroupMemberAction::removeAdmin);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"leave", "kick D", "role B member"}));
}

TEST_F(GroupScreensTest, OwnerDialogsCallOnlyForRealChanges) {
  // The four dialogs built here are only shown, and saved when asked; the expectations start with
  // the rename flow.
  auto rename = screens.buildRenameDialog(group);
  shoot(*rename, "rename_dialog");
  auto add = screens.buildAddMembersDialog({port.state.lanDevices[1]});
  shoot(*add, "add_members_dialog");
  auto transfer = screens.buildTransferDialog({group.members[1]});
  shoot(*transfer, "transfer_dialog");
  auto dissolve = screens.buildConfirmDialog("Dissolve group", "Dissolve \"Team\"?");
  shoot(*dissolve, "dissolve_dialog");

  std::string typed;
  // The text is captured by reference, so one hook serves all three rounds of the loop and reads
  // whatever typed holds at that moment.
  screens.execDialog = [&typed](QDialog& d) {
    d.findChild<QLineEdit*>("renameField")->setText(QString::fromStdString(typed));
    d.accept();
    return int(QDialog::Accepted);
  };
  // "  Team  " trims to the present name and the spaces trim to nothing, so neither is a change.
  // Only "Crew" differs and reaches the port.
  for (std::string text : {"  Team  ", "   ", "Crew"}) {
    typed = text;
    screens.renameGroup(group);
  }
  EXPECT_EQ(port.calls, (std::vector<std::string>{"rename Crew"}));

  // Nobody online to hand over to: said so, nothing called.
  port.state.lanDevices = {groupContact("C", "Carol", "10.0.0.3")};
  // Carol is online but not a member, and neither Bob nor D is in the contact list, so no member
  // qualifies.
  screens.showTransferOwnerDialog(group);
  EXPECT_EQ(port.snacks.back(), "No eligible online member");
  // Every online contact already a member.
  port.state.lanDevices = {groupContact("B", "Bob", "10.0.0.2")};
  screens.showAddMembersDialog(group);
  EXPECT_EQ(port.snacks.back(), "No online contacts");
  screens.execDialog = [](QDialog&) { return int(QDialog::Rejected); };
  screens.confirmDissolveGroup(group);
  // Still the single rename from above: the transfer, the adding and the refused dissolve added no
  // call.
  EXPECT_EQ(port.calls.size(), 1u);
}

TEST_F(GroupScreensTest, AFailureShowsAsItsShortText) {
  // Makes the fake port fail its calls with this text.
  port.error = "Bad state: Only the group owner can manage the group";
  screens.syncGroup(group);
  ASSERT_EQ(port.snacks.size(), 1u);
  EXPECT_EQ(port.snacks[0], *port.error);  // the port shortens it ("Action failed")
}

// The wide chat shell showing `conversation`, selected, with the group screens over `groups`.
void showSelected(FakeChatShellPort& chat, FakeGroupPort& groups, ChatShellPage& page,
                  const ChatConversation& conversation) {
  // The chat state is set before the group screens are attached and the page is shown. The ports
  // must outlive the page, so callers declare them first and the page last.
  ChatState state;
  state.conversations.insert_or_assign(conversation.id, conversation);
  state.selectedConversationId = conversation.id;
  chat.setChat(state);
  page.attachGroups(new GroupScreens(groups, &page));
  page.resize(1000, 700);
  page.show();
  QApplication::processEvents();
}

TEST(GroupShellPageTest, AGroupConversationsTextsGoToTheGroupServices) {
  FakeChatShellPort chat;
  FakeGroupPort groups;
  ChatShellPage page(chat);
  showSelected(
      chat, groups, page,
      ChatConversation{
          .id = "group:g1", .type = ChatConversationType::group, .title = "Team", .groupId = "g1"});
  ASSERT_NE(page.newGroupButton(), nullptr);
  // The spaces around the text are trimmed before sending, while the one between the words stays.
  page.conversationPane()->messageField()->setPlainText(QStringLiteral(" hello all "));
  page.sendText();
  EXPECT_EQ(groups.calls, (std::vector<std::string>{"text g1 hello all"}));
  // An empty session list shows that the text did not also take the path used for single devices.
  EXPECT_TRUE(chat.sessions.empty());
  // A group no longer held here refuses: the conversation stays read-only.
  groups.error = "Group not found: g1";
  page.conversationPane()->messageField()->setPlainText(QStringLiteral("again"));
  page.sendText();
  // The refusal appears as a snack of the chat port, not of the group port that reported the
  // error.
  EXPECT_EQ(chat.snacks, (std::vector<std::string>{"Group not found: g1"}));
}

// A group conversation of an imported archive may lack its group's id, and its own id may be
// of any form: the id is taken from "group:<id>", anything else names no group and the send is
// refused with a snack (it threw inside the slot for an id shorter than the prefix).
TEST(GroupShellPageTest, AGroupConversationWithoutItsGroupIdSendsByItsOwnIdOrRefuses) {
  struct Case {
    std::string conversationId;
    std::vector<std::string> groupCalls;
    std::size_t snacks;
  };
  // "group:g7" loses its six-character prefix and leaves g7. "grp" is shorter than the prefix,
  // "group:" leaves an empty id, and the empty id has no prefix at all; these three expect one
  // snack and no call.
  const std::vector<Case> cases = {
      {"group:g7", {"text g7 hi"}, 0},
      {"grp", {}, 1},
      {"group:", {}, 1},
      {"", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id '" + c.conversationId + "'");
    // New ports and a new page for each case, so calls and snacks are counted from zero.
    FakeChatShellPort chat;
    FakeGroupPort groups;
    ChatShellPage page(chat);
    showSelected(chat, groups, page,
                 ChatConversation{
                     .id = c.conversationId, .type = ChatConversationType::group, .title = "Team"});
    page.conversationPane()->messageField()->setPlainText(QStringLiteral("hi"));
    EXPECT_NO_THROW(page.sendText());
    EXPECT_EQ(groups.calls, c.groupCalls);
    EXPECT_EQ(chat.snacks.size(), c.snacks);
    EXPECT_TRUE(chat.sessions.empty());
  }
}

TEST(GroupShellPageTest, TheDetailsButtonSitsInThePaneHeaderWhileTheGroupIsHeld) {
  FakeChatShellPort chat;
  ChatState state;
  ChatConversation conversation{
      .id = "group:g1", .type = ChatConversationType::group, .title = "Team", .groupId = "g1"};
  state.conversations.insert_or_assign(conversation.id, conversation);
  state.selectedConversationId = "group:g1";
  chat.setChat(state);
  FakeGroupPort groups;
  groups.state.selfFingerprint = "ME";
  // Assigned directly because no page exists yet to be told. The later change goes through
  // setGroups, since by then the page has to react.
  groups.state.groups =
      GroupState{}.with(Group{.id = "g1",
                              .name = "Team",
                              .ownerFingerprint = "ME",
                              .members = {groupMember("ME", "Me", GroupMemberRole::owner)}});
  ChatShellPage page(chat);
  // The pointer is kept because the test sets execDialog later; the page is passed as parent and
  // the test does not delete the object.
  auto* screens = new GroupScreens(groups, &page);
  page.attachGroups(screens);
  page.resize(1000, 700);
  page.show();
  QApplication::processEvents();
  QToolButton* details = page.groupDetailsButton();
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(page.conversationPane()->isAncestorOf(details));
  EXPECT_TRUE(details->isVisible());
  QString title;
  screens->execDialog = [&title](QDialog& d) {
    title = d.windowTitle();
    return int(QDialog::Rejected);
  };
  // A click runs its slots before it returns, so the title is already filled in on the next line.
  details->click();
  EXPECT_EQ(title, "Team");
  MessageField* field = page.conversationPane()->messageField();
  EXPECT_TRUE(field->isEnabled());

  // Left, removed or dissolved: nothing to show, and the kept messages are only to be read
  // (sending answered "Group not found: <id>").
  groups.setGroups(GroupState{});
  QApplication::processEvents();
  // The same button and field pointers are checked again: the widgets stay in place and only their
  // visibility and enabled state change.
  EXPECT_FALSE(details->isVisible());
  EXPECT_FALSE(field->isEnabled());
  EXPECT_FALSE(page.findChild<QPushButton*>(QStringLiteral("sendButton"))->isEnabled());
  EXPECT_FALSE(page.findChild<QToolButton*>(QStringLiteral("attachButton"))->isEnabled());
  EXPECT_EQ(field->placeholderText(),
            "You are no longer in this group. Its messages stay here to read.");
  zt::testing::saveScreenshot(page, "left_group_read_only.png");
}

TEST(GroupShellPageTest, AGroupSendsMemberStatesOpenInADialogWithClose) {
  FakeChatShellPort chat;
  ChatState state;
  ChatConversation conversation{
      .id = "group:g1", .type = ChatConversationType::group, .title = "Team", .groupId = "g1"};
  state.conversations.insert_or_assign(conversation.id, conversation);
  state.selectedConversationId = "group:g1";
  chat.setChat(state);
  ChatShellTransfers transfers;
  // C comes first among the targets and has no alias, while B has one, so the rows can show both
  // the order and the missing alias.
  transfers.groupFiles = std::make_shared<const GroupFileTransferState>(
      GroupFileTransferState{}.with(GroupFileTransferAggregate{
          .id = "agg",
          .groupName = "Team",
          .targetFingerprints = {"C", "B"},
          .memberAliasByFingerprint = {{"B", "Bob"}},
          .sessionStatusByFingerprint = {{"B", common::SessionStatus::finished},
                                         {"C", common::SessionStatus::declined}},
          .failureReasonByFingerprint = {{"C", GroupFileFailureReason::canceledByReceiver}}}));
  chat.setTransfers(transfers);
  ChatShellPage page(chat);
  page.resize(1000, 700);
  page.show();
  QApplication::processEvents();
  QStringList rows;
  QString title;
  bool closable = false;
  // This hook belongs to the conversation pane, not to the group screens, which are not attached
  // here at all. It reads the rows while the dialog exists and then refuses.
  page.conversationPane()->execDialog = [&](QDialog& d) {
    title = d.windowTitle();
    closable = d.findChild<QPushButton*>("closeButton") != nullptr;
    for (QLabel* status : d.findChildren<QLabel*>("memberStatus")) {
      // The subtitle may be absent, which gives a null pointer and an empty middle part in the row
      // text.
      const auto* sub = status->parentWidget()->findChild<QLabel*>("memberSubtitle");
      rows << status->parentWidget()->findChild<QLabel*>("memberTitle")->text() + "|" +
                  (sub ? sub->text() : QString()) + "|" + status->text();
    }
    return int(QDialog::Rejected);
  };
  // The signal is emitted by hand in place of a click on the bubble, with the id of the aggregate
  // set above.
  emit page.conversationPane()->messageList()->groupTransferDetailsRequested("agg");
  EXPECT_EQ(title, "Team");
  EXPECT_TRUE(closable);
  // In target order; the fingerprint stands in for an unknown alias and has no subtitle.
  EXPECT_EQ(rows, (QStringList{"C||failed (declined)", "Bob|B|sent"}));
}

}  // namespace
}  // namespace zt::app
