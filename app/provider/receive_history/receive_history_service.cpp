#include "app/provider/receive_history/receive_history_service.h"

#include <mutex>
#include <utility>

#include "app/model/settings/record_texts.h"
#include "app/provider/persistence/persistence_logger.h"

namespace zt::app {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The text cut at a character boundary so that it ends in an ellipsis within the cap.
void capText(std::string& text) {
  if (text.size() <= kMaxHistoryTextBytes) return;
  std::size_t end = kMaxHistoryTextBytes - kEllipsis.size();
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += kEllipsis;
}

ReceiveHistoryEntry bounded(ReceiveHistoryEntry entry) {
  capText(entry.fileName);
  capText(entry.senderAlias);
  return entry;
}

}  // namespace

std::vector<ReceiveHistoryEntry> readReceiveHistory(const StoredSettings& settings) {
  std::vector<ReceiveHistoryEntry> entries =
      recordsFromTexts<ReceiveHistoryEntry>(settings.getReceiveHistory(), kReceiveHistoryKey);
  if (entries.size() > kMaxReceiveHistoryEntries) entries.resize(kMaxReceiveHistoryEntries);
  for (ReceiveHistoryEntry& entry : entries) entry = bounded(std::move(entry));
  return entries;
}

void writeReceiveHistory(StoredSettings& settings,
                         const std::vector<ReceiveHistoryEntry>& entries) {
  settings.setReceiveHistory(recordsToTexts(entries));
}

// The latest history not yet written. While a write is queued, later additions only replace
// what it will write, so quick additions cost one write for many.
struct ReceiveHistoryService::Writes {
  Writes(PersistenceService& persistence, PersistenceWriter writer)
      : persistence(persistence), writer(std::move(writer)) {}

  static void write(const std::shared_ptr<Writes>& writes, Entries entries) {
    {
      std::lock_guard lock(writes->mutex);
      writes->pending = std::move(entries);
      if (writes->queued) return;
      writes->queued = true;
    }
    writes->writer.start(
        [self = writes] {
          Entries latest;
          {
            std::lock_guard lock(self->mutex);
            latest = std::move(self->pending);
            self->queued = false;  // additions from now on need a write after this one
          }
          writeReceiveHistory(self->persistence.settings(), *latest);
        },
        [](std::exception_ptr error) {
          persistenceLogger().warning("Failed to write the receive history",
                                      common::describeException(error));
        });
  }

  PersistenceService& persistence;  // lives for the whole process
  PersistenceWriter writer;
  std::mutex mutex;
  Entries pending;
  bool queued = false;
};

ReceiveHistoryService::ReceiveHistoryService(PersistenceService& persistence,
                                             PersistenceWriter writer)
    : Notifier(readReceiveHistory(persistence.settings())),
      _persistence(persistence),
      _latest(std::make_shared<const std::vector<ReceiveHistoryEntry>>(state())),
      _writes(std::make_shared<Writes>(persistence, std::move(writer))) {}

std::optional<std::vector<ReceiveHistoryEntry>> ReceiveHistoryService::add(
    ReceiveHistoryEntry entry) {
  if (!_persistence.settings().get(kSaveToHistorySetting)) return std::nullopt;
  std::vector<ReceiveHistoryEntry> next;
  next.reserve(kMaxReceiveHistoryEntries);
  next.push_back(bounded(std::move(entry)));
  for (const ReceiveHistoryEntry& older : *_latest) {
    if (next.size() == kMaxReceiveHistoryEntries) break;
    next.push_back(older);
  }
  // One list for the additions to come and for the queued write; the state gets its own.
  _latest = std::make_shared<const std::vector<ReceiveHistoryEntry>>(next);
  Writes::write(_writes, _latest);
  return next;
}

AddHistoryEntryAction::AddHistoryEntryAction(std::string id, std::string fileName,
                                             std::int64_t fileSize, common::FileType fileType,
                                             bool isMessage, std::optional<std::string> path,
                                             bool savedToGallery, std::string senderAlias,
                                             platform::json::Timestamp timestamp) {
  _entry.id = std::move(id);
  _entry.fileName = std::move(fileName);
  _entry.fileType = fileType;
  _entry.path = std::move(path);
  _entry.savedToGallery = savedToGallery;
  _entry.isMessage = isMessage;
  _entry.fileSize = fileSize;
  _entry.senderAlias = std::move(senderAlias);
  _entry.timestamp = timestamp;
}

asio::awaitable<std::vector<ReceiveHistoryEntry>> AddHistoryEntryAction::reduce() {
  std::optional<std::vector<ReceiveHistoryEntry>> next = notifier().add(_entry);
  if (!next) co_return state();
  co_return std::move(*next);
}

}  // namespace zt::app
