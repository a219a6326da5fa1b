#pragma once
// One incoming file (or folder) of a transfer as the chat records it; the server builds it
// from a receive session, so it lives with the chat's records rather than its actions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_enums.h"

namespace zt::app {

// The group fields only for group transfers.
struct IncomingFileMessage {
  std::string alias{};
  std::string peerFingerprint{};
  std::optional<std::string> peerIp{};
  std::string fileName{};
  std::optional<std::string> filePath{};
  std::int64_t fileSize = 0;
  ChatMessageDelivery delivery = ChatMessageDelivery::sending;
  std::string transferSessionId{};
  std::string transferFileId{};  // a fresh UUID when empty: a file message always has one
  std::optional<std::string> groupId{};
  std::optional<std::string> groupName{};
  std::optional<int> groupMemberCount{};
  std::optional<std::string> senderFingerprint{};
  std::optional<std::string> senderAlias{};
};

// The files of one offer (one session, one sender) as the chat records them: what they share
// once, then each file's own fields. Thousands of whole messages side by side were a large
// offer's peak of memory.
struct IncomingFileOffer {
  struct File {
    std::string fileName{};
    std::optional<std::string> filePath{};
    std::int64_t fileSize = 0;
    ChatMessageDelivery delivery = ChatMessageDelivery::sending;
    std::string transferFileId{};  // a fresh UUID when empty
  };

  // Its file fields are unused.
  IncomingFileMessage shared{};
  std::vector<File> files{};
};

}  // namespace zt::app
