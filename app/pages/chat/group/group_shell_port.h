#pragma once
// What the group screens read and ask for: this device's groups, the online contacts, this
// device's fingerprint, and the group operations. Answers arrive on the Qt thread; an error
// comes back as its text. GroupShellBridge binds it to the state container; tests fake it.

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/group/group.h"
#include "app/model/send/cross_file.h"
#include "common/model/device.h"

namespace zt::app {

using GroupShellDone = std::function<void(std::optional<std::string> error)>;

struct GroupShellSnapshot {
  GroupState groups{};
  std::vector<common::Device> lanDevices{};
  std::string selfFingerprint{};
};

// How the create flow ended: the conversation to open, and how many members the first push
// reached out of those it went to.
struct GroupCreation {
  std::string conversationId{};
  int reached = 0;
  int pushed = 0;
  int skipped = 0;
};

class GroupShellPort : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~GroupShellPort() override;

  virtual const GroupShellSnapshot& snapshot() const = 0;

  virtual void createGroup(
      std::string name, std::vector<common::Device> devices,
      std::function<void(std::optional<GroupCreation>, std::string error)> done) = 0;
  virtual void renameGroup(std::string groupId, std::string name, GroupShellDone done) = 0;
  virtual void setMemberRole(std::string groupId, std::string fingerprint, GroupMemberRole role,
                             GroupShellDone done) = 0;
  virtual void kickMember(std::string groupId, std::string fingerprint, GroupShellDone done) = 0;
  virtual void addMembers(std::vector<common::Device> devices, std::string groupId,
                          GroupShellDone done) = 0;
  virtual void transferOwnership(std::string groupId, std::string fingerprint,
                                 GroupShellDone done) = 0;
  virtual void dissolveGroup(std::string groupId, GroupShellDone done) = 0;
  virtual void leaveGroup(std::string groupId, GroupShellDone done) = 0;
  virtual void syncGroup(std::string groupId, GroupShellDone done) = 0;
  virtual void sendGroupText(std::string groupId, std::string text, GroupShellDone done) = 0;
  virtual void sendGroupFiles(std::vector<CrossFile> files, std::string groupId,
                              GroupShellDone done) = 0;
  virtual void openConversation(std::string conversationId) = 0;
  // The short form of a message, in the standard snack bar.
  virtual void showSnack(const std::string& message) = 0;

 signals:
  void snapshotChanged();
};

}  // namespace zt::app
