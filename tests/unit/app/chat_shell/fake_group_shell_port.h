/*
 * Lets group screens run against a state that the test sets, with no group backend. Most requests
 * are turned into a short text and handed to answer, which adds it to calls and then runs the
 * callback with error. No request changes the state, so a test that expects a new group, name or
 * role on screen publishes it with setGroups.
 */
#pragma once
// A group shell port for the screens' tests: the snapshot is the test's to set.

#include <string>
#include <vector>

#include "app/pages/chat/group/group_shell_port.h"

namespace zt::app::testing {

// Records every request; answers each at once with success (or the set error).
class FakeGroupPort final : public GroupShellPort {
 public:
  const GroupShellSnapshot& snapshot() const override { return state; }
  // The result is fixed whatever the devices are, and error is not consulted. Two devices and the
  // name "Team" are recorded as "create Team 2".
  void createGroup(std::string name, std::vector<common::Device> devices,
                   std::function<void(std::optional<GroupCreation>, std::string)> done) override {
    calls.push_back("create " + name + " " + std::to_string(devices.size()));
    done(GroupCreation{.conversationId = "group:new", .reached = 1, .pushed = 2}, {});
  }
  // The group id is left out of the record, as in the other member and group changes; only sending
  // and opening keep it.
  void renameGroup(std::string, std::string name, GroupShellDone done) override {
    answer("rename " + name, done);
  }
  void setMemberRole(std::string, std::string fp, GroupMemberRole role,
                     GroupShellDone done) override {
    answer("role " + fp + " " + std::string(groupMemberRoleName(role)), done);
  }
  void kickMember(std::string, std::string fp, GroupShellDone done) override {
    answer("kick " + fp, done);
  }
  void addMembers(std::vector<common::Device> d, std::string, GroupShellDone done) override {
    answer("add " + std::to_string(d.size()), done);
  }
  void transferOwnership(std::string, std::string fp, GroupShellDone done) override {
    answer("transfer " + fp, done);
  }
  void dissolveGroup(std::string, GroupShellDone done) override { answer("dissolve", done); }
  void leaveGroup(std::string, GroupShellDone done) override { answer("leave", done); }
  void syncGroup(std::string, GroupShellDone done) override { answer("sync", done); }
  void sendGroupText(std::string id, std::string text, GroupShellDone done) override {
    answer("text " + id + " " + text, done);
  }
  void sendGroupFiles(std::vector<CrossFile> files, std::string id, GroupShellDone done) override {
    answer("files " + id + " " + std::to_string(files.size()), done);
  }
  void openConversation(std::string id) override { calls.push_back("open " + id); }
  void showSnack(const std::string& message) override { snacks.push_back(message); }

  // Records first, so the callback already finds its own request in calls. done must be callable,
  // since it is not checked.
  void answer(std::string call, const GroupShellDone& done) {
    calls.push_back(std::move(call));
    done(error);
  }

  // Emits the change signal; writing to state directly does not, which suits setup before a screen
  // is connected.
  void setGroups(GroupState groups) {
    state.groups = std::move(groups);
    emit snapshotChanged();
  }

  GroupShellSnapshot state;
  std::vector<std::string> calls;
  std::vector<std::string> snacks;
  // Stays in force for every later request that goes through answer until the test resets it.
  std::optional<std::string> error;
};

}  // namespace zt::app::testing
