#pragma once
// The chat's side of the server's routes: incoming texts, files, folders and group
// conversations become chat actions, and a server that stops finalises the incoming sessions
// it still held as failed. Runs on the container's home loop, where the server lives.

#include <set>
#include <string>

#include "app/provider/network/server/server_delegate.h"
#include "platform/state/container.h"

namespace zt::app {

// The container must outlive the server.
class ChatServerDelegate : public NullServerDelegate {
 public:
  explicit ChatServerDelegate(platform::state::Container& container) : _container(container) {}

  asio::awaitable<void> ensureGroupConversation(GroupTransferContext group,
                                                std::string senderFingerprint) override;
  asio::awaitable<void> addIncomingTextMessage(std::string alias, std::string text,
                                               std::string fingerprint, std::string ip) override;
  asio::awaitable<void> addIncomingFileMessages(IncomingFileOffer offer) override;
  asio::awaitable<void> addIncomingFolderMessage(IncomingFileMessage folder) override;
  asio::awaitable<void> finalizeIncomingFileTransfer(IncomingFileMessage file) override;
  void finalizeIncomingTransferSession(ChatMessageDelivery delivery, std::string sessionId,
                                       std::optional<std::string> folder) override;
  void onStateChanged(const std::optional<ServerState>& state) override;

 private:
  platform::state::Container& _container;
  std::set<std::string> _openSessions;  // of the running server
};

}  // namespace zt::app
