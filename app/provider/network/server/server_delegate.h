#pragma once
// What the server needs of the rest of the program: settings, identity, and the side effects
// of its routes on the nearby-device list, the receive history, the chat, the send side and
// the window. NullServerDelegate answers every need with a fine-level log and changes no
// answer, so the server runs before (and in tests without) those services; start-up hands the
// server the program's delegate.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/chat/incoming_file_message.h"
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

struct GroupTransferContext {
  std::string groupId{};
  std::string groupName{};
  std::optional<std::int64_t> memberCount{};
  std::optional<std::string> ownerFingerprint{};
};

class ServerDelegate {
 public:
  virtual ~ServerDelegate() = default;

  virtual ServerSettings readSettings() = 0;
  // Texts of program assets ("assets/web/index.html").
  virtual std::string readAsset(std::string_view path) = 0;

  virtual asio::awaitable<void> registerDevice(common::Device device) = 0;
  virtual void addDiscoveryLog(std::string line) = 0;
  virtual void showFromTray() = 0;
  // True when something was added to the send selection.
  virtual asio::awaitable<bool> loadSelectionFromArgs(std::vector<std::string> args) = 0;
  virtual void showSendTab() = 0;
  virtual std::optional<std::string> favoriteAlias(const std::string& fingerprint) = 0;
  // Whether a device at this address is one the program knows (a favourite, listed nearby, a
  // member of a held group): the server keeps connection places for those. Asked at every
  // accepted connection.
  virtual bool isKnownPeer(const std::string& ip) = 0;
  virtual asio::awaitable<void> addHistoryEntry(ReceivedHistoryEntry entry) = 0;

  virtual asio::awaitable<void> ensureGroupConversation(GroupTransferContext group,
                                                        std::string senderFingerprint) = 0;
  virtual asio::awaitable<void> addIncomingTextMessage(std::string alias, std::string text,
                                                       std::string fingerprint, std::string ip) = 0;
  // The files of one offer, in offer order, registered together.
  virtual asio::awaitable<void> addIncomingFileMessages(IncomingFileOffer offer) = 0;
  virtual asio::awaitable<void> addIncomingFolderMessage(IncomingFileMessage folder) = 0;
  virtual asio::awaitable<void> finalizeIncomingFileTransfer(IncomingFileMessage file) = 0;
  // Returns at once; the chat runs it in its own time.
  virtual void finalizeIncomingTransferSession(ChatMessageDelivery delivery, std::string sessionId,
                                               std::optional<std::string> folder) = 0;

  // An outgoing session whose remote id is remoteSessionId, sent to callerIp and still
  // sending, is cancelled by its receiver; false when there is none.
  virtual bool cancelOutgoingByReceiver(const std::string& remoteSessionId,
                                        const std::string& callerIp) = 0;
  // Tells the sender of an incoming session that this device cancelled it; not awaited.
  virtual void notifySenderOfCancel(common::Device sender, std::string sessionId) = 0;

  virtual void sendMulticastAnnouncement() = 0;
  // Runs after every change of the server state (start and stop included).
  virtual void onStateChanged(const std::optional<ServerState>& state) = 0;
};

// Built-in assets, default settings, and a logged no-op for every side effect. Delegates that
// answer only some needs derive from it.
class NullServerDelegate : public ServerDelegate {
 public:
  ServerSettings readSettings() override;
  std::string readAsset(std::string_view path) override;
  asio::awaitable<void> registerDevice(common::Device device) override;
  void addDiscoveryLog(std::string line) override;
  void showFromTray() override;
  asio::awaitable<bool> loadSelectionFromArgs(std::vector<std::string> args) override;
  void showSendTab() override;
  std::optional<std::string> favoriteAlias(const std::string& fingerprint) override;
  bool isKnownPeer(const std::string& ip) override;
  asio::awaitable<void> addHistoryEntry(ReceivedHistoryEntry entry) override;
  asio::awaitable<void> ensureGroupConversation(GroupTransferContext group,
                                                std::string senderFingerprint) override;
  asio::awaitable<void> addIncomingTextMessage(std::string alias, std::string text,
                                               std::string fingerprint, std::string ip) override;
  asio::awaitable<void> addIncomingFileMessages(IncomingFileOffer offer) override;
  asio::awaitable<void> addIncomingFolderMessage(IncomingFileMessage folder) override;
  asio::awaitable<void> finalizeIncomingFileTransfer(IncomingFileMessage file) override;
  void finalizeIncomingTransferSession(ChatMessageDelivery delivery, std::string sessionId,
                                       std::optional<std::string> folder) override;
  bool cancelOutgoingByReceiver(const std::string& remoteSessionId,
                                const std::string& callerIp) override;
  void notifySenderOfCancel(common::Device sender, std::string sessionId) override;
  void sendMulticastAnnouncement() override;
  void onStateChanged(const std::optional<ServerState>& state) override;
};

}  // namespace zt::app
