/*
 * Checks which avatar an incoming message gets from the devices in sight and from the cache. A
 * table runs single messages of direct and group conversations through resolveIncomingAvatar(),
 * and the end checks the context that messageListContext() gathers for a whole list. The same two
 * maps serve both parts.
 */
#include "app/widget/chat/resolve_avatars.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt::app {
namespace {

common::Device device(std::string ip, std::string fingerprint, std::optional<std::string> avatar) {
  common::Device d;
  d.ip = std::move(ip);
  d.fingerprint = std::move(fingerprint);
  d.avatarBase64 = std::move(avatar);
  return d;
}

TEST(ResolveAvatarsTest, TheNearbyDeviceWinsOverTheCacheByFingerprintThenIp) {
  DeviceMap lan;
  lan.insert_or_assign("fp:a", device("10.0.0.2", "a", "live-a"));
  // In sight but without an avatar, so the lookup must go on to the cache instead of stopping at
  // the device.
  lan.insert_or_assign("fp:b", device("10.0.0.3", "b", std::nullopt));
  // This device has no fingerprint. The peer in the table knows only the IP, not the port in this
  // key.
  lan.insert_or_assign("ip:10.0.0.4:53317", device("10.0.0.4", "", "live-ip"));
  PeerAvatarsByFingerprint cache;
  cache.insert_or_assign("a", CachedPeerAvatar{.fingerprint = "a", .avatarBase64 = "cached-a"});
  cache.insert_or_assign("b", CachedPeerAvatar{.fingerprint = "b", .avatarBase64 = "cached-b"});
  cache.insert_or_assign("z", CachedPeerAvatar{.fingerprint = "z", .avatarBase64 = "cached-z"});

  struct Case {
    const char* name;
    ConversationPeer peer;
    std::optional<std::string> sender;
    std::optional<std::string> avatar;
  };
  const std::vector<Case> cases = {
      {"direct, device in sight", {.peerFingerprint = "a"}, std::nullopt, "live-a"},
      {"direct, device without avatar", {.peerFingerprint = "b"}, std::nullopt, "cached-b"},
      {"direct, found by ip", {.peerIp = "10.0.0.4"}, std::nullopt, "live-ip"},
      {"direct, out of sight",
       {.peerFingerprint = "z", .peerIp = "10.9.9.9"},
       std::nullopt,
       "cached-z"},
      {"direct, unknown", {.peerFingerprint = "q"}, std::nullopt, std::nullopt},
      {"group sender in sight", {.isGroup = true}, "a", "live-a"},
      {"group sender without avatar", {.isGroup = true}, "b", "cached-b"},
      {"group sender cached only", {.isGroup = true}, "z", "cached-z"},
      {"group message without sender", {.isGroup = true}, std::nullopt, std::nullopt},
      {"group sender with an empty fingerprint", {.isGroup = true}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    // In a direct conversation the sender stays unset and the peer decides; in a group it is the
    // other way round.
    ChatMessage message{.senderFingerprint = c.sender};
    EXPECT_EQ(resolveIncomingAvatar(message, c.peer, lan, cache), c.avatar) << c.name;
  }

  // Only "a" and "z" may get an entry: the outgoing message has no sender, and "q" is neither in
  // sight nor cached.
  const std::vector<ChatMessage> group = {{.id = "1", .senderFingerprint = "a"},
                                          {.id = "2", .outgoing = true},
                                          {.id = "3", .senderFingerprint = "z"},
                                          {.id = "4", .senderFingerprint = "q"}};
  const MessageListContext context =
      messageListContext(group, {.isGroup = true}, lan, cache, std::string("own"));
  EXPECT_EQ(context.ownAvatarBase64, "own");
  EXPECT_EQ(context.avatarBySenderFingerprint,
            (std::map<std::string, std::string>{{"a", "live-a"}, {"z", "cached-z"}}));
  EXPECT_EQ(
      messageListContext({}, {.peerFingerprint = "b"}, lan, cache, std::nullopt).peerAvatarBase64,
      "cached-b");
}

}  // namespace
}  // namespace zt::app
