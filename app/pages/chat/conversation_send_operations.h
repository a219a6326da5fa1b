#pragma once
// The send operations of an open conversation, shared by the wide shell's conversation pane
// and the narrow conversation page: a typed text travels as a one-file transfer to the peer's
// online device, picked files or a folder's files as one session. What they need of the page
// (its conversation and target now, its message field) comes through the constructor.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/model/chat/chat_conversation.h"
#include "app/model/send/cross_file.h"
#include "common/model/device.h"

namespace zt::app {

class ChatShellPort;
class MessageField;

enum class AttachmentChoice { file, folder };
// The File/Folder choice: a titled dialog in wide windows, an untitled sheet in narrow ones.
enum class AttachmentAsk { dialog, sheet };

struct ConversationSendContext {
  std::optional<ChatConversation> conversation{};
  std::optional<common::Device> target{};  // the peer's online device
};

class ConversationSendOperations {
 public:
  // current is read when an operation starts and again once files are picked.
  ConversationSendOperations(ChatShellPort& port, QWidget* owner, AttachmentAsk ask,
                             std::function<ConversationSendContext()> current);

  // Stand-in for the File/Folder choice, for tests (none: dismissed).
  std::function<std::optional<AttachmentChoice>()> chooseAttachment;

  // Where a group conversation's texts and files go (set by the group screens); errors come
  // back as their text. A group no longer held here (left, removed, dissolved) refuses, so its
  // conversation stays read-only.
  using GroupDone = std::function<void(std::optional<std::string> error)>;
  std::function<void(std::string groupId, std::string text, GroupDone done)> sendGroupText;
  std::function<void(std::vector<CrossFile> files, std::string groupId, GroupDone done)>
      sendGroupFiles;

  // Trims the field's text; an empty one sends nothing. The field gets the focus back after
  // each attempt.
  void sendText(MessageField* field);
  void sendFiles();

 private:
  std::optional<AttachmentChoice> askChoice();
  void sendPicked(std::vector<CrossFile> files);
  // A target or an error text to show.
  std::optional<common::Device> checkedTarget(const ConversationSendContext& now);
  // The group id of a group conversation, or none.
  static std::optional<std::string> groupOf(const ConversationSendContext& now);

  ChatShellPort& _port;
  QPointer<QWidget> _owner;
  AttachmentAsk _ask;
  std::function<ConversationSendContext()> _current;
};

}  // namespace zt::app
