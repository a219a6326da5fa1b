#pragma once
// What the desktop chat shell reads and asks for. The shell holds the latest snapshot of the
// states it shows (replaced whole on every change, read on the Qt thread) and starts every
// change through these calls; each answer arrives on the Qt thread. ChatShellBridge binds it
// to the state container; tests fake it.

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/model/chat/chat_state.h"
#include "app/model/chat/chat_stored_message_entry.h"
#include "app/model/group/group_file_transfer.h"
#include "app/model/send/cross_file.h"
#include "app/model/send/send_session_state.h"
#include "app/model/server/receive_session_state.h"
#include "common/model/device.h"

namespace zt::app {

struct ChatShellSnapshot {
  std::shared_ptr<const ChatState> chat = std::make_shared<const ChatState>();
  std::vector<common::Device> lanDevices{};  // in the nearby list's order
  std::string alias{};
  std::optional<std::string> avatarBase64{};
  std::map<std::string, std::string> peerAvatars{};  // fingerprint -> Base64
  // Files handed to the program (start arguments, a second launch) and not yet sent; shared
  // with the state, as a hand-over can hold thousands of them.
  std::shared_ptr<const std::vector<CrossFile>> sendSelection =
      std::make_shared<const std::vector<CrossFile>>();
};

// What the bubbles' live transfer rows are read from.
struct ChatShellTransfers {
  std::shared_ptr<const SendSessions> sendSessions = std::make_shared<const SendSessions>();
  platform::json::LinkedMap<std::string, ReceiveSessionState> receiveSessions{};
  // Progress 0..1 by session id, then file id.
  std::unordered_map<std::string, std::unordered_map<std::string, double>> progress{};
  // Group file sends, whose messages show the sum of their members' sends.
  std::shared_ptr<const GroupFileTransferState> groupFiles =
      std::make_shared<const GroupFileTransferState>();
};

// Errors come back as their text; none means it went through.
using ChatShellDone = std::function<void(std::optional<std::string> error)>;

class ChatShellPort : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~ChatShellPort() override;

  virtual const ChatShellSnapshot& snapshot() const = 0;
  virtual const ChatShellTransfers& transfers() const = 0;

  virtual void selectConversation(const std::string& id, ChatShellDone done) = 0;
  // Only while id is the selected conversation.
  virtual void clearSelectedConversation(const std::string& id, ChatShellDone done) = 0;
  // The id of the device's conversation, created when it has none.
  virtual void ensureConversation(const common::Device& device,
                                  std::function<void(std::string id)> done) = 0;
  virtual void loadOlderMessages(const std::string& id, ChatShellDone done) = 0;
  virtual void searchMessages(const std::string& id, const std::string& query) = 0;
  virtual void clearSearch(const std::string& id) = 0;
  // Refreshes the nearby devices, then (thenAvatars) all their avatars (source + "/avatar").
  virtual void refreshNearbyDevices(const std::string& source, bool thenAvatars) = 0;
  // An avatar refresh of this device only, when its avatar is out of date.
  virtual void refreshAvatarIfNeeded(const common::Device& device, const std::string& source) = 0;
  // Ends with the session; a refused or failed request is the session's status, not an error.
  virtual void startSession(SharedCrossFiles files, common::Device target, ChatShellDone done) = 0;
  // Empty when nothing was chosen.
  virtual void pickFiles(std::function<void(std::vector<CrossFile>)> done) = 0;
  virtual void pickFolder(std::function<void(std::vector<CrossFile>)> done) = 0;
  virtual bool canSendFolder() const = 0;
  // Stores the alias and announces it with the current avatar.
  virtual void setAlias(const std::string& alias, ChatShellDone done) = 0;
  // The file messages of all conversations, newest first; none after a failed read.
  virtual void loadTransferredFiles(
      std::function<void(std::optional<std::vector<ChatStoredMessageEntry>>, std::string error)>
          done) = 0;
  // Cancels an outgoing (send) or incoming (receive) session from its bubble.
  virtual void cancelTransfer(const std::string& sessionId, bool outgoing) = 0;
  // Cancels every member's send of a group file send that is still under way.
  virtual void cancelGroupTransfer(const std::string& aggregateId) = 0;
  virtual void openFolder(const std::string& path, std::optional<std::string> fileName) = 0;
  virtual void showSnack(const std::string& message) = 0;
  virtual void clearSendSelection() = 0;

 signals:
  void snapshotChanged();
  // Only the sessions or their progress changed.
  void transfersChanged();
};

}  // namespace zt::app
