#pragma once
// Binds the chat shell to the state container: the watched states arrive as one snapshot on
// the Qt thread, and each request runs as the matching action or service call on the core
// loop, its answer posted back. Lives on the Qt thread, as long as the container.

#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/pages/chat/chat_shell_port.h"
#include "platform/state/subscription.h"

namespace zt::platform::state {
class Container;
}

namespace zt::app {

class ChatShellBridge final : public ChatShellPort {
  Q_OBJECT
 public:
  // showSnack runs on the Qt thread with the short form of a message.
  ChatShellBridge(platform::state::Container& container,
                  std::function<void(const std::string&)> showSnack, QObject* parent = nullptr);
  ~ChatShellBridge() override;

  // Drops the watches and turns every later request into nothing; before the container goes.
  void detach();

  const ChatShellSnapshot& snapshot() const override { return _snapshot; }
  const ChatShellTransfers& transfers() const override { return _transfers; }

  void selectConversation(const std::string& id, ChatShellDone done) override;
  void clearSelectedConversation(const std::string& id, ChatShellDone done) override;
  void ensureConversation(const common::Device& device,
                          std::function<void(std::string id)> done) override;
  void loadOlderMessages(const std::string& id, ChatShellDone done) override;
  void searchMessages(const std::string& id, const std::string& query) override;
  void clearSearch(const std::string& id) override;
  void refreshNearbyDevices(const std::string& source, bool thenAvatars) override;
  void refreshAvatarIfNeeded(const common::Device& device, const std::string& source) override;
  void startSession(SharedCrossFiles files, common::Device target, ChatShellDone done) override;
  void pickFiles(std::function<void(std::vector<CrossFile>)> done) override;
  void pickFolder(std::function<void(std::vector<CrossFile>)> done) override;
  bool canSendFolder() const override;
  void setAlias(const std::string& alias, ChatShellDone done) override;
  void loadTransferredFiles(
      std::function<void(std::optional<std::vector<ChatStoredMessageEntry>>, std::string error)>
          done) override;
  void cancelTransfer(const std::string& sessionId, bool outgoing) override;
  void cancelGroupTransfer(const std::string& aggregateId) override;
  void openFolder(const std::string& path, std::optional<std::string> fileName) override;
  void showSnack(const std::string& message) override;
  void clearSendSelection() override;

 private:
  void publish(std::function<void(ChatShellSnapshot&)> change);
  void publishTransfers(std::function<void(ChatShellTransfers&)> change);
  void watchProgress();

  platform::state::Container* _container;
  std::function<void(const std::string&)> _showSnack;
  ChatShellSnapshot _snapshot;
  ChatShellTransfers _transfers;
  QTimer _transfersFrame;  // the views hear of transfer changes at most once a frame
  bool _transfersHeld = false;
  struct ProgressWatch;
  std::shared_ptr<ProgressWatch> _progressWatch;  // its feed runs on the core loop
  std::vector<platform::state::Subscription> _subscriptions;
};

}  // namespace zt::app
