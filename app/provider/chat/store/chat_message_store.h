#pragma once
// The messages of every conversation, one encrypted file per conversation (the conversation
// id in unpadded URL-safe Base64, then ".ztm") in the folder `chat_messages`. Beside each file
// a journal (the file's name plus ".changes") takes new messages, the outcomes of incoming
// files and of outgoing sessions as appended lines, each sealed like the file and bound to the
// file it extends, so that a new message costs the same whatever the conversation holds; reads
// replay the journal over the file, and a rewrite (replace, update, merge, or a journal grown
// large against its file) folds it in. A line torn by a crash is skipped; the lines before it
// stand. Only the identity of each conversation's file, and the message ids of conversations
// asked about, are cached.
//
// Calls block and may come from any thread (callers run them on a worker pool and await
// them): operations on one conversation run one at a time, so two appends never lose one
// another; operations on different conversations are independent. A damaged file fails the
// operations of its own conversation; whole-store listings skip and log it.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/model/chat/chat_message.h"
#include "app/model/chat/chat_message_page.h"
#include "app/model/chat/chat_stored_message_entry.h"
#include "app/model/chat/incoming_file_change.h"
#include "app/model/chat/outgoing_session_outcome.h"
#include "common/util/logger.h"
#include "platform/codec/bytes.h"
#include "platform/json/codec.h"
#include "platform/json/linked_map.h"
#include "platform/prefs/settings_location.h"

namespace zt::platform::codec {
class GzipWriter;
}  // namespace zt::platform::codec

namespace zt::app {

class MessageWindow;
namespace chat_envelope {
struct EnvelopeParts;
struct Sealed;
}  // namespace chat_envelope

class ChatMessageStore {
 public:
  // Messages that older archives kept inside their conversations, by conversation id.
  using LegacyMessages = platform::json::LinkedMap<std::string, std::vector<ChatMessage>>;
  using Transform = std::function<ChatMessage(const ChatMessage&)>;
  using Test = std::function<bool(const ChatMessage&)>;

  static constexpr std::string_view kFolderName = "chat_messages";
  static constexpr std::string_view kFileExtension = ".ztm";
  static constexpr std::string_view kFormat = "zentrove-chat-messages";
  static constexpr std::string_view kChangesSuffix = ".changes";
  static constexpr std::string_view kChangesFormat = "zentrove-chat-message-changes";
  static constexpr std::size_t kRecentPageSize = 20;
  static constexpr std::size_t kOlderPageSize = 30;
  static constexpr std::size_t kMaxSearchResults = 100;

  // `chat_messages` beside the executable in portable mode, else in the settings folder.
  static std::filesystem::path resolveRootDirectory(
      bool portable, const platform::prefs::EnvLookup& env = platform::prefs::processEnvironment);

  // Opens the store at the resolved folder (created when missing) and writes each legacy list
  // whose conversation has no stored message yet; stored files are never overwritten.
  static std::unique_ptr<ChatMessageStore> initialize(const LegacyMessages& legacy,
                                                      std::string localSecret, bool portable);
  static std::unique_ptr<ChatMessageStore> initializeAt(std::filesystem::path rootDirectory,
                                                        const LegacyMessages& legacy,
                                                        std::string localSecret);

  ChatMessageStore(const ChatMessageStore&) = delete;
  ChatMessageStore& operator=(const ChatMessageStore&) = delete;

  const std::filesystem::path& rootDirectory() const { return _root; }

  // Every stored message, oldest first; empty without a file.
  std::vector<ChatMessage> loadAllMessages(const std::string& conversationId) const;
  // The newest 20.
  ChatMessagePage loadRecentMessages(const std::string& conversationId) const;
  // Up to 30 before the message `beforeMessageId`; empty when it is blank, unknown or first.
  ChatMessagePage loadOlderMessages(const std::string& conversationId,
                                    const std::string& beforeMessageId) const;
  // The file messages of all conversations, newest first.
  std::vector<ChatStoredMessageEntry> loadAllFileMessages() const;

  // Nothing for an empty list. One journal line, once the file is known to be this store's
  // (its tag checked, once a run). A file that cannot be read (damaged, or written under an
  // earlier local secret) is set aside as ".corrupt.<ms>" and the messages start a new file, so
  // an arriving message is never dropped; a list past the size cap throws std::length_error.
  void appendMessages(const std::string& conversationId, const std::vector<ChatMessage>& messages);
  void appendMessagesFrom(const std::string& conversationId, const ChatMessageSource& next);
  // An empty list deletes the file.
  void replaceMessages(const std::string& conversationId, const std::vector<ChatMessage>& messages);
  // Rewrites the file only when at least one message passed the test.
  void updateMessages(const std::string& conversationId, const Transform& transform,
                      const Test& test);
  // Applies each change, in order, to the incoming file message it names, by appending one
  // record to the journal: the cost does not grow with the conversation. A journal that has
  // outgrown its file is folded in by one rewrite instead. Nothing without a stored file.
  void changeIncomingFiles(const std::string& conversationId,
                           const std::vector<IncomingFileChange>& changes);
  // Sets the delivery of the outgoing messages of one session that still read as sending, by
  // appending one record to the journal, as changeIncomingFiles does.
  void settleOutgoingSession(const std::string& conversationId,
                             const OutgoingSessionOutcome& outcome);
  void removeConversation(const std::string& conversationId);
  // Adds the messages whose ids are not stored yet and keeps the list in time order. A file
  // that cannot be authenticated (say, written under an earlier local secret) is set aside as
  // ".corrupt.<ms>" rather than lost, and the messages start a new file.
  void mergeMessages(const std::string& conversationId, const std::vector<ChatMessage>& messages);

  // Up to 100 messages, oldest first, whose content, sender alias or file path contains the
  // trimmed query, compared in lower case; nothing (and no file read) for a blank query.
  std::vector<ChatMessage> searchMessages(const std::string& conversationId,
                                          const std::string& query) const;
  bool containsMessage(const std::string& conversationId, const std::string& messageId) const;

  std::filesystem::path fileForConversation(const std::string& conversationId) const;
  // Throws codec::DecodeError for a name that is not Base64 of UTF-8.
  static std::string conversationIdForFile(const std::filesystem::path& file);

 private:
  // Writes the envelope of the messages to `out`; its MAC.
  static platform::Bytes sealMessages(const ChatMessageSource& next, std::string_view secret,
                                      const std::function<void(std::string_view)>& out);
  static void decryptMessagesEnvelope(const chat_envelope::EnvelopeParts& envelope,
                                      std::string_view secret, MessageWindow& messages);
  static constexpr std::size_t kLockStripes = 64;

  ChatMessageStore(std::filesystem::path root, std::string secret);

  // The identity of a stored file (its MAC), which the journal's records name.
  struct Base {
    std::string mac;
    bool verified = false;  // its tag checked under this store's secret in this run
  };

  std::mutex& lockFor(const std::string& conversationId) const;
  // The stored file's identity; empty when unknown.
  std::string baseLocked(const std::string& conversationId) const;
  // The identity of a file whose tag passes under this store's secret; empty without a file.
  // Throws for a file that is not this store's.
  std::string verifiedBaseLocked(const std::string& conversationId) const;
  void rememberBase(const std::string& conversationId, std::string base,
                    bool verified = true) const;
  // The journal's records written against `base`, replayed over `messages` in order; records
  // of an earlier file (left by a crash before the journal's removal) and torn ones are
  // skipped.
  void replayJournal(const std::filesystem::path& file, const std::string& base,
                     MessageWindow& messages) const;
  // Seals `record` (its "base" set to `base`) as one journal line.
  void appendRecord(const std::filesystem::path& file, const std::string& base,
                    platform::json::Json record);
  // The record appending what `next` hands over, never held whole as a tree or a text.
  void appendMessagesRecord(const std::filesystem::path& file, const std::string& base,
                            const ChatMessageSource& next);
  // Seals the record written into `payload` as one journal line.
  void appendRecord(const std::filesystem::path& file, platform::codec::GzipWriter& payload);
  // Appends the record `makeRecord` builds to the conversation's journal or, once the journal
  // has outgrown its file, folds it in: `fold` changes the stored list (true when it changed a
  // message) and the file is rewritten. Nothing without a stored file.
  void appendOrFold(const std::string& conversationId,
                    const std::function<platform::json::Json()>& makeRecord,
                    const std::function<bool(MessageWindow&)>& fold);
  // True once the journal is due to be folded into its file.
  bool journalOutgrown(const std::filesystem::path& file) const;
  void forgetIds(const std::string& conversationId) const;
  // The stored list, promoting an authenticating leftover temporary when the file is missing.
  std::vector<ChatMessage> loadLocked(const std::string& conversationId) const;
  // loadLocked into `messages`, which may keep only the newest.
  void loadLocked(const std::string& conversationId, MessageWindow& messages) const;
  void replaceLocked(const std::string& conversationId, const std::vector<ChatMessage>& messages);
  // Deletes the file when `next` hands over nothing.
  void replaceLocked(const std::string& conversationId, const ChatMessageSource& next);
  // loadLocked, setting an unreadable file aside (logged with `why`) and reading it as empty;
  // failures of the machine (I/O, memory) still throw.
  std::vector<ChatMessage> loadOrSetAsideLocked(const std::string& conversationId,
                                                std::string_view why);

  std::filesystem::path _root;
  std::string _secret;
  common::Logger _log;
  mutable std::array<std::mutex, kLockStripes> _locks;
  mutable std::mutex _basesMutex;
  mutable std::unordered_map<std::string, Base> _bases;  // by conversation id
  // The message ids of conversations that containsMessage was asked about, kept current by
  // appends: a group text's duplicate check must not read its whole conversation.
  mutable std::unordered_map<std::string, std::unordered_set<std::string>> _ids;
};

}  // namespace zt::app
