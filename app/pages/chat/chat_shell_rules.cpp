/*
 * Answers the shell's questions about lists, texts and times from the arguments alone, so the list
 * model and the pane can ask again at each repaint or state change. Both search filters normalise
 * the query once and then test fields by substring; the contact filter first removes duplicates.
 * findTarget settles which device belongs to a conversation, and avatarForConversation builds on
 * it. Results are returned by value, except the emoji list, which is built once and shared.
 */
#include "app/pages/chat/chat_shell_rules.h"

#include <algorithm>
#include <map>

#include "platform/codec/bytes.h"

namespace zt::app {

namespace {

std::string trimmedLowered(const std::string& query) {
  // Unicode-aware on both sides, so " ÄPFEL " finds "äpfel" too.
  return QString::fromStdString(query).trimmed().toLower().toStdString();
}

// q must already be lower-cased, because only text is lowered here. An empty q would match
// everything, so both filters return before they get here.
bool holds(const std::string& text, const std::string& q) {
  return QString::fromStdString(text).toLower().toStdString().find(q) != std::string::npos;
}

}  // namespace

std::vector<ChatConversation> filterConversations(const std::vector<ChatConversation>& list,
                                                  const std::string& query) {
  const std::string q = trimmedLowered(query);
  if (q.empty()) return list;
  std::vector<ChatConversation> out;
  for (const ChatConversation& c : list) {
    if (holds(c.title, q) || holds(c.subtitle(), q) || (c.peerIp && holds(*c.peerIp, q)))
      out.push_back(c);
  }
  return out;
}

std::vector<common::Device> uniqueOnlineContacts(const std::vector<common::Device>& devices) {
  std::vector<common::Device> stored;
  std::map<std::string, std::size_t> index;
  for (const common::Device& d : devices) {
    const std::string key = !d.fingerprint.empty()
                                ? "fp:" + d.fingerprint
                                : "ip:" + d.ip.value_or("") + ":" + std::to_string(d.port);
    if (auto it = index.find(key); it != index.end()) {
      stored[it->second] = d;
    } else {
      index.emplace(key, stored.size());
      stored.push_back(d);
    }
  }
  // The index holds positions in stored, so sorting has to wait until the loop is done. Devices
  // with equal aliases keep the order in which their keys first appeared.
  std::stable_sort(
      stored.begin(), stored.end(),
      [](const common::Device& a, const common::Device& b) { return a.alias < b.alias; });
  return stored;
}

std::vector<common::Device> filterContacts(const std::vector<common::Device>& devices,
                                           const std::string& query) {
  std::vector<common::Device> unique = uniqueOnlineContacts(devices);
  const std::string q = trimmedLowered(query);
  if (q.empty()) return unique;
  std::vector<common::Device> out;
  for (const common::Device& d : unique) {
    if (holds(d.alias, q) || (d.ip && holds(*d.ip, q)) || holds(d.fingerprint, q)) out.push_back(d);
  }
  return out;
}

// Two full passes let a fingerprint match late in the list win over an IP match early in it. Empty
// fingerprints are skipped, and the IP pass needs a peerIp, so two missing values never count as a
// match.
std::optional<common::Device> findTarget(const ChatConversation& conversation,
                                         const std::vector<common::Device>& devices) {
  for (const common::Device& d : devices)
    if (!d.fingerprint.empty() && d.fingerprint == conversation.peerFingerprint) return d;
  if (conversation.peerIp) {
    for (const common::Device& d : devices)
      if (d.ip == conversation.peerIp) return d;
  }
  return std::nullopt;
}

QString formatConversationTime(std::int64_t updatedAtMs, const QDateTime& now) {
  // Both times are turned to local time before their dates are compared. At 00:05 on 10 May, a
  // conversation updated at 23:58 the evening before shows "05/09", not "23:58".
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(updatedAtMs).toLocalTime();
  if (at.date() == now.toLocalTime().date()) return at.toString(QStringLiteral("HH:mm"));
  return at.toString(QStringLiteral("MM/dd"));
}

// Two conversations give, for example, "a:3:1000|b:1:900". A changed order changes the key too.
std::string transferredFilesKey(const std::vector<ChatConversation>& sorted) {
  std::string key;
  for (const ChatConversation& c : sorted) {
    if (!key.empty()) key += "|";
    key += c.id + ":" + std::to_string(c.messageCount) + ":" + std::to_string(c.updatedAt);
  }
  return key;
}

std::vector<TransferredFileItem> transferredFileItems(
    const std::vector<ChatStoredMessageEntry>& entries,
    const std::vector<ChatConversation>& conversations) {
  std::map<std::string, std::string> titles;
  // emplace keeps the first title if an id occurs twice. A message whose conversation is not
  // listed is titled with the conversation id below.
  for (const ChatConversation& c : conversations) titles.emplace(c.id, c.title);
  std::vector<TransferredFileItem> out;
  for (const ChatStoredMessageEntry& e : entries) {
    const ChatMessage& m = e.message;
    if (!m.filePath || m.filePath->empty() || m.delivery == ChatMessageDelivery::sending) continue;
    const auto title = titles.find(e.conversationId);
    out.push_back(TransferredFileItem{
        .conversationTitle = title != titles.end() ? title->second : e.conversationId,
        .fileName = m.content,
        .filePath = *m.filePath,
        .fileSize = m.fileSize,
        .timestamp = QDateTime::fromMSecsSinceEpoch(m.timestamp).toLocalTime(),
        .delivery = m.delivery,
    });
  }
  return out;
}

CrossFile textMessageFile(const std::string& text, std::int64_t utcMs) {
  return CrossFile{.name = "message_" + std::to_string(utcMs) + ".txt",
                   .fileType = common::FileType::text,
                   .size = static_cast<std::int64_t>(text.size()),
                   .bytes = platform::bytesOf(text)};
}

const std::vector<QString>& emojiCandidates() {
  static const std::vector<QString> emojis = [] {
    const char32_t points[] = {0x1F600, 0x1F601, 0x1F602, 0x1F923, 0x1F60A, 0x1F60D,
                               0x1F618, 0x1F60E, 0x1F914, 0x1F605, 0x1F622, 0x1F62D,
                               0x1F621, 0x1F44D, 0x1F64F, 0x1F44F, 0x1F389, 0x1F525,
                               0x1F4AF, 0x2764,  0x1F634, 0x1F917, 0x1F607, 0x1F61C};
    std::vector<QString> out;
    // Most of these code points lie above 0xFFFF and take two QChars each, so they go through
    // fromUcs4 rather than a single QChar.
    for (char32_t p : points) out.push_back(QString::fromUcs4(&p, 1));
    return out;
  }();
  return emojis;
}

// An empty avatar on the device counts as none and falls through to the cache. Groups return
// early, before any device is looked up.
std::optional<std::string> avatarForConversation(const ChatConversation& conversation,
                                                 const std::vector<common::Device>& devices,
                                                 const std::map<std::string, std::string>& cache) {
  if (conversation.type == ChatConversationType::group) return std::nullopt;
  const std::optional<common::Device> device = findTarget(conversation, devices);
  if (device && device->avatarBase64 && !device->avatarBase64->empty()) return device->avatarBase64;
  if (auto it = cache.find(conversation.peerFingerprint); it != cache.end()) return it->second;
  return std::nullopt;
}

QString unreadBadgeText(int unread, bool capped) {
  constexpr int kMaxShown = 99;
  if (unread < 1) return {};
  // With capped, 99 stays "99" and 100 becomes "99+"; without it, 150 is written out in full.
  if (capped && unread > kMaxShown) return QStringLiteral("99+");
  return QString::number(unread);
}

}  // namespace zt::app
