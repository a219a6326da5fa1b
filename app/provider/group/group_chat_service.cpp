/*
 * Sends one group text in three stages: store it in the chat, post it to the members one after
 * another, then settle its delivery. A single message id ties the stages together, and the group
 * and this device's details are copied up front so that all stages use the same values. A member
 * that fails does not stop the loop; it only turns the final delivery to failed.
 */
#include "app/provider/group/group_chat_service.h"

#include <map>

#include "app/model/chat/chat_message.h"
#include "app/model/group/group_dtos.h"
#include "app/model/nearby/device_capability.h"
#include "app/provider/chat/chat_group_actions.h"
#include "app/provider/chat/chat_media.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/chat/chat_transfer_actions.h"
#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/group/group_control_service.h"
#include "app/provider/group/group_service.h"
#include "app/provider/network/nearby_devices_service.h"
#include "common/util/logger.h"
#include "platform/crypto/uuid.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.GroupChatService");
}  // namespace

asio::awaitable<void> GroupChatService::sendGroupText(std::string groupId, std::string text) {
  const std::string message = trimmedText(text);
  // Checked before the group lookup, so a blank text for an unknown group returns quietly instead
  // of throwing.
  if (message.empty()) co_return;
  const Group* held = _c.read(groupProvider).find(groupId);
  if (held == nullptr) throw std::runtime_error("Group not found: " + groupId);
  // A copy, because the pointer leads into provider state that can be replaced while this
  // coroutine is suspended.
  const Group group = *held;
  const common::Device self = _c.read(deviceFullInfoProvider);
  const std::string messageId = platform::crypto::generateUuidV4();
  const int memberCount = static_cast<int>(group.members.size());

  AddOutgoingGroupTextMessageAction add(GroupTextMessage{.groupId = group.id,
                                                         .groupName = group.name,
                                                         .memberCount = memberCount,
                                                         .message = message,
                                                         .messageId = messageId,
                                                         .senderAlias = self.alias,
                                                         .senderFingerprint = self.fingerprint});
  auto adding = _c.dispatchAsync(chatProvider, std::move(add));
  // Awaited before the first post, so the message is in the chat by the time its delivery is
  // settled by id.
  co_await std::move(adding);

  // Built once, so each member receives the same message id and timestamp.
  const platform::json::Json body =
      platform::json::toJson(GroupTextMessageDto{.groupId = group.id,
                                                 .groupName = group.name,
                                                 .messageId = messageId,
                                                 .senderFingerprint = self.fingerprint,
                                                 .senderAlias = self.alias,
                                                 .message = message,
                                                 .timestampUtcMs = currentEpochMillis(),
                                                 .memberCount = memberCount});
  // Members are known by fingerprint, so the nearby devices are indexed that way. If two entries
  // share a fingerprint, the later one wins.
  std::map<std::string, common::Device> nearby;
  for (const auto& [key, device] : _c.read(nearbyDevicesProvider).allDevices()) {
    if (!device.fingerprint.empty()) nearby.insert_or_assign(device.fingerprint, device);
  }
  const std::shared_ptr<common::PeerHttpClient> client = _c.read(groupHttpClientProvider);
  bool failed = false;
  for (const GroupMember& member : group.members) {
    // In a group with no other member nothing is posted, failed stays false and the message ends
    // as sent.
    if (member.fingerprint == self.fingerprint) continue;
    const auto found = nearby.find(member.fingerprint);
    if (found == nearby.end() ||
        !supportsDeviceCapability(found->second, DeviceCapability::groupChatV1)) {
      // With three other members and one of them offline, the other two still get the text, yet
      // the message ends as failed.
      failed = true;
      continue;
    }
    const common::Device& device = found->second;
    std::optional<std::string> error;
    try {
      auto posting = postToPeer(*client, common::ApiRoute::groupMessage, device, body);
      co_await std::move(posting);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // The error is only logged and remembered; the next member still gets its post.
    if (error) {
      failed = true;
      kLog.warning("Send group message failed target=" + device.alias + " fp=" + device.fingerprint,
                   error);
    }
  }
  // Runs after the last member was tried, so slow members add up: three that cannot be connected
  // to can keep the message in sending for about 15 seconds, 5 for each.
  FinalizeChatMessageDeliveryAction finalize(
      messageId, failed ? ChatMessageDelivery::failed : ChatMessageDelivery::sent);
  auto finalizing = _c.dispatchAsync(chatProvider, std::move(finalize));
  co_await std::move(finalizing);
}

}  // namespace zt::app
