#pragma once
// The group screens of the conversation views: the create flow and its dialog, the group
// details view (chips, member list, member menu) and the owner's dialogs (rename, add members,
// transfer ownership, dissolve), plus the confirmations of leaving and removing a member. They
// read the port's snapshot when they open and start every change through the port; failures
// show as the short snack text. Every dialog is built by a build* function and run through
// execDialog, so tests can look at a dialog and answer it. The narrow conversation page shows
// the details as a bottom sheet (a header with name and member count, no close button) and
// closes itself once its group is left or dissolved.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/model/chat/chat_conversation.h"
#include "app/pages/chat/group/group_shell_port.h"

class QListWidget;
class QWidget;

namespace zt::app {

enum class GroupMemberAction { makeAdmin, removeAdmin, removeMember };
// How the details view shows: a dialog (wide shell) or a bottom sheet (narrow page).
enum class GroupDetailsForm { dialog, sheet };

// "Group " / "群聊 " and the local time as "MM-dd HH:mm".
QString defaultGroupName();
// The avatar letters: the trimmed alias's first two characters upper-cased, or "?".
QString groupMemberInitials(const std::string& alias);
// Why a conversation takes no more messages: a group conversation whose group this device no
// longer holds (left, removed, dissolved) is kept to be read. Empty for every other one.
QString readOnlyReason(const ChatConversation& conversation, const GroupState& groups);

class GroupScreens : public QObject {
  Q_OBJECT
 public:
  GroupScreens(GroupShellPort& port, QWidget* host,
               GroupDetailsForm form = GroupDetailsForm::dialog);

  // Entry points of the conversation views.
  void createGroupConversation();
  void showGroupDetails(const std::string& groupId);

  void handleMemberAction(const Group& group, const GroupMember& member, GroupMemberAction action);
  void leaveGroup(const Group& group);
  void syncGroup(const Group& group);
  void renameGroup(const Group& group);
  void showAddMembersDialog(const Group& group);
  void showTransferOwnerDialog(const Group& group);
  void confirmDissolveGroup(const Group& group);

  // The dialogs; the result of each is read from its properties after it closed with accept:
  // create "name" (QString) and "fingerprints" (QStringList); rename "name"; add members
  // "fingerprints"; transfer "fingerprint".
  std::unique_ptr<QDialog> buildCreateDialog(const std::vector<common::Device>& contacts);
  std::unique_ptr<QDialog> buildDetailsDialog(const Group& group);
  std::unique_ptr<QDialog> buildRenameDialog(const Group& group);
  std::unique_ptr<QDialog> buildAddMembersDialog(const std::vector<common::Device>& candidates);
  std::unique_ptr<QDialog> buildTransferDialog(const std::vector<GroupMember>& candidates);
  std::unique_ptr<QDialog> buildConfirmDialog(const QString& title, const QString& text);

  GroupShellPort& port() const { return _port; }
  // Opens the new group's conversation; the port's selection when unset (the narrow shell
  // pushes its conversation page instead).
  std::function<void(const std::string& conversationId)> openCreated;

  // Runs after a leave or a dissolve went through (the narrow page closes itself).
  std::function<void()> afterLeaving;

  std::function<int(QDialog&)> execDialog = [](QDialog& dialog) { return dialog.exec(); };

 private:
  std::unique_ptr<QDialog> buildDevicePicker(const QString& title,
                                             const std::vector<common::Device>& devices,
                                             bool withName, int height);
  QWidget* buildChips(QDialog* view, QWidget* parent, const Group& group, bool owner);
  QListWidget* buildMemberList(QDialog* view, QWidget* parent, const Group& group, bool owner);
  std::unique_ptr<QDialog> buildDetailsSheet(const Group& group);
  void report(const std::optional<std::string>& error);
  std::vector<common::Device> onlineContacts() const;
  std::set<std::string> onlineFingerprints() const;

  GroupShellPort& _port;
  QPointer<QWidget> _host;
  GroupDetailsForm _form;
};

}  // namespace zt::app
