/*
 * Runs its steps strictly in turn, because each needs what the one before produced: the stored
 * group supplies the copy to push and the id of the conversation. An exception from a step ends
 * the flow, and what earlier steps stored is not undone here. Members the push fails to reach do
 * not stop it; they show only in the counts.
 */
#include "app/provider/group/create_group_flow.h"

#include "app/model/chat/chat_message.h"
#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/group/group_control_service.h"
#include "app/provider/group/group_service.h"

namespace zt::app {

boost::asio::awaitable<CreatedGroup> createGroupConversation(platform::state::Container& c,
                                                             std::string name,
                                                             std::vector<common::Device> chosen) {
  CreatedGroup created;
  const common::Device self = c.read(deviceFullInfoProvider);
  std::vector<GroupMember> members;
  std::vector<common::Device> targets;
  const std::int64_t now = currentEpochMillis();
  // Members and targets grow together. Of three chosen devices, one without a fingerprint, two
  // enter both lists and skipped is 1.
  for (common::Device& device : chosen) {
    if (device.fingerprint.empty()) {
      ++created.skipped;
      continue;
    }
    members.push_back(GroupMember{.fingerprint = device.fingerprint,
                                  .alias = device.alias,
                                  .peerIp = device.ip,
                                  .role = GroupMemberRole::member,
                                  .joinedAt = now});
    // Moved last, since the member above copies its fields from the device.
    targets.push_back(std::move(device));
  }
  std::optional<std::string> selfIp;
  // An address of "-" counts as no address and is not passed on as one.
  if (self.ip && *self.ip != "-") selfIp = self.ip;
  auto creating = c.notifier(groupProvider)
                      .createGroup(std::move(members), std::move(name), self.alias,
                                   self.fingerprint, std::move(selfIp));
  created.group = co_await std::move(creating);
  created.pushed = static_cast<int>(targets.size());
  std::shared_ptr<GroupControlService> control = c.read(groupControlProvider);
  // The push takes its own copy, because created.group is still read below and returned.
  Group pushed = created.group;
  auto pushing =
      control->pushGroupToMembers(std::move(pushed), self.fingerprint, std::move(targets));
  const GroupDispatchResult result = co_await std::move(pushing);
  // Unsupported and failing targets count in pushed but not here: three targets with one failure
  // give pushed 3 and reached 2.
  created.reached = static_cast<int>(result.reached.size());
  EnsureGroupConversationAction ensure(
      ChatGroupInfo{.id = created.group.id,
                    .name = created.group.name,
                    .memberCount = static_cast<int>(created.group.members.size())});
  auto ensuring = c.dispatchAsync(chatProvider, std::move(ensure));
  created.conversationId = co_await std::move(ensuring);
  co_return created;
}

}  // namespace zt::app
