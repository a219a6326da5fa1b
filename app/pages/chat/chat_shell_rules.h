#pragma once
// The rules of the desktop chat shell that need no widget: search filters, the contact list,
// a conversation's target device, the short conversation time, the transferred-files list and
// the file a typed text travels as.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_conversation.h"
#include "app/model/chat/chat_stored_message_entry.h"
#include "app/model/send/cross_file.h"
#include "common/model/device.h"

namespace zt::app {

// The side panes of the shell, in rail order.
enum class DesktopPane { chats, contacts, files };

struct TransferredFileItem {
  std::string conversationTitle;
  std::string fileName;
  std::string filePath;
  std::optional<std::int64_t> fileSize;
  QDateTime timestamp;  // local time
  ChatMessageDelivery delivery = ChatMessageDelivery::sent;
};

// Conversations whose title, subtitle or peer IP holds the trimmed, lower-cased query.
std::vector<ChatConversation> filterConversations(const std::vector<ChatConversation>& list,
                                                  const std::string& query);
// Devices keyed by fingerprint (else IP and port), a later one replacing an earlier in place,
// sorted by alias in plain code-unit order.
std::vector<common::Device> uniqueOnlineContacts(const std::vector<common::Device>& devices);
// The unique contacts whose alias, IP or fingerprint holds the trimmed, lower-cased query.
std::vector<common::Device> filterContacts(const std::vector<common::Device>& devices,
                                           const std::string& query);
// The nearby device of a direct conversation's peer: by fingerprint, else by IP.
std::optional<common::Device> findTarget(const ChatConversation& conversation,
                                         const std::vector<common::Device>& devices);
// "HH:mm" on the current local day, else "MM/dd".
QString formatConversationTime(std::int64_t updatedAtMs, const QDateTime& now);
// Changes when a conversation comes or goes or its message count or update time changes.
std::string transferredFilesKey(const std::vector<ChatConversation>& sorted);
// Stored file messages with a path and a final delivery, titled by their conversation.
std::vector<TransferredFileItem> transferredFileItems(
    const std::vector<ChatStoredMessageEntry>& entries,
    const std::vector<ChatConversation>& conversations);
// A typed text as the one-file transfer it travels as: "message_<utcMs>.txt", UTF-8 bytes.
CrossFile textMessageFile(const std::string& text, std::int64_t utcMs);
// The unread pill's text: none below 1; the count, capped at "99+" when capped (narrow rows).
QString unreadBadgeText(int unread, bool capped);
// The 24 emoji of the emoji panel.
const std::vector<QString>& emojiCandidates();
// Avatar of a conversation row: the nearby device's own, else the cached one of the peer.
std::optional<std::string> avatarForConversation(const ChatConversation& conversation,
                                                 const std::vector<common::Device>& devices,
                                                 const std::map<std::string, std::string>& cache);

}  // namespace zt::app
