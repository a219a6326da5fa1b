#pragma once
// The actions through which transfers report into the chat: an outgoing session is written as
// messages before its request goes out and finalised when it ends; an incoming request adds
// its text, files or folder, and each saved file and the end of the session finalise them.
// Also the call summary line and the finalising of one message by id (group sends).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_enums.h"
#include "app/model/chat/chat_state.h"
#include "app/model/chat/incoming_file_message.h"
#include "app/model/send/send_session_state.h"
#include "app/provider/chat/chat_service.h"
#include "common/model/device.h"
#include "common/model/dto/file_status.h"
#include "common/model/dto/file_type.h"
#include "common/model/dto/session_status.h"
#include "platform/codec/bytes.h"

namespace zt::app {

// A file, folder entry or typed text of an outgoing send, as the chat records it.
struct OutgoingChatFile {
  std::string name{};  // "<folder>/<path inside>" for the entries of a folder
  common::FileType fileType = common::FileType::other;
  std::int64_t size = 0;
  std::optional<platform::Bytes> thumbnail{};
  std::optional<std::string> path{};
  std::optional<platform::Bytes> bytes{};  // a text typed in the chat

  bool operator==(const OutgoingChatFile&) const = default;
};

// Files that all lie under one folder: its name, their total size, its local path.
struct FolderTransferMetadata {
  std::string rootName{};
  std::int64_t totalSize = 0;
  std::optional<std::string> folderPath{};

  bool operator==(const FolderTransferMetadata&) const = default;
};
std::optional<FolderTransferMetadata> folderTransferFromFiles(
    const std::vector<OutgoingChatFile>& files);
std::optional<FolderTransferMetadata> folderTransferFromFiles(const SendingFiles& files);

// Width / height of an image or video being sent, from its thumbnail when it has one.
asio::awaitable<std::optional<double>> crossFileMediaAspectRatio(ChatService& chat,
                                                                 OutgoingChatFile file);

class RegisterOutgoingSessionAction : public ChatAction {
 public:
  // `files`: the session's own records, shared with it.
  RegisterOutgoingSessionAction(std::string sessionId, common::Device target, SendingFiles files)
      : _sessionId(std::move(sessionId)), _target(std::move(target)), _files(std::move(files)) {}

  asio::awaitable<ChatState> reduce();

 private:
  std::string _sessionId;
  common::Device _target;
  SendingFiles _files;
};

// sending and waiting change nothing. Otherwise each file message takes the delivery of its
// own file when fileStatuses names it with an outcome (finished: sent, failed or skipped:
// failed), else the session's (finished: sent, else failed); the session is then forgotten.
class FinalizeOutgoingSessionAction : public ChatAction {
 public:
  // What fileStatuses needs of a session's records: the files whose outcome differs from the
  // session's (the others take it anyway), so a session of thousands that went as a whole
  // names none.
  static std::map<std::string, common::FileStatus> outcomesApart(common::SessionStatus status,
                                                                 const SendingFiles& files);

 public:
  FinalizeOutgoingSessionAction(std::string sessionId, common::SessionStatus status,
                                std::map<std::string, common::FileStatus> fileStatuses = {})
      : _sessionId(std::move(sessionId)), _status(status), _fileStatuses(std::move(fileStatuses)) {}

  asio::awaitable<ChatState> reduce();

 private:
  std::string _sessionId;
  common::SessionStatus _status;
  std::map<std::string, common::FileStatus> _fileStatuses;
};

class AddIncomingTextMessageAction : public ChatAction {
 public:
  AddIncomingTextMessageAction(std::string alias, std::string peerFingerprint,
                               std::optional<std::string> peerIp, std::string content)
      : _alias(std::move(alias)),
        _peerFingerprint(std::move(peerFingerprint)),
        _peerIp(std::move(peerIp)),
        _content(std::move(content)) {}

  asio::awaitable<ChatState> reduce();

 private:
  std::string _alias;
  std::string _peerFingerprint;
  std::optional<std::string> _peerIp;
  std::string _content;
};

// One message per file. The files of one offer (one session, one sender) are added together:
// one write of the conversation and of the archive, one notification for the last of them.
class AddIncomingFileMessageAction : public ChatAction {
 public:
  explicit AddIncomingFileMessageAction(IncomingFileOffer offer) : _offer(std::move(offer)) {}
  explicit AddIncomingFileMessageAction(IncomingFileMessage file);
  // Messages that share their sender and session: the first one's shared fields hold for all.
  explicit AddIncomingFileMessageAction(std::vector<IncomingFileMessage> files);

  asio::awaitable<ChatState> reduce();

 private:
  IncomingFileOffer _offer;
};

// One message for a whole received folder: fileName is the folder's name, fileSize the total;
// its delivery is always sending and it has no file id.
class AddIncomingFolderMessageAction : public ChatAction {
 public:
  explicit AddIncomingFolderMessageAction(IncomingFileMessage folder)
      : _folder(std::move(folder)) {}

  asio::awaitable<ChatState> reduce();

 private:
  IncomingFileMessage _folder;
};

// A file of an incoming session was saved (received, with its path) or failed: its message
// takes the outcome; without a message and without a folder message of the session, the file
// is added as a message with that outcome.
class FinalizeIncomingFileTransferAction : public ChatAction {
 public:
  explicit FinalizeIncomingFileTransferAction(IncomingFileMessage file) : _file(std::move(file)) {}

  asio::awaitable<ChatState> reduce();

 private:
  IncomingFileMessage _file;
};

// Every message of the incoming session still sending takes the delivery; a folder message
// also takes the folder's local path when given.
class FinalizeIncomingTransferSessionAction : public ChatAction {
 public:
  FinalizeIncomingTransferSessionAction(ChatMessageDelivery delivery, std::string sessionId,
                                        std::optional<std::string> aggregateFilePath = {})
      : _delivery(delivery),
        _sessionId(std::move(sessionId)),
        _aggregateFilePath(std::move(aggregateFilePath)) {}

  asio::awaitable<ChatState> reduce();

 private:
  ChatMessageDelivery _delivery;
  std::string _sessionId;
  std::optional<std::string> _aggregateFilePath;
};

// The message with this id, while still sending, takes the delivery (group sends).
class FinalizeChatMessageDeliveryAction : public ChatAction {
 public:
  FinalizeChatMessageDeliveryAction(std::string messageId, ChatMessageDelivery delivery)
      : _messageId(std::move(messageId)), _delivery(delivery) {}

  asio::awaitable<ChatState> reduce();

 private:
  std::string _messageId;
  ChatMessageDelivery _delivery;
};

// A line of the system (a call summary) in the peer's conversation; never notified.
class AddSystemMessageAction : public ChatAction {
 public:
  AddSystemMessageAction(std::string alias, std::string peerFingerprint,
                         std::optional<std::string> peerIp, std::string content, bool outgoing,
                         bool incrementUnread)
      : _alias(std::move(alias)),
        _peerFingerprint(std::move(peerFingerprint)),
        _peerIp(std::move(peerIp)),
        _content(std::move(content)),
        _outgoing(outgoing),
        _incrementUnread(incrementUnread) {}

  asio::awaitable<ChatState> reduce();

 private:
  std::string _alias;
  std::string _peerFingerprint;
  std::optional<std::string> _peerIp;
  std::string _content;
  bool _outgoing;
  bool _incrementUnread;
};

}  // namespace zt::app
