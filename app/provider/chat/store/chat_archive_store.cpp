/*
 * Keeps the chat archive as one immutable snapshot in memory, mirrored to a single encrypted JSON
 * file. The setters go through update(), which swaps in a new snapshot under the mutex and then
 * encrypts and writes it outside. Opening reads the file or its leftover temporary copy, and
 * otherwise starts from a migration snapshot. Export and import use the same envelope under
 * another purpose, with a passphrase in place of the local secret; they also carry the messages,
 * which the local archive leaves to the message store.
 */
#include "app/provider/chat/store/chat_archive_store.h"

#include <algorithm>
#include <unordered_map>

#include "app/provider/chat/store/chat_envelope_crypto.h"
#include "app/provider/chat/store/chat_message_store.h"
#include "app/provider/chat/store/chat_store_error.h"
#include "app/provider/chat/store/chat_store_file.h"
#include "app/provider/chat/store/chat_text.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace fs = std::filesystem;
namespace json = platform::json;
using json::Json;

namespace {

constexpr chat_envelope::OpenFailures kOpenFailures{
    .iterationsOutOfRange = "Chat archive iteration count is out of range.",
    .authenticationFailed = "Chat archive authentication failed.",
};
constexpr std::string_view kUnsupportedFormat = "Unsupported chat archive format.";
constexpr std::string_view kNewerVersion = "Chat archive version is newer than this app supports.";
constexpr std::string_view kPurposeMismatch = "Chat archive purpose mismatch.";
constexpr std::string_view kNewerPayload =
    "Chat archive payload version is newer than this app supports.";
constexpr std::string_view kEmptyPassphrase = "Passphrase must not be empty.";

// Members of the group, transfer and room records that a merge looks at; the rest of a record
// passes through untouched.
constexpr std::string_view kGroupIdKey = "id";
constexpr std::string_view kGroupRecencyKey = "version";
constexpr std::string_view kTransferIdKey = "id";
constexpr std::string_view kRoomIdKey = "roomId";
constexpr std::string_view kRoomRecencyKey = "revision";

// Format tag, purpose and the decimal iteration count, each followed by a zero byte.
platform::Bytes macPrefix(std::string_view purpose, std::int64_t iterations) {
  // Sealing and opening must build the same bytes, which ties the result to its purpose and count.
  // The zero bytes keep the parts apart: without them a purpose "x1" with count 0 and a purpose
  // "x" with count 10 would both end in "x10".
  platform::Bytes prefix;
  for (const std::string& part :
       {std::string(ChatArchiveStore::kFormat), std::string(purpose), std::to_string(iterations)}) {
    prefix.insert(prefix.end(), part.begin(), part.end());
    prefix.push_back(0x00);
  }
  return prefix;
}

// Takes its argument by value, so a caller that still needs the messages passes a copy.
std::vector<ChatConversation> withoutMessages(std::vector<ChatConversation> conversations) {
  for (ChatConversation& conversation : conversations) conversation.messages.clear();
  return conversations;
}

// An empty id counts as no id, so callers have a single "nothing chosen" case to handle.
std::optional<std::string> nonEmpty(const std::optional<std::string>& id) {
  if (!id || id->empty()) return std::nullopt;
  return id;
}

// Trimming serves the check only: a passphrase of blanks is refused, but one with blanks around it
// is used exactly as typed.
void requirePassphrase(const std::string& passphrase) {
  if (chat_text::trim(passphrase).empty()) {
    throw InvalidArgumentError("passphrase", std::string(kEmptyPassphrase));
  }
}

// An empty key, a missing member and a value that is not an integer all give no recency, and
// mergeOpaque then lets the imported record win.
std::optional<std::int64_t> recencyOf(const Json& record, std::string_view key) {
  if (key.empty() || !record.is_object()) return std::nullopt;
  const auto found = record.find(key);
  if (found == record.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

// Local entries keep their places and imported ones the file lacks are appended. For an id
// both hold, the imported entry replaces the local one unless the local one is newer by
// `recencyKey`. Entries without an id are all kept.
std::vector<Json> mergeOpaque(const std::vector<Json>& local, const std::vector<Json>& imported,
                              std::string_view idKey, std::string_view recencyKey) {
  std::vector<Json> merged = local;
  std::unordered_map<std::string, std::size_t> indexById;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    // emplace keeps the first position for an id, so a later local duplicate stays in the list but
    // is never the one replaced.
    if (auto id = opaqueRecordId(merged[i], idKey)) indexById.emplace(*id, i);
  }
  for (const Json& entry : imported) {
    const auto id = opaqueRecordId(entry, idKey);
    const auto found = id ? indexById.find(*id) : indexById.end();
    if (found == indexById.end()) {
      // Registering the appended record makes a second imported one with the same id compete with
      // it instead of being appended again.
      if (id) indexById.emplace(*id, merged.size());
      merged.push_back(entry);
      continue;
    }
    Json& current = merged[found->second];
    const auto localRecency = recencyOf(current, recencyKey);
    const auto importedRecency = recencyOf(entry, recencyKey);
    // Both sides need a recency for the local record to stay: local 5 against imported 4 keeps the
    // local one, while 5 against 5, or a missing value on either side, takes the imported one.
    if (localRecency && importedRecency && *localRecency > *importedRecency) continue;
    current = entry;
  }
  return merged;
}

// Works by id like mergeOpaque, but updatedAt decides and a tie goes to the import: a local entry
// at 200 is replaced by an imported one at 200 and kept against one at 199. Messages are dropped
// from the result because importFromFile has already handed them to the message store.
std::vector<ChatConversation> mergeConversations(const std::vector<ChatConversation>& local,
                                                 const std::vector<ChatConversation>& imported) {
  std::vector<ChatConversation> merged = local;
  std::unordered_map<std::string, std::size_t> indexById;
  for (std::size_t i = 0; i < merged.size(); ++i) indexById.emplace(merged[i].id, i);
  for (const ChatConversation& entry : imported) {
    const auto found = indexById.find(entry.id);
    if (found == indexById.end()) {
      indexById.emplace(entry.id, merged.size());
      merged.push_back(entry);
    } else if (entry.updatedAt >= merged[found->second].updatedAt) {
      merged[found->second] = entry;
    }
  }
  return withoutMessages(std::move(merged));
}

ChatArchiveSnapshot mergeSnapshots(const ChatArchiveSnapshot& local,
                                   const ChatArchiveSnapshot& imported) {
  // Starting from the local snapshot means that a field not merged below keeps its local value.
  ChatArchiveSnapshot merged = local;
  merged.conversations = mergeConversations(local.conversations, imported.conversations);
  // An import never moves the user's current selection; it only fills in one that is unset.
  merged.selectedConversationId =
      local.selectedConversationId ? local.selectedConversationId : imported.selectedConversationId;
  merged.groups = mergeOpaque(local.groups, imported.groups, kGroupIdKey, kGroupRecencyKey);
  merged.selectedGroupId = local.selectedGroupId ? local.selectedGroupId : imported.selectedGroupId;
  // With an empty recency key no transfer can count as newer, so the imported one replaces a local
  // one with the same id.
  merged.groupFileTransfers =
      mergeOpaque(local.groupFileTransfers, imported.groupFileTransfers, kTransferIdKey, {});
  merged.groupCallRooms =
      mergeOpaque(local.groupCallRooms, imported.groupCallRooms, kRoomIdKey, kRoomRecencyKey);
  return merged.normalized();
}

// An array or a bare number is valid JSON too, so it is rejected here before any member is looked
// up.
Json readEnvelope(const std::string& text) {
  Json envelope = json::parseJson(text);
  if (!envelope.is_object()) throw json::MappingError("expected a JSON object");
  return envelope;
}

}  // namespace

// `env` matters only for the user settings folder; a portable archive lies beside the executable.
fs::path ChatArchiveStore::resolveArchiveFile(bool portable,
                                              const platform::prefs::EnvLookup& env) {
  const fs::path base =
      portable ? platform::prefs::executableFolder() : platform::prefs::userSettingsFolder(env);
  return base / kFileName;
}

std::unique_ptr<ChatArchiveStore> ChatArchiveStore::initialize(const MigrationCallback& onMigrated,
                                                               const ChatArchiveSnapshot& migration,
                                                               std::string localSecret,
                                                               bool portable) {
  return initializeAt(resolveArchiveFile(portable), onMigrated, migration, std::move(localSecret));
}

// nullopt means that there is no archive to use. A main file that exists but cannot be opened
// throws instead, and the temporary is then not tried.
std::optional<ChatArchiveSnapshot> ChatArchiveStore::readLocalSnapshot(const fs::path& file,
                                                                       std::string_view secret,
                                                                       const common::Logger& log) {
  if (const auto text = chat_store_file::readIfExists(file)) {
    return decryptSnapshot(readEnvelope(*text), kLocalPurpose, secret);
  }
  // A crash between writing the first archive and renaming it leaves only the temporary.
  const fs::path temp = chat_store_file::tempPathOf(file);
  const auto tempText = chat_store_file::readIfExists(temp);
  if (!tempText) return std::nullopt;
  std::optional<ChatArchiveSnapshot> snapshot;
  try {
    snapshot = decryptSnapshot(readEnvelope(*tempText), kLocalPurpose, secret);
  } catch (...) {
    if (isEnvironmentFailure(std::current_exception())) throw;
    return std::nullopt;  // cut short by the crash; the first write replaces it
  }
  // Renamed only after it has decrypted, so a half-written temporary never becomes the archive.
  chat_store_file::promote(temp, file);
  log.info("Restored the chat archive from its temporary copy.");
  return snapshot;
}

std::unique_ptr<ChatArchiveStore> ChatArchiveStore::initializeAt(
    fs::path archiveFile, const MigrationCallback& onMigrated, const ChatArchiveSnapshot& migration,
    std::string localSecret) {
  const common::Logger log("Zentrove.ChatArchive");
  fs::path folder = archiveFile.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  chat_store_file::makePrivateFolders(folder.empty() ? fs::path(".") : folder);

  try {
    if (auto stored = readLocalSnapshot(archiveFile, localSecret, log)) {
      return std::unique_ptr<ChatArchiveStore>(
          new ChatArchiveStore(std::move(archiveFile), std::move(localSecret),
                               std::make_shared<const ChatArchiveSnapshot>(stored->normalized())));
    }
  } catch (...) {
    // A disk that fails to read must not cost the user the archive: only content that is
    // damaged or not ours is set aside and replaced.
    if (isEnvironmentFailure(std::current_exception())) throw;
    log.warning("Failed to read chat archive. Falling back to migration path.",
                common::describeException(std::current_exception()), common::currentStackTrace());
    std::error_code ec;
    if (fs::exists(archiveFile, ec)) chat_store_file::setAside(archiveFile, currentEpochMillis());
  }

  // Reached when nothing was stored or when the stored archive could not be opened.
  const ChatArchiveSnapshot start = migration.normalized();
  std::unique_ptr<ChatArchiveStore> store(
      new ChatArchiveStore(std::move(archiveFile), std::move(localSecret),
                           std::make_shared<const ChatArchiveSnapshot>(start)));
  // The unchanged snapshot goes through update() just to be written. If that throws, onMigrated is
  // not called, so the caller never hears of a migration that did not reach the disk.
  store->update([](const ChatArchiveSnapshot& current) { return current; });
  if (!start.isEmpty() && onMigrated) onMigrated();
  return store;
}

ChatArchiveStore::ChatArchiveStore(fs::path file, std::string secret,
                                   std::shared_ptr<const ChatArchiveSnapshot> snapshot)
    : _file(std::move(file)),
      _secret(std::move(secret)),
      _log("Zentrove.ChatArchive"),
      _snapshot(std::move(snapshot)) {}

std::shared_ptr<const ChatArchiveSnapshot> ChatArchiveStore::snapshot() const {
  // The lock covers only the copy of the pointer. The snapshot behind it is const, so a reader
  // keeps a consistent view while update() installs the next one.
  std::lock_guard lock(_mutex);
  return _snapshot;
}

// The change runs under the mutex on the latest snapshot, so two concurrent changes build on each
// other. If it throws, nothing has changed. If encrypting or writing throws, the caller gets the
// error but memory keeps the new snapshot, and the next successful update writes it along with its
// own change.
void ChatArchiveStore::update(const Change& change) {
  std::shared_ptr<const ChatArchiveSnapshot> toWrite;
  std::optional<WriteQueue::Turn> turn;
  {
    std::lock_guard lock(_mutex);
    toWrite = std::make_shared<const ChatArchiveSnapshot>(change(*_snapshot).normalized());
    _snapshot = toWrite;
    // Taken under the same lock that installs the snapshot, so the writes follow the order of the
    // changes. Taken later, an older snapshot that was slower to encrypt could land last and
    // overwrite a newer one. The optional lets the turn outlive this block.
    turn.emplace(_writes.take());
  }
  // Encrypted outside the turn; only the file writes are serialised.
  const std::string text =
      json::toJsonText(encryptSnapshot(kLocalIterations, kLocalPurpose, _secret, *toWrite));
  turn->wait();
  chat_store_file::writeAtomically(_file, text);
}

void ChatArchiveStore::setConversations(std::vector<ChatConversation> conversations) {
  // Moving out of the captured argument is sound only because update() runs the change exactly
  // once; the other setters rely on this too.
  update([&](const ChatArchiveSnapshot& current) {
    return current.copyWith({.conversations = withoutMessages(std::move(conversations))});
  });
}

// Selection and read mark share one update and so one file write. No selectId, or an empty one,
// clears the selection; no markReadId leaves the unread counts alone.
void ChatArchiveStore::setConversationSelection(const std::optional<std::string>& selectId,
                                                const std::optional<std::string>& markReadId) {
  const std::optional<std::string> select = nonEmpty(selectId);
  const std::optional<std::string> markRead = nonEmpty(markReadId);
  update([&](const ChatArchiveSnapshot& current) {
    // Works on a copy, since readers may still hold the current snapshot.
    std::vector<ChatConversation> conversations = current.conversations;
    if (markRead) {
      for (ChatConversation& conversation : conversations) {
        if (conversation.id == *markRead && conversation.unread != 0) conversation.unread = 0;
      }
    }
    // In copyWith an unset field means "keep", so clearing the selection needs its own flag.
    return current.copyWith({.conversations = std::move(conversations),
                             .selectedConversationId = select,
                             .clearSelectedConversationId = !select});
  });
}

// Replaces list and selection in one step, so no reader sees the new list with the old selection.
void ChatArchiveStore::setConversationState(std::vector<ChatConversation> conversations,
                                            const std::optional<std::string>& selectedId) {
  const std::optional<std::string> select = nonEmpty(selectedId);
  update([&](const ChatArchiveSnapshot& current) {
    return current.copyWith({.conversations = withoutMessages(std::move(conversations)),
                             .selectedConversationId = select,
                             .clearSelectedConversationId = !select});
  });
}

// The given list replaces the stored one whole, as do the transfers and rooms below; merging
// happens only on import.
void ChatArchiveStore::setGroups(std::vector<Json> groups) {
  update([&](const ChatArchiveSnapshot& current) {
    return current.copyWith({.groups = std::move(groups)});
  });
}

void ChatArchiveStore::setSelectedGroupId() {
  update([](const ChatArchiveSnapshot& current) {
    return current.copyWith({.clearSelectedGroupId = true});
  });
}

void ChatArchiveStore::setGroupFileTransfers(std::vector<Json> transfers) {
  update([&](const ChatArchiveSnapshot& current) {
    return current.copyWith({.groupFileTransfers = std::move(transfers)});
  });
}

void ChatArchiveStore::setGroupCallRooms(std::vector<Json> rooms) {
  update([&](const ChatArchiveSnapshot& current) {
    return current.copyWith({.groupCallRooms = std::move(rooms)});
  });
}

void ChatArchiveStore::exportToFile(const fs::path& path, const std::string& passphrase,
                                    const ChatMessageStore& messages,
                                    ChatArchiveSnapshotChanges kept) const {
  requirePassphrase(passphrase);
  // `kept` overrides fields in the exported copy only; the store's own snapshot stays as it is.
  ChatArchiveSnapshot content = snapshot()->copyWith(std::move(kept)).normalized();
  for (ChatConversation& conversation : content.conversations) {
    // One conversation with damaged messages is exported without them rather than failing the
    // export. An environment failure stops it, and the target path has not been touched by then.
    try {
      conversation.messages = messages.loadAllMessages(conversation.id);
    } catch (...) {
      if (isEnvironmentFailure(std::current_exception())) throw;
      _log.warning("Exporting a conversation without its unreadable messages.",
                   common::describeException(std::current_exception()));
    }
  }
  const Json envelope = encryptSnapshot(kExportIterations, kExportPurpose, passphrase, content);
  chat_store_file::writeAtomically(path, json::toJsonText(envelope));
}

void ChatArchiveStore::importFromFile(const std::string& passphrase, const fs::path& path,
                                      ChatMessageStore& messages) {
  requirePassphrase(passphrase);
  const auto text = chat_store_file::readIfExists(path);
  // A missing file is an error here, while at startup it simply means a fresh archive.
  if (!text) {
    throw fs::filesystem_error("Cannot read the chat archive", path,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  // The whole file is decrypted and decoded before anything is stored, so a wrong passphrase
  // changes nothing.
  const ChatArchiveSnapshot imported =
      decryptSnapshot(readEnvelope(*text), kExportPurpose, passphrase);
  // Messages first, as every chat change does: an archive entry never names history that
  // did not reach the disk.
  for (const ChatConversation& conversation : imported.conversations) {
    messages.mergeMessages(conversation.id, conversation.messages);
  }
  // Merging inside the update uses the snapshot current at that moment, including changes made
  // while the messages were being merged.
  update([&](const ChatArchiveSnapshot& current) { return mergeSnapshots(current, imported); });
}

Json ChatArchiveStore::encryptSnapshot(std::int64_t iterations, std::string_view purpose,
                                       std::string_view secret,
                                       const ChatArchiveSnapshot& snapshot) {
  const std::string payload = json::toJsonText(ChatArchiveSnapshotMapper::encode(snapshot));
  const chat_envelope::Sealed sealed = chat_envelope::seal(
      platform::asBytes(payload), secret, iterations, macPrefix(purpose, iterations));
  Json envelope = Json::object();
  envelope["format"] = kFormat;
  envelope["schemaVersion"] = kEnvelopeSchemaVersion;
  envelope["purpose"] = purpose;
  envelope["cipher"] = chat_envelope::kCipherName;
  envelope["kdf"] = chat_envelope::kKdfName;
  // Stored in the clear because opening needs the count before it can decrypt anything.
  envelope["iterations"] = iterations;
  chat_envelope::writeSealed(envelope, sealed);
  return envelope;
}

ChatArchiveSnapshot ChatArchiveStore::decryptSnapshot(const Json& envelope,
                                                      std::string_view expectedPurpose,
                                                      std::string_view secret) {
  // The readable header is checked before decryption, so a foreign, newer or wrongly purposed file
  // gets its own error instead of an authentication failure. A lower schemaVersion is accepted.
  if (chat_envelope::textMember(envelope, "format") != kFormat) {
    throw ChatStoreFormatError(std::string(kUnsupportedFormat));
  }
  if (chat_envelope::integerMember(envelope, "schemaVersion") > kEnvelopeSchemaVersion) {
    throw ChatStoreFormatError(std::string(kNewerVersion));
  }
  if (chat_envelope::textMember(envelope, "purpose") != expectedPurpose) {
    throw ChatStoreFormatError(std::string(kPurposeMismatch));
  }
  const std::int64_t iterations = chat_envelope::integerMember(envelope, "iterations");
  const chat_envelope::Sealed sealed = chat_envelope::sealedOf(envelope);
  // The prefix is rebuilt from the expected purpose and the count in the file, and must match the
  // one used when sealing.
  const platform::Bytes payload = chat_envelope::open(
      sealed, secret, iterations, macPrefix(expectedPurpose, iterations), kOpenFailures);
  const Json object = json::parseJson(platform::textOf(payload));
  if (!object.is_object()) throw json::MappingError("expected a JSON object as archive payload");
  ChatArchiveSnapshot snapshot = ChatArchiveSnapshotMapper::decode(object);
  // The payload carries a version of its own, separate from the envelope's, which can be read only
  // once the payload is decrypted and decoded.
  if (snapshot.schemaVersion > ChatArchiveSnapshot::kCurrentSchemaVersion) {
    throw ChatStoreFormatError(std::string(kNewerPayload));
  }
  return snapshot;
}

}  // namespace zt::app
