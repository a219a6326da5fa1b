#pragma once
// What the server needs of the rest of the program: settings, identity, and the side effects
// of its routes on the nearby-device list, the receive history, the chat, the send side and
// the window. Every hook has a default that logs at fine level and changes no answer, so the
// server runs before (and in tests without) those services; start-up plugs the real ones in.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/server/server_state.h"
#include "common/model/device.h"
#include "common/model/device_type.h"
#include "common/model/dto/file_type.h"
#include "platform/crypto/stored_security_context.h"

namespace zt::app {

namespace asio = boost::asio;

// The values a start reads from the settings.
struct ServerSettings {
  std::string alias{};
  bool https = true;
  int port = 51516;
  std::optional<std::string> destination{};
  std::string showToken{};
  std::optional<std::string> deviceModel{};
  common::DeviceType deviceType = common::DeviceType::desktop;
  platform::crypto::StoredSecurityContext securityContext{};
  std::optional<std::string> avatarBase64{};  // the profile avatar
};

struct ReceivedHistoryEntry {
  std::string id{};
  std::string fileName{};
  std::int64_t fileSize = 0;
  common::FileType fileType = common::FileType::other;
  std::optional<std::string> path{};
  bool savedToGallery = false;
  bool isMessage = false;
  std::string senderAlias{};
  std::int64_t timestampMillis = 0;
};

enum class ChatDelivery { sending, sent, failed, received };

// One incoming file (or, without fileId, the folder) of a transfer, as the chat records it.
struct IncomingTransferMessage {
  std::string peerAlias{};
  ChatDelivery delivery = ChatDelivery::sending;
  std::string fileName{};
  std::optional<std::string> filePath{};
  std::int64_t fileSize = 0;
  std::optional<std::string> groupId{};
  std::optional<std::int64_t> groupMemberCount{};
  std::optional<std::string> groupName{};
  std::string peerFingerprint{};
  std::string peerIp{};
  std::optional<std::string> groupSenderAlias{};
  std::optional<std::string> groupSenderFingerprint{};
  std::optional<std::string> fileId{};
  std::string sessionId{};
};

struct GroupTransferContext {
  std::string groupId{};
  std::string groupName{};
  std::optional<std::int64_t> memberCount{};
  std::optional<std::string> ownerFingerprint{};
};

struct ServerHooks {
  std::function<ServerSettings()> readSettings;
  // Texts of program assets ("assets/web/index.html").
  std::function<std::string(std::string_view)> readAsset;

  std::function<asio::awaitable<void>(common::Device)> registerDevice;
  std::function<void(std::string)> addDiscoveryLog;
  std::function<void()> showFromTray;
  // True when something was added to the send selection.
  std::function<asio::awaitable<bool>(std::vector<std::string>)> loadSelectionFromArgs;
  std::function<void()> showSendTab;
  std::function<std::optional<std::string>(const std::string& fingerprint)> favoriteAlias;
  std::function<asio::awaitable<void>(ReceivedHistoryEntry)> addHistoryEntry;

  std::function<asio::awaitable<void>(GroupTransferContext, std::string senderFingerprint)>
      ensureGroupConversation;
  std::function<asio::awaitable<void>(std::string alias, std::string text, std::string fingerprint,
                                      std::string ip)>
      addIncomingTextMessage;
  // The files of one offer, in offer order, registered together.
  std::function<asio::awaitable<void>(std::vector<IncomingTransferMessage>)>
      addIncomingFileMessages;
  std::function<asio::awaitable<void>(IncomingTransferMessage)> addIncomingFolderMessage;
  std::function<asio::awaitable<void>(IncomingTransferMessage)> finalizeIncomingFileTransfer;
  // Dispatched without waiting.
  std::function<void(ChatDelivery, std::string sessionId, std::optional<std::string> folder)>
      finalizeIncomingTransferSession;

  // An outgoing session whose remote id is remoteSessionId, sent to callerIp and still
  // sending, is cancelled by its receiver; false when there is none.
  std::function<bool(const std::string& remoteSessionId, const std::string& callerIp)>
      cancelOutgoingByReceiver;
  // Tells the sender of an incoming session that this device cancelled it; not awaited.
  std::function<void(common::Device sender, std::string sessionId)> notifySenderOfCancel;

  std::function<void()> sendMulticastAnnouncement;
  // Runs after every change of the server state (start and stop included).
  std::function<void(const std::optional<ServerState>&)> onStateChanged;

  // Every hook left empty gets its logging no-op.
  ServerHooks withDefaults() const;
};

}  // namespace zt::app
