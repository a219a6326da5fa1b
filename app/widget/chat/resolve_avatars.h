#pragma once
// Which avatar an incoming bubble shows: the nearby device's own avatar when it is in sight,
// else the cached avatar of its fingerprint. Pure, over copies of the nearby devices and the
// peer avatar cache, so the owner builds the message list's context wherever it holds them.

#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_message.h"
#include "app/model/nearby/nearby_devices_state.h"
#include "app/model/settings/cached_peer_avatar.h"
#include "app/widget/chat/message_list_model.h"
#include "platform/json/linked_map.h"

namespace zt::app {

using PeerAvatarsByFingerprint = platform::json::LinkedMap<std::string, CachedPeerAvatar>;

struct ConversationPeer {
  std::string peerFingerprint{};  // may be empty
  std::optional<std::string> peerIp{};
  bool isGroup = false;
};

// Base64 avatar text for an incoming message of the conversation, or none. lanDevices are the
// nearby LAN devices in their map's order.
std::optional<std::string> resolveIncomingAvatar(const ChatMessage& message,
                                                 const ConversationPeer& peer,
                                                 const DeviceMap& lanDevices,
                                                 const PeerAvatarsByFingerprint& cache);

// The list's context: the own avatar, the peer's (direct) or each sender's (group).
MessageListContext messageListContext(const std::vector<ChatMessage>& messages,
                                      const ConversationPeer& peer, const DeviceMap& lanDevices,
                                      const PeerAvatarsByFingerprint& cache,
                                      const std::optional<std::string>& ownAvatarBase64);

}  // namespace zt::app
