#pragma once
// Binds the group screens to the state container: groups, online contacts and this device's
// fingerprint arrive as one snapshot on the Qt thread; each operation runs on the core loop
// and answers on the Qt thread. Lives on the Qt thread, as long as the container.

#include <functional>
#include <vector>

#include "app/pages/chat/group/group_shell_port.h"
#include "platform/state/subscription.h"

namespace zt::platform::state {
class Container;
}

namespace zt::app {

class GroupShellBridge final : public GroupShellPort {
  Q_OBJECT
 public:
  GroupShellBridge(platform::state::Container& container,
                   std::function<void(const std::string&)> showSnack,
                   std::function<void(const std::string&)> openConversation,
                   QObject* parent = nullptr);
  ~GroupShellBridge() override;
  void detach();

  const GroupShellSnapshot& snapshot() const override { return _snapshot; }
  void createGroup(
      std::string name, std::vector<common::Device> devices,
      std::function<void(std::optional<GroupCreation>, std::string error)> done) override;
  void renameGroup(std::string groupId, std::string name, GroupShellDone done) override;
  void setMemberRole(std::string groupId, std::string fingerprint, GroupMemberRole role,
                     GroupShellDone done) override;
  void kickMember(std::string groupId, std::string fingerprint, GroupShellDone done) override;
  void addMembers(std::vector<common::Device> devices, std::string groupId,
                  GroupShellDone done) override;
  void transferOwnership(std::string groupId, std::string fingerprint,
                         GroupShellDone done) override;
  void dissolveGroup(std::string groupId, GroupShellDone done) override;
  void leaveGroup(std::string groupId, GroupShellDone done) override;
  void syncGroup(std::string groupId, GroupShellDone done) override;
  void sendGroupText(std::string groupId, std::string text, GroupShellDone done) override;
  void sendGroupFiles(std::vector<CrossFile> files, std::string groupId,
                      GroupShellDone done) override;
  void openConversation(std::string conversationId) override;
  void showSnack(const std::string& message) override;

 private:
  template <typename Work>
  void run(Work work, GroupShellDone done);

  platform::state::Container* _container;
  std::function<void(const std::string&)> _showSnack;
  std::function<void(const std::string&)> _openConversation;
  GroupShellSnapshot _snapshot;
  std::vector<platform::state::Subscription> _subscriptions;
};

}  // namespace zt::app
