#pragma once
// Everything of the chat but the message bodies, in one encrypted file `chat_archive.ztc`:
// the conversation list, the selections, the groups, the group file transfers and the group
// call rooms, held in memory as one immutable ChatArchiveSnapshot. Every change replaces the
// snapshot at once (readers see it before it reaches the disk) and rewrites the whole file.
// The same envelope, with a passphrase and 180000 iterations, carries exported archives;
// exports hold each conversation's messages, and an import merges them back.
//
// Calls block and may come from any thread. Writes run one at a time in the order of the
// changes, each storing the snapshot its change produced; a call returns when its own write
// has finished, and a failed write fails only its own call.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/chat/chat_archive_snapshot.h"
#include "app/model/chat/chat_conversation.h"
#include "app/provider/chat/store/write_queue.h"
#include "common/util/logger.h"
#include "platform/json/codec.h"
#include "platform/prefs/settings_location.h"

namespace zt::app {

class ChatMessageStore;

class ChatArchiveStore {
 public:
  // Run after a non-empty migration snapshot has been written; removes the legacy keys.
  using MigrationCallback = std::function<void()>;

  static constexpr std::string_view kFileName = "chat_archive.ztc";
  static constexpr std::string_view kFormat = "zentrove-chat-archive";
  static constexpr int kEnvelopeSchemaVersion = 2;
  static constexpr std::string_view kLocalPurpose = "local";
  static constexpr std::string_view kExportPurpose = "export";
  static constexpr std::int64_t kLocalIterations = 1;
  static constexpr std::int64_t kExportIterations = 180000;

  // Beside the executable in portable mode, else in the settings folder.
  static std::filesystem::path resolveArchiveFile(
      bool portable, const platform::prefs::EnvLookup& env = platform::prefs::processEnvironment);

  // Opens the archive: a readable file is the content (nothing written, no callback). A file
  // whose content is damaged or not ours is logged and moved to "<file>.corrupt.<ms>"; then,
  // or without a file, the normalised migration snapshot becomes the content and is written,
  // and the callback runs after that write when the snapshot is not empty. A file that cannot
  // be read at all (an I/O failure) fails the call and is left untouched.
  static std::unique_ptr<ChatArchiveStore> initialize(const MigrationCallback& onMigrated,
                                                      const ChatArchiveSnapshot& migration,
                                                      std::string localSecret, bool portable);
  static std::unique_ptr<ChatArchiveStore> initializeAt(std::filesystem::path archiveFile,
                                                        const MigrationCallback& onMigrated,
                                                        const ChatArchiveSnapshot& migration,
                                                        std::string localSecret);

  ChatArchiveStore(const ChatArchiveStore&) = delete;
  ChatArchiveStore& operator=(const ChatArchiveStore&) = delete;

  const std::filesystem::path& archiveFile() const { return _file; }

  // The current snapshot, always normalised.
  std::shared_ptr<const ChatArchiveSnapshot> snapshot() const;

  // Each conversation is stored without its messages; the selection stays if still listed.
  void setConversations(std::vector<ChatConversation> conversations);
  // Blank ids count as none. The conversation `markReadId` gets unread 0; the selection
  // becomes `selectId`, or none.
  void setConversationSelection(const std::optional<std::string>& selectId,
                                const std::optional<std::string>& markReadId);
  void setConversationState(std::vector<ChatConversation> conversations,
                            const std::optional<std::string>& selectedId);
  void setGroups(std::vector<platform::json::Json> groups);
  // Clears the selected group.
  void setSelectedGroupId();
  void setGroupFileTransfers(std::vector<platform::json::Json> transfers);
  void setGroupCallRooms(std::vector<platform::json::Json> rooms);

  // Writes the current content with every conversation's stored messages, encrypted under
  // the passphrase (used exactly as given), to `path`. A blank passphrase throws
  // InvalidArgumentError("passphrase", "Passphrase must not be empty."). A conversation whose
  // message file cannot be read is exported without messages (and logged). `kept` carries
  // what is stored outside the archive (the groups) into the export.
  void exportToFile(const std::filesystem::path& path, const std::string& passphrase,
                    const ChatMessageStore& messages, ChatArchiveSnapshotChanges kept = {}) const;
  // Reads an exported file and merges it in: its messages into the message store by message
  // id, its conversations, groups, transfers and rooms into the archive by id (the newer
  // entry wins; local entries the file lacks stay). Any failure to read or authenticate the
  // file leaves the archive and the message store as they were.
  void importFromFile(const std::string& passphrase, const std::filesystem::path& path,
                      ChatMessageStore& messages);

  static platform::json::Json encryptSnapshot(std::int64_t iterations, std::string_view purpose,
                                              std::string_view secret,
                                              const ChatArchiveSnapshot& snapshot);
  // Throws ChatStoreFormatError with the archive's fixed messages.
  static ChatArchiveSnapshot decryptSnapshot(const platform::json::Json& envelope,
                                             std::string_view expectedPurpose,
                                             std::string_view secret);

 private:
  using Change = std::function<ChatArchiveSnapshot(const ChatArchiveSnapshot&)>;

  ChatArchiveStore(std::filesystem::path file, std::string secret,
                   std::shared_ptr<const ChatArchiveSnapshot> snapshot);

  static std::optional<ChatArchiveSnapshot> readLocalSnapshot(const std::filesystem::path& file,
                                                              std::string_view secret,
                                                              const common::Logger& log);
  // Replaces the snapshot with the normalised result of `change` and waits for its write.
  void update(const Change& change);

  std::filesystem::path _file;
  std::string _secret;
  common::Logger _log;
  mutable std::mutex _mutex;
  std::shared_ptr<const ChatArchiveSnapshot> _snapshot;
  WriteQueue _writes;
};

}  // namespace zt::app
