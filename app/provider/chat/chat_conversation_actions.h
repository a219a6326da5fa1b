#pragma once
// The actions that manage conversations: find or create the conversation of a peer or a
// group, select one (loading its newest page), clear the selection, remove one, page back,
// search, and reload everything from the archive. Each writes through the chat stores and
// fails with their errors; what it published before a failed store call stays.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>

#include "app/model/chat/chat_state.h"
#include "app/provider/chat/chat_service.h"

namespace zt::app {

// What the chat needs of a group: its id, its name and how many members it has.
struct ChatGroupInfo {
  std::string id{};
  std::string name{};
  int memberCount = 0;
};

// Result: the id of the peer's direct conversation, found by its id, else by fingerprint,
// else (only when neither the peer nor the stored conversation has a fingerprint) by IP;
// created when none matches. A stored fingerprint is never replaced.
class EnsureConversationAction : public ChatAction {
 public:
  EnsureConversationAction(std::string alias, std::string peerFingerprint,
                           std::optional<std::string> peerIp)
      : _alias(std::move(alias)),
        _peerFingerprint(std::move(peerFingerprint)),
        _peerIp(std::move(peerIp)) {}

  asio::awaitable<std::pair<ChatState, std::string>> reduce();

 private:
  std::string _alias;
  std::string _peerFingerprint;
  std::optional<std::string> _peerIp;
};

// Result: "group:" + the group id; the conversation is created or gets the group's name and
// member count.
class EnsureGroupConversationAction : public ChatAction {
 public:
  explicit EnsureGroupConversationAction(ChatGroupInfo group) : _group(std::move(group)) {}

  asio::awaitable<std::pair<ChatState, std::string>> reduce();

 private:
  ChatGroupInfo _group;
};

class SelectConversationAction : public ChatAction {
 public:
  explicit SelectConversationAction(std::string conversationId)
      : _conversationId(std::move(conversationId)) {}

  asio::awaitable<ChatState> reduce();

 private:
  std::string _conversationId;
};

class ClearSelectedConversationAction : public ChatAction {
 public:
  explicit ClearSelectedConversationAction(std::string conversationId)
      : _conversationId(std::move(conversationId)) {}

  asio::awaitable<ChatState> reduce();

 private:
  std::string _conversationId;
};

class RemoveConversationAction : public ChatAction {
 public:
  explicit RemoveConversationAction(std::string conversationId)
      : _conversationId(std::move(conversationId)) {}

  asio::awaitable<ChatState> reduce();

 private:
  std::string _conversationId;
};

class LoadOlderMessagesAction : public ChatAction {
 public:
  explicit LoadOlderMessagesAction(std::string conversationId)
      : _conversationId(std::move(conversationId)) {}

  asio::awaitable<ChatState> reduce();

 private:
  std::string _conversationId;
};

class SearchConversationMessagesAction : public ChatAction {
 public:
  SearchConversationMessagesAction(std::string conversationId, std::string query)
      : _conversationId(std::move(conversationId)), _query(std::move(query)) {}

  asio::awaitable<ChatState> reduce();

 private:
  std::string _conversationId;
  std::string _query;
};

// Synchronous: drops the conversation's search at once.
class ClearConversationSearchAction : public ChatAction {
 public:
  explicit ClearConversationSearchAction(std::string conversationId)
      : _conversationId(std::move(conversationId)) {}

  ChatState reduce();

 private:
  std::string _conversationId;
};

// After an archive import: the state is rebuilt from the archive; everything in memory goes.
class ReloadPersistedChatStateAction : public ChatAction {
 public:
  ReloadPersistedChatStateAction() = default;

  asio::awaitable<ChatState> reduce();
};

}  // namespace zt::app
