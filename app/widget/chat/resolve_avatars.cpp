/*
 * Chooses the avatar beside incoming bubbles: a matching device in lanDevices wins if it carries
 * one, else the cache is asked by fingerprint. messageListContext applies this choice to the
 * direct peer or to the senders of a group and fills the context from which the message model
 * reads its avatars.
 */
#include "app/widget/chat/resolve_avatars.h"

namespace zt::app {

namespace {

std::optional<std::string> cached(const PeerAvatarsByFingerprint& cache,
                                  const std::string& fingerprint) {
  const auto found = cache.find(fingerprint);
  if (found == cache.end()) return std::nullopt;
  return found->second.avatarBase64;
}

bool carriesAvatar(const common::Device& device) {
  // An empty text counts as no avatar, so the cache still gets its turn.
  return device.avatarBase64 && !device.avatarBase64->empty();
}

}  // namespace

std::optional<std::string> resolveIncomingAvatar(const ChatMessage& message,
                                                 const ConversationPeer& peer,
                                                 const DeviceMap& lanDevices,
                                                 const PeerAvatarsByFingerprint& cache) {
  if (peer.isGroup) {
    if (!message.senderFingerprint || message.senderFingerprint->empty()) return std::nullopt;
    const std::string& sender = *message.senderFingerprint;
    for (const auto& [key, device] : lanDevices) {
      if (!device.fingerprint.empty() && device.fingerprint == sender) {
        if (carriesAvatar(device)) return device.avatarBase64;
        break;
      }
    }
    return cached(cache, sender);
  }
  const common::Device* match = nullptr;
  if (!peer.peerFingerprint.empty()) {
    for (const auto& [key, device] : lanDevices) {
      if (device.fingerprint == peer.peerFingerprint) {
        match = &device;
        break;
      }
    }
  }
  // The address is tried only when no device has the peer's fingerprint, so a fingerprint match
  // wins even if another device holds the address.
  if (!match && peer.peerIp) {
    for (const auto& [key, device] : lanDevices) {
      if (device.ip == peer.peerIp) {
        match = &device;
        break;
      }
    }
  }
  if (match && carriesAvatar(*match)) return match->avatarBase64;
  return cached(cache, peer.peerFingerprint);
}

MessageListContext messageListContext(const std::vector<ChatMessage>& messages,
                                      const ConversationPeer& peer, const DeviceMap& lanDevices,
                                      const PeerAvatarsByFingerprint& cache,
                                      const std::optional<std::string>& ownAvatarBase64) {
  MessageListContext context{.isGroup = peer.isGroup,
                             .ownAvatarBase64 = ownAvatarBase64.value_or(std::string())};
  if (!peer.isGroup) {
    // A blank message will do, since resolveIncomingAvatar reads the message only for groups.
    context.peerAvatarBase64 =
        resolveIncomingAvatar(ChatMessage{}, peer, lanDevices, cache).value_or(std::string());
    return context;
  }
  for (const ChatMessage& message : messages) {
    // A sender whose avatar was found is not resolved again. One without an avatar gets no entry,
    // so each of its later messages tries again, and the model returns an empty avatar for it.
    if (message.outgoing || !message.senderFingerprint ||
        context.avatarBySenderFingerprint.contains(*message.senderFingerprint)) {
      continue;
    }
    if (auto avatar = resolveIncomingAvatar(message, peer, lanDevices, cache)) {
      context.avatarBySenderFingerprint.emplace(*message.senderFingerprint, std::move(*avatar));
    }
  }
  return context;
}

}  // namespace zt::app
