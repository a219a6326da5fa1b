#include "app/provider/chat/store/chat_message_store.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "app/provider/chat/store/chat_envelope_crypto.h"
#include "app/provider/chat/store/chat_store_error.h"
#include "app/provider/chat/store/chat_store_file.h"
#include "app/provider/chat/store/chat_text.h"
#include "platform/codec/base64.h"
#include "platform/codec/bytes.h"
#include "platform/codec/gzip.h"
#include "platform/json/mapper.h"
#include "platform/os/heap.h"

namespace zt::app {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace codec = platform::codec;
using json::Json;

namespace {

constexpr std::int64_t kLocalIterations = 1;

constexpr chat_envelope::OpenFailures kOpenFailures{
    .iterationsOutOfRange = "Chat message store iteration count is out of range.",
    .authenticationFailed = "Chat message store authentication failed.",
};
constexpr std::string_view kUnsupportedFormat = "Unsupported chat message store format.";

// The format tag and one zero byte.
platform::Bytes macPrefix() {
  platform::Bytes prefix = platform::bytesOf(ChatMessageStore::kFormat);
  prefix.push_back(0x00);
  return prefix;
}

// The change log's prefix differs from the file's: a record can never pass for a file.
platform::Bytes changesMacPrefix() {
  platform::Bytes prefix = platform::bytesOf(ChatMessageStore::kChangesFormat);
  prefix.push_back(0x00);
  return prefix;
}

constexpr chat_envelope::OpenFailures kChangeOpenFailures{
    .iterationsOutOfRange = "Chat message change iteration count is out of range.",
    .authenticationFailed = "Chat message change authentication failed.",
};

// A write folds the journal in once it is this much larger than the file (and past the
// floor), so the rewrites of a long run of appends cost a bounded share of them. A fold reads
// and rewrites the whole conversation (a session's largest transient memory), so the journal
// may grow well past the file first, though not past the ceiling: every read replays it.
constexpr std::uintmax_t kChangeLogFloorBytes = 64 * 1024;
constexpr std::uintmax_t kChangeLogToFileRatio = 8;
constexpr std::uintmax_t kChangeLogCeilingBytes = 16 * 1024 * 1024;

// Reading or rewriting a conversation of this size frees tens of MiB on a pool thread, whose
// arena would keep them for the life of the process (each thread's arena its own peak).
constexpr std::size_t kTrimAfterFileBytes = 512 * 1024;

void releaseFreedMemory(std::size_t fileBytes) {
  if (fileBytes >= kTrimAfterFileBytes) platform::os::releaseFreedHeap();
}

fs::path changeLogOf(const fs::path& file) {
  fs::path log = file;
  log += std::string(ChatMessageStore::kChangesSuffix);
  return log;
}

std::string baseOf(const Json& envelope) {
  return chat_envelope::textMember(envelope, "mac").value_or("");
}

std::string fileKey(const std::string& sessionId, const std::string& fileId) {
  return sessionId + '\n' + fileId;
}

// A change as a message of the mapper's JSON carrying only the changed members and the ids.
Json encodeChange(const IncomingFileChange& change) {
  ChatMessage carrier{
      .delivery = change.changes.delivery.value_or(ChatMessageDelivery::received),
      .filePath = change.changes.filePath,
      .transferSessionId = change.sessionId,
      .transferFileId = change.fileId,
      .mediaAspectRatio = change.changes.mediaAspectRatio,
  };
  Json entry = ChatMessageMapper::encode(carrier);
  entry["deliveryChanged"] = change.changes.delivery.has_value();
  return entry;
}

// An outgoing session's outcome as a record's member: deliveries by their enum names.
Json encodeOutcome(const OutgoingSessionOutcome& outcome) {
  const auto deliveries = [](const std::map<std::string, ChatMessageDelivery>& byId) {
    Json map = Json::object();
    for (const auto& [id, delivery] : byId) map[id] = json::toJson(delivery);
    return map;
  };
  return Json{{"session", outcome.sessionId},
              {"delivery", json::toJson(outcome.delivery)},
              {"files", deliveries(outcome.files)},
              {"messages", deliveries(outcome.messages)}};
}

OutgoingSessionOutcome decodeOutcome(const Json& entry) {
  const auto deliveries = [&entry](const char* name) {
    std::map<std::string, ChatMessageDelivery> byId;
    if (const auto map = entry.find(name); map != entry.end() && map->is_object()) {
      for (const auto& [id, delivery] : map->items())
        byId.emplace(id, json::fromJson<ChatMessageDelivery>(delivery));
    }
    return byId;
  };
  return OutgoingSessionOutcome{
      .sessionId = entry.at("session").get<std::string>(),
      .delivery = json::fromJson<ChatMessageDelivery>(entry.at("delivery")),
      .files = deliveries("files"),
      .messages = deliveries("messages")};
}

// `first` (already taken from `rest`) again, then the rest of `rest`.
ChatMessageSource firstThenRest(const ChatMessage*& first, const ChatMessageSource& rest) {
  return [&first, &rest]() -> const ChatMessage* {
    return first ? std::exchange(first, nullptr) : rest();
  };
}

}  // namespace

// A conversation's messages as they are read, oldest first, of which only the newest `keep`
// need be kept: a page of the newest messages costs the same whatever the conversation holds.
// Messages are known by their place in the whole list, kept or not.
class MessageWindow {
 public:
  static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

  explicit MessageWindow(std::size_t keep = kAll) : _keep(keep) {}

  void push(ChatMessage message) {
    _messages.push_back(std::move(message));
    // Dropped in batches, so that each message moves at most once.
    if (_keep != kAll && _messages.size() >= 2 * _keep + kBatch) trim();
  }
  // Appends what `later` read after these, keeping as many.
  void pushAll(MessageWindow&& later) {
    if (later._dropped > 0) {
      // What `later` kept are the newest: none of these stays.
      later.trim();
      _dropped = end() + later._dropped;
      _messages = std::move(later._messages);
      return;
    }
    for (ChatMessage& message : later._messages) push(std::move(message));
  }
  // The message at `place`; null once it is dropped.
  ChatMessage* at(std::size_t place) {
    return place >= _dropped && place < end() ? &_messages[place - _dropped] : nullptr;
  }
  std::size_t end() const { return _dropped + _messages.size(); }
  std::size_t keep() const { return _keep; }
  // The first place still kept.
  std::size_t begin() const { return _dropped; }
  bool empty() const { return end() == 0; }
  // True when older messages than those kept exist.
  bool older() {
    trim();
    return _dropped > 0;
  }
  std::vector<ChatMessage> take() && {
    trim();
    return std::move(_messages);
  }

 private:
  static constexpr std::size_t kBatch = 64;

  void trim() {
    if (_keep == kAll || _messages.size() <= _keep) return;
    const std::size_t gone = _messages.size() - _keep;
    _messages.erase(_messages.begin(), _messages.begin() + static_cast<std::ptrdiff_t>(gone));
    _dropped += gone;
  }

  std::size_t _keep;
  std::size_t _dropped = 0;
  std::vector<ChatMessage> _messages;
};

namespace {

// Each message element of a streamed list, decoded into `messages` as it is read.
json::StreamedElements decodingInto(MessageWindow& messages, std::string_view under = {}) {
  return {.take =
              [&messages](Json entry) {
                if (entry.is_object()) messages.push(ChatMessageMapper::decode(entry));
              },
          .under = under};
}

// Replays journal records over a conversation in their order: appended messages join the
// end, changes reach the incoming file messages they name, outcomes the outgoing messages
// still sending. The indexes grow with the list, so a journal of many records costs one pass;
// messages the window has dropped are not indexed.
class JournalReplay {
 public:
  explicit JournalReplay(MessageWindow& messages) : _messages(messages) {}

  void append(MessageWindow&& messages) { _messages.pushAll(std::move(messages)); }

  void change(const IncomingFileChange& change) {
    indexNew();
    const auto [first, last] = _byFile.equal_range(fileKey(change.sessionId, change.fileId));
    for (auto it = first; it != last; ++it) {
      if (ChatMessage* message = _messages.at(it->second))
        *message = message->copyWith(change.changes);
    }
  }

  // True when a message changed.
  bool settle(const OutgoingSessionOutcome& outcome) {
    indexNew();
    bool changed = false;
    const auto deliver = [&changed](ChatMessage* message, ChatMessageDelivery delivery) {
      if (!message || message->delivery != ChatMessageDelivery::sending) return;
      message->delivery = delivery;
      changed = true;
    };
    const auto [first, last] = _sendingBySession.equal_range(outcome.sessionId);
    for (auto it = first; it != last; ++it) {
      if (ChatMessage* message = _messages.at(it->second))
        deliver(message, outcome.deliveryOf(*message));
    }
    _sendingBySession.erase(outcome.sessionId);
    for (const auto& [id, delivery] : outcome.messages) {
      const auto found = _sendingById.find(id);
      if (found == _sendingById.end()) continue;
      deliver(_messages.at(found->second), delivery);
      _sendingById.erase(found);
    }
    return changed;
  }

 private:
  void indexNew() {
    for (_indexed = std::max(_indexed, _messages.begin()); _indexed < _messages.end(); ++_indexed) {
      const ChatMessage& m = *_messages.at(_indexed);
      if (!m.outgoing && m.transferSessionId && m.transferFileId) {
        _byFile.emplace(fileKey(*m.transferSessionId, *m.transferFileId), _indexed);
      } else if (m.outgoing && m.delivery == ChatMessageDelivery::sending) {
        if (m.transferSessionId)
          _sendingBySession.emplace(*m.transferSessionId, _indexed);
        else
          _sendingById.emplace(m.id, _indexed);
      }
    }
  }

  MessageWindow& _messages;
  std::unordered_multimap<std::string, std::size_t> _byFile;
  // Outgoing messages still sending: file messages by their session, the others by id.
  std::unordered_multimap<std::string, std::size_t> _sendingBySession;
  std::unordered_map<std::string, std::size_t> _sendingById;
  std::size_t _indexed = 0;
};

IncomingFileChange decodeChange(const Json& entry) {
  const ChatMessage carrier = ChatMessageMapper::decode(entry);
  const auto changed = entry.find("deliveryChanged");
  const bool deliveryChanged =
      changed != entry.end() && changed->is_boolean() && changed->get<bool>();
  return IncomingFileChange{
      .sessionId = carrier.transferSessionId.value_or(""),
      .fileId = carrier.transferFileId.value_or(""),
      .changes = ChatMessageChanges{
          .delivery = deliveryChanged ? std::optional(carrier.delivery) : std::nullopt,
          .filePath = carrier.filePath,
          .mediaAspectRatio = carrier.mediaAspectRatio,
      }};
}

std::string describe(const fs::path& file, const std::exception_ptr& error) {
  return file.filename().string() + ": " + common::describeException(error);
}

// A leftover temporary goes too: promoted later, it would bring deleted messages back.
void removeFiles(const fs::path& file) {
  chat_store_file::removeIfExists(file);
  chat_store_file::removeIfExists(chat_store_file::tempPathOf(file));
  chat_store_file::removeIfExists(changeLogOf(file));
}

bool matches(const ChatMessage& message, const std::string& query) {
  if (chat_text::toLower(message.content).find(query) != std::string::npos) return true;
  if (message.senderAlias &&
      chat_text::toLower(*message.senderAlias).find(query) != std::string::npos) {
    return true;
  }
  return message.filePath && chat_text::toLower(*message.filePath).find(query) != std::string::npos;
}

}  // namespace

fs::path ChatMessageStore::resolveRootDirectory(bool portable,
                                                const platform::prefs::EnvLookup& env) {
  const fs::path base =
      portable ? platform::prefs::executableFolder() : platform::prefs::userSettingsFolder(env);
  return base / kFolderName;
}

std::unique_ptr<ChatMessageStore> ChatMessageStore::initialize(const LegacyMessages& legacy,
                                                               std::string localSecret,
                                                               bool portable) {
  return initializeAt(resolveRootDirectory(portable), legacy, std::move(localSecret));
}

std::unique_ptr<ChatMessageStore> ChatMessageStore::initializeAt(fs::path rootDirectory,
                                                                 const LegacyMessages& legacy,
                                                                 std::string localSecret) {
  chat_store_file::makePrivateFolders(rootDirectory);
  std::unique_ptr<ChatMessageStore> store(
      new ChatMessageStore(std::move(rootDirectory), std::move(localSecret)));
  for (const auto& [conversationId, messages] : legacy) {
    if (messages.empty()) continue;
    std::lock_guard lock(store->lockFor(conversationId));
    if (!store->loadLocked(conversationId).empty()) continue;
    store->replaceLocked(conversationId, messages);
  }
  return store;
}

ChatMessageStore::ChatMessageStore(fs::path root, std::string secret)
    : _root(std::move(root)), _secret(std::move(secret)), _log("Zentrove.ChatMessageStore") {}

std::mutex& ChatMessageStore::lockFor(const std::string& conversationId) const {
  return _locks[std::hash<std::string>{}(conversationId) % kLockStripes];
}

fs::path ChatMessageStore::fileForConversation(const std::string& conversationId) const {
  return _root /
         (codec::base64UrlEncode(platform::asBytes(conversationId), codec::Base64Padding::omit) +
          std::string(kFileExtension));
}

std::string ChatMessageStore::conversationIdForFile(const fs::path& file) {
  std::string name = file.stem().string();
  if (name.size() % 4 == 2) name += "==";
  if (name.size() % 4 == 3) name += "=";
  std::string id = platform::textOf(codec::base64UrlDecode(name));
  if (!chat_text::isValidUtf8(id)) {
    throw codec::DecodeError("Chat message file name is not UTF-8: " + file.filename().string());
  }
  return id;
}

platform::Bytes ChatMessageStore::sealMessages(const ChatMessageSource& next,
                                               std::string_view secret,
                                               const std::function<void(std::string_view)>& out) {
  // Message by message into the compressor, and the envelope's text out as it is made: neither
  // a tree of the whole list, its text, its ciphertext nor the envelope is ever held whole (a
  // 10,000-file session's list took tens of MiB).
  chat_envelope::EnvelopeSealer envelope(kFormat, secret, kLocalIterations, macPrefix(), out);
  envelope.write("[");
  bool first = true;
  while (const ChatMessage* message = next()) {
    if (!std::exchange(first, false)) envelope.write(",");
    envelope.write(json::toJsonText(ChatMessageMapper::encode(*message)));
  }
  envelope.write("]");
  return envelope.finish();
}

void ChatMessageStore::decryptMessagesEnvelope(const chat_envelope::EnvelopeParts& envelope,
                                               std::string_view secret, MessageWindow& messages) {
  // Message by message out of the text as it is inflated: neither a tree of the whole list nor
  // its text is held (a 10,000-file session's list took tens of MiB to load).
  chat_envelope::openInto(envelope, secret, macPrefix(), kOpenFailures, [&](std::istream& in) {
    if (!json::parseJson(in, {}, decodingInto(messages)).is_array())
      throw json::MappingError("expected a JSON array of messages");
  });
}

std::string ChatMessageStore::baseLocked(const std::string& conversationId) const {
  {
    std::lock_guard lock(_basesMutex);
    if (const auto found = _bases.find(conversationId); found != _bases.end()) {
      return found->second.mac;
    }
  }
  // Not read in this run yet: the envelope alone names it, nothing is decrypted.
  const auto text = chat_store_file::readIfExists(fileForConversation(conversationId));
  if (!text) return {};
  std::string base = baseOf(json::parseJson(*text));
  rememberBase(conversationId, base, false);
  return base;
}

std::string ChatMessageStore::verifiedBaseLocked(const std::string& conversationId) const {
  {
    std::lock_guard lock(_basesMutex);
    if (const auto found = _bases.find(conversationId);
        found != _bases.end() && found->second.verified) {
      return found->second.mac;
    }
  }
  const auto text = chat_store_file::readIfExists(fileForConversation(conversationId));
  if (!text) return {};
  std::string base;
  {
    // The tag alone: an append needs to know the file is ours, not what it holds.
    const chat_envelope::EnvelopeParts envelope =
        chat_envelope::readEnvelope(*text, kFormat, kUnsupportedFormat);
    chat_envelope::authenticate(envelope.sealed, _secret, envelope.iterations, macPrefix(),
                                kOpenFailures);
    base = envelope.macText;
  }
  releaseFreedMemory(text->size());
  rememberBase(conversationId, base);
  return base;
}

void ChatMessageStore::rememberBase(const std::string& conversationId, std::string base,
                                    bool verified) const {
  std::lock_guard lock(_basesMutex);
  if (base.empty()) {
    _bases.erase(conversationId);
  } else {
    _bases.insert_or_assign(conversationId, Base{std::move(base), verified});
  }
}

void ChatMessageStore::forgetIds(const std::string& conversationId) const {
  std::lock_guard lock(_basesMutex);
  _ids.erase(conversationId);
}

void ChatMessageStore::replayJournal(const fs::path& file, const std::string& base,
                                     MessageWindow& messages) const {
  const auto log = chat_store_file::readIfExists(changeLogOf(file));
  if (!log || base.empty()) return;
  JournalReplay replay(messages);
  std::size_t skipped = 0;
  std::string_view rest(*log);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) continue;
    try {
      const chat_envelope::EnvelopeParts envelope = chat_envelope::readEnvelope(
          line, kChangesFormat, "Unsupported chat message change format.");
      // Decoded whole before any is applied: a record counts entirely or not at all. Its
      // appended messages are read as the record is inflated, into a window like the one
      // loading, so that a record of thousands never stands whole as text, tree or messages.
      MessageWindow appended(messages.keep());
      Json record;
      chat_envelope::openInto(envelope, _secret, changesMacPrefix(), kChangeOpenFailures,
                              [&](std::istream& in) {
                                record = json::parseJson(in, {}, decodingInto(appended, "append"));
                              });
      if (!record.is_object() || record.value("base", std::string()) != base) continue;
      std::vector<IncomingFileChange> changes;
      std::optional<OutgoingSessionOutcome> outcome;
      if (const auto entries = record.find("changes");
          entries != record.end() && entries->is_array()) {
        for (const Json& entry : *entries) {
          if (entry.is_object()) changes.push_back(decodeChange(entry));
        }
      }
      if (const auto entry = record.find("settle"); entry != record.end() && entry->is_object()) {
        outcome = decodeOutcome(*entry);
      }
      replay.append(std::move(appended));
      for (const IncomingFileChange& change : changes) replay.change(change);
      if (outcome) replay.settle(*outcome);
    } catch (...) {
      if (isEnvironmentFailure(std::current_exception())) throw;
      ++skipped;  // torn by a crash during its append, or not ours
    }
  }
  if (skipped > 0) {
    _log.warning("Skipped unreadable chat message changes.",
                 file.filename().string() + ": " + std::to_string(skipped) + " record(s)");
  }
}

void ChatMessageStore::appendRecord(const fs::path& file, const std::string& base, Json record) {
  record["base"] = base;
  platform::codec::GzipWriter payload;
  payload.write(json::toJsonText(record));
  appendRecord(file, payload);
}

void ChatMessageStore::appendMessagesRecord(const fs::path& file, const std::string& base,
                                            const ChatMessageSource& next) {
  // Written into the compressor message by message, as a conversation file is.
  platform::codec::GzipWriter payload;
  payload.write("{\"base\":" + json::toJsonText(Json(base)) + ",\"append\":[");
  bool first = true;
  while (const ChatMessage* message = next()) {
    if (!std::exchange(first, false)) payload.write(std::string_view(","));
    payload.write(json::toJsonText(ChatMessageMapper::encode(*message)));
  }
  payload.write(std::string_view("]}"));
  appendRecord(file, payload);
}

void ChatMessageStore::appendRecord(const fs::path& file, platform::codec::GzipWriter& payload) {
  const chat_envelope::Sealed sealed =
      chat_envelope::seal(payload, _secret, kLocalIterations, changesMacPrefix());
  std::string line = chat_envelope::envelopeText(kChangesFormat, kLocalIterations, sealed,
                                                 /*namesCipher=*/false);
  line += '\n';
  chat_store_file::appendDurably(changeLogOf(file), line);
}

bool ChatMessageStore::journalOutgrown(const fs::path& file) const {
  std::error_code ec;
  const std::uintmax_t logBytes = fs::file_size(changeLogOf(file), ec);
  if (ec || logBytes <= kChangeLogFloorBytes) return false;
  const std::uintmax_t fileBytes = fs::file_size(file, ec);
  if (ec) return false;
  return logBytes > std::min(kChangeLogToFileRatio * fileBytes, kChangeLogCeilingBytes);
}

std::vector<ChatMessage> ChatMessageStore::loadLocked(const std::string& conversationId) const {
  MessageWindow messages;
  loadLocked(conversationId, messages);
  return std::move(messages).take();
}

void ChatMessageStore::loadLocked(const std::string& conversationId,
                                  MessageWindow& messages) const {
  const fs::path file = fileForConversation(conversationId);
  // Known good again only once this read has passed: a file damaged since must not take
  // appends.
  rememberBase(conversationId, {});
  if (auto text = chat_store_file::readIfExists(file)) {
    const std::size_t fileBytes = text->size();
    // The file's text and tree are let go before its payload is inflated.
    const chat_envelope::EnvelopeParts envelope =
        chat_envelope::readEnvelope(*text, kFormat, kUnsupportedFormat);
    text.reset();
    decryptMessagesEnvelope(envelope, _secret, messages);
    rememberBase(conversationId, envelope.macText);
    replayJournal(file, envelope.macText, messages);
    releaseFreedMemory(fileBytes);
    return;
  }

  // A crash between writing a first file and renaming it leaves only the temporary.
  const fs::path temp = chat_store_file::tempPathOf(file);
  auto tempText = chat_store_file::readIfExists(temp);
  if (!tempText) return;
  std::string base;
  try {
    const chat_envelope::EnvelopeParts envelope =
        chat_envelope::readEnvelope(*tempText, kFormat, kUnsupportedFormat);
    tempText.reset();
    decryptMessagesEnvelope(envelope, _secret, messages);
    base = envelope.macText;
  } catch (...) {
    if (isEnvironmentFailure(std::current_exception())) throw;
    // Cut short by the crash; the next write replaces it.
    messages = MessageWindow(messages.keep());
    return;
  }
  chat_store_file::promote(temp, file);
  _log.info("Restored a chat message file from its temporary copy.");
  rememberBase(conversationId, base);
  replayJournal(file, base, messages);
}

void ChatMessageStore::replaceLocked(const std::string& conversationId,
                                     const std::vector<ChatMessage>& messages) {
  replaceLocked(conversationId, sourceOf(messages));
}

void ChatMessageStore::replaceLocked(const std::string& conversationId,
                                     const ChatMessageSource& next) {
  const fs::path file = fileForConversation(conversationId);
  rememberBase(conversationId, {});
  forgetIds(conversationId);
  const ChatMessage* first = next();
  if (!first) {
    removeFiles(file);
    return;
  }
  const ChatMessageSource all = firstThenRest(first, next);
  std::size_t written = 0;
  platform::Bytes mac;
  chat_store_file::writeAtomically(file, [&](const platform::os::PieceWriter& write) {
    mac = sealMessages(all, _secret, [&](std::string_view piece) {
      written += piece.size();
      write(piece);
    });
  });
  // The log's records name the file before; a crash before this removal leaves them unused.
  chat_store_file::removeIfExists(changeLogOf(file));
  rememberBase(conversationId, platform::codec::base64Encode(mac));
  releaseFreedMemory(written);
}

std::vector<ChatMessage> ChatMessageStore::loadAllMessages(
    const std::string& conversationId) const {
  std::lock_guard lock(lockFor(conversationId));
  return loadLocked(conversationId);
}

ChatMessagePage ChatMessageStore::loadRecentMessages(const std::string& conversationId) const {
  MessageWindow newest(kRecentPageSize);
  {
    std::lock_guard lock(lockFor(conversationId));
    loadLocked(conversationId, newest);
  }
  if (newest.empty()) return {};
  const bool older = newest.older();
  return ChatMessagePage{std::move(newest).take(), older};
}

ChatMessagePage ChatMessageStore::loadOlderMessages(const std::string& conversationId,
                                                    const std::string& beforeMessageId) const {
  if (beforeMessageId.empty()) return {};
  const std::vector<ChatMessage> all = loadAllMessages(conversationId);
  const auto found = std::find_if(all.begin(), all.end(), [&](const ChatMessage& message) {
    return message.id == beforeMessageId;
  });
  if (found == all.end() || found == all.begin()) return {};
  const std::size_t index = static_cast<std::size_t>(found - all.begin());
  const std::size_t start = index > kOlderPageSize ? index - kOlderPageSize : 0;
  return ChatMessagePage{std::vector<ChatMessage>(all.begin() + start, found), start > 0};
}

std::vector<ChatStoredMessageEntry> ChatMessageStore::loadAllFileMessages() const {
  std::error_code ec;
  if (!fs::is_directory(_root, ec)) return {};

  // Conversation files, and temporaries whose file is missing (they may be promoted).
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(_root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kFileExtension)) {
      files.push_back(entry.path());
    } else if (name.ends_with(std::string(kFileExtension) +
                              std::string(chat_store_file::kTempSuffix))) {
      fs::path target = entry.path();
      target.replace_extension();
      if (!fs::exists(target, ec)) files.push_back(target);
    }
  }
  std::sort(files.begin(), files.end());

  std::vector<ChatStoredMessageEntry> entries;
  for (const fs::path& file : files) {
    try {
      const std::string conversationId = conversationIdForFile(file);
      std::lock_guard lock(lockFor(conversationId));
      for (ChatMessage& message : loadLocked(conversationId)) {
        if (message.kind == ChatMessageKind::file) {
          entries.push_back(ChatStoredMessageEntry{conversationId, std::move(message)});
        }
      }
    } catch (...) {
      // One damaged or foreign file must not hide every other conversation's files.
      _log.warning("Skipping an unreadable chat message file.",
                   describe(file, std::current_exception()));
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ChatStoredMessageEntry& a, const ChatStoredMessageEntry& b) {
                     return a.message.timestamp > b.message.timestamp;
                   });
  return entries;
}

void ChatMessageStore::appendMessages(const std::string& conversationId,
                                      const std::vector<ChatMessage>& messages) {
  appendMessagesFrom(conversationId, sourceOf(messages));
}

void ChatMessageStore::appendMessagesFrom(const std::string& conversationId,
                                          const ChatMessageSource& source) {
  const ChatMessage* pending = source();
  if (!pending) return;
  const ChatMessageSource next = firstThenRest(pending, source);
  std::lock_guard lock(lockFor(conversationId));
  const fs::path file = fileForConversation(conversationId);
  std::string base;
  try {
    base = verifiedBaseLocked(conversationId);
  } catch (...) {
    if (isEnvironmentFailure(std::current_exception())) throw;
    // Not ours: the full read below sets it aside.
  }
  if (base.empty() || journalOutgrown(file)) {
    std::vector<ChatMessage> all = loadOrSetAsideLocked(
        conversationId, "Set an unreadable chat message file aside before appending to it.");
    // The stored ones, then the new ones as they come: a copy would double a large offer's
    // peak.
    std::size_t stored = 0;
    replaceLocked(conversationId, [&all, &stored, &next]() -> const ChatMessage* {
      return stored < all.size() ? &all[stored++] : next();
    });
    return;
  }
  // A copy that an older version left readable to others is tightened, as a rewrite would.
  std::error_code ignored;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ignored);
  bool idsKnown = false;
  {
    std::lock_guard idsLock(_basesMutex);
    idsKnown = _ids.contains(conversationId);
  }
  // The ids join the known ones once their record stands.
  std::vector<std::string> ids;
  appendMessagesRecord(file, base, [&next, &ids, idsKnown]() -> const ChatMessage* {
    const ChatMessage* message = next();
    if (message && idsKnown) ids.push_back(message->id);
    return message;
  });
  std::lock_guard idsLock(_basesMutex);
  if (const auto known = _ids.find(conversationId); known != _ids.end()) {
    for (std::string& id : ids) known->second.insert(std::move(id));
  }
}

std::vector<ChatMessage> ChatMessageStore::loadOrSetAsideLocked(const std::string& conversationId,
                                                                std::string_view why) {
  try {
    return loadLocked(conversationId);
  } catch (...) {
    if (isEnvironmentFailure(std::current_exception())) throw;
    const fs::path file = fileForConversation(conversationId);
    const std::string error = describe(file, std::current_exception());
    chat_store_file::setAside(file, currentEpochMillis());
    _log.warning(std::string(why), error);
    return {};
  }
}

void ChatMessageStore::replaceMessages(const std::string& conversationId,
                                       const std::vector<ChatMessage>& messages) {
  std::lock_guard lock(lockFor(conversationId));
  replaceLocked(conversationId, messages);
}

void ChatMessageStore::updateMessages(const std::string& conversationId, const Transform& transform,
                                      const Test& test) {
  std::lock_guard lock(lockFor(conversationId));
  std::vector<ChatMessage> all = loadLocked(conversationId);
  bool changed = false;
  for (ChatMessage& message : all) {
    if (test(message)) {
      message = transform(message);
      changed = true;
    }
  }
  if (changed) replaceLocked(conversationId, all);
}

void ChatMessageStore::changeIncomingFiles(const std::string& conversationId,
                                           const std::vector<IncomingFileChange>& changes) {
  if (changes.empty()) return;
  const auto record = [&changes] {
    Json list = Json::array();
    for (const IncomingFileChange& change : changes) list.push_back(encodeChange(change));
    Json record = Json::object();
    record["changes"] = std::move(list);
    return record;
  };
  appendOrFold(conversationId, record, [&changes](MessageWindow& all) {
    JournalReplay replay(all);
    for (const IncomingFileChange& change : changes) replay.change(change);
    return true;
  });
}

void ChatMessageStore::settleOutgoingSession(const std::string& conversationId,
                                             const OutgoingSessionOutcome& outcome) {
  const auto record = [&outcome] {
    Json record = Json::object();
    record["settle"] = encodeOutcome(outcome);
    return record;
  };
  appendOrFold(conversationId, record,
               [&outcome](MessageWindow& all) { return JournalReplay(all).settle(outcome); });
}

void ChatMessageStore::appendOrFold(const std::string& conversationId,
                                    const std::function<Json()>& makeRecord,
                                    const std::function<bool(MessageWindow&)>& fold) {
  std::lock_guard lock(lockFor(conversationId));
  const fs::path file = fileForConversation(conversationId);
  const std::string base = baseLocked(conversationId);
  if (base.empty()) return;
  if (journalOutgrown(file)) {
    MessageWindow all;
    loadLocked(conversationId, all);
    if (fold(all)) replaceLocked(conversationId, std::move(all).take());
    return;
  }
  appendRecord(file, base, makeRecord());
}

void ChatMessageStore::removeConversation(const std::string& conversationId) {
  std::lock_guard lock(lockFor(conversationId));
  removeFiles(fileForConversation(conversationId));
  rememberBase(conversationId, {});
  forgetIds(conversationId);
}

void ChatMessageStore::mergeMessages(const std::string& conversationId,
                                     const std::vector<ChatMessage>& messages) {
  if (messages.empty()) return;
  std::lock_guard lock(lockFor(conversationId));
  std::vector<ChatMessage> all = loadOrSetAsideLocked(
      conversationId, "Set an unreadable chat message file aside before importing into it.");
  std::unordered_set<std::string> ids;
  for (const ChatMessage& message : all) ids.insert(message.id);
  const std::size_t before = all.size();
  for (const ChatMessage& message : messages) {
    if (ids.insert(message.id).second) all.push_back(message);
  }
  if (all.size() == before) return;
  std::stable_sort(all.begin(), all.end(), [](const ChatMessage& a, const ChatMessage& b) {
    return a.timestamp < b.timestamp;
  });
  replaceLocked(conversationId, all);
}

std::vector<ChatMessage> ChatMessageStore::searchMessages(const std::string& conversationId,
                                                          const std::string& query) const {
  const std::string needle = chat_text::toLower(chat_text::trim(query));
  if (needle.empty()) return {};
  std::vector<ChatMessage> found;
  for (ChatMessage& message : loadAllMessages(conversationId)) {
    if (!matches(message, needle)) continue;
    found.push_back(std::move(message));
    if (found.size() == kMaxSearchResults) break;
  }
  return found;
}

bool ChatMessageStore::containsMessage(const std::string& conversationId,
                                       const std::string& messageId) const {
  if (messageId.empty()) return false;
  std::lock_guard lock(lockFor(conversationId));
  {
    std::lock_guard idsLock(_basesMutex);
    if (const auto known = _ids.find(conversationId); known != _ids.end()) {
      return known->second.contains(messageId);
    }
  }
  std::unordered_set<std::string> ids;
  for (const ChatMessage& message : loadLocked(conversationId)) ids.insert(message.id);
  const bool found = ids.contains(messageId);
  std::lock_guard idsLock(_basesMutex);
  _ids.insert_or_assign(conversationId, std::move(ids));
  return found;
}

}  // namespace zt::app
