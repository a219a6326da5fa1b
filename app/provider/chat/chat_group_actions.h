#pragma once
// Group traffic in the conversation "group:<id>": texts sent and received, the messages of a
// group file send, and system lines of group calls. Each creates the conversation (with a
// placeholder group) when it is missing; outgoing messages start as sending and are finalised
// later by FinalizeChatMessageDeliveryAction with the ids given here.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "app/model/chat/chat_state.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/chat/chat_transfer_actions.h"

namespace zt::app {

struct GroupTextMessage {
  std::string groupId{};
  std::string groupName{};
  int memberCount = 0;
  std::string message{};
  std::string messageId{};  // made by the sending device, the same on every member
  std::string senderAlias{};
  std::string senderFingerprint{};
};

class AddOutgoingGroupTextMessageAction : public ChatAction {
 public:
  explicit AddOutgoingGroupTextMessageAction(GroupTextMessage text) : _text(std::move(text)) {}

  asio::awaitable<ChatState> reduce();

 private:
  GroupTextMessage _text;
};

// A message id already stored in the group's conversation adds nothing and notifies nobody.
class AddIncomingGroupTextMessageAction : public ChatAction {
 public:
  explicit AddIncomingGroupTextMessageAction(GroupTextMessage text) : _text(std::move(text)) {}

  asio::awaitable<ChatState> reduce();

 private:
  GroupTextMessage _text;
};

struct GroupFileMessages {
  std::string aggregateId{};  // the group send; becomes the messages' transferSessionId
  std::string groupId{};
  std::string groupName{};
  int memberCount = 0;
  std::vector<OutgoingChatFile> files{};
  std::vector<std::string> fileIds{};     // by position in files
  std::vector<std::string> messageIds{};  // by position; one shared id for a folder
};

class AddOutgoingGroupFileMessagesAction : public ChatAction {
 public:
  explicit AddOutgoingGroupFileMessagesAction(GroupFileMessages send) : _send(std::move(send)) {}

  asio::awaitable<ChatState> reduce();

 private:
  GroupFileMessages _send;
};

class AddGroupSystemMessageAction : public ChatAction {
 public:
  AddGroupSystemMessageAction(std::string groupId, std::string groupName, int memberCount,
                              std::string message, bool outgoing, bool incrementUnread)
      : _groupId(std::move(groupId)),
        _groupName(std::move(groupName)),
        _memberCount(memberCount),
        _message(std::move(message)),
        _outgoing(outgoing),
        _incrementUnread(incrementUnread) {}

  asio::awaitable<ChatState> reduce();

 private:
  std::string _groupId;
  std::string _groupName;
  int _memberCount;
  std::string _message;
  bool _outgoing;
  bool _incrementUnread;
};

}  // namespace zt::app
