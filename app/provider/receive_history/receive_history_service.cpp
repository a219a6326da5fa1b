#include "app/provider/receive_history/receive_history_service.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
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

  // What the next write carries; true when a queued write will carry it, or when the last write
  // ended less than the spacing ago (the caller holds it).
  bool joinOrHold(Entries entries) {
    std::lock_guard lock(mutex);
    pending = std::move(entries);
    return queued || std::chrono::steady_clock::now() - lastEnd < kHistoryWriteSpacing;
  }

  static void write(const std::shared_ptr<Writes>& writes, Entries entries) {
    {
      std::lock_guard lock(writes->mutex);
      if (entries) writes->pending = std::move(entries);
      if (writes->queued || !writes->pending) return;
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
          if (!latest) return;
          struct Ended {
            Writes& writes;
            ~Ended() {
              std::lock_guard lock(writes.mutex);
              writes.lastEnd = std::chrono::steady_clock::now();
            }
          } ended{*self};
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
  std::chrono::steady_clock::time_point lastEnd{};
};

// A write held until the spacing after the last one has passed.
struct ReceiveHistoryService::Spacing {
  explicit Spacing(asio::any_io_executor loop) : timer(std::move(loop)) {}
  asio::steady_timer timer;
  bool held = false;
  // The timer's handler may run after the service has gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

ReceiveHistoryService::ReceiveHistoryService(PersistenceService& persistence,
                                             PersistenceWriter writer, asio::any_io_executor loop)
    : Notifier(readReceiveHistory(persistence.settings())),
      _persistence(persistence),
      _latest(std::make_shared<const std::vector<ReceiveHistoryEntry>>(state())),
      _writes(std::make_shared<Writes>(persistence, std::move(writer))),
      _spacing(std::make_unique<Spacing>(std::move(loop))) {}

ReceiveHistoryService::~ReceiveHistoryService() {
  *_spacing->alive = false;
  flushWrites();
}

void ReceiveHistoryService::flushWrites() {
  if (!_spacing->held) return;
  _spacing->held = false;
  _spacing->timer.cancel();
  Writes::write(_writes, nullptr);
}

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
  if (_spacing->held) {
    _writes->joinOrHold(_latest);
  } else if (!_writes->joinOrHold(_latest)) {
    Writes::write(_writes, nullptr);
  } else {
    // Held until the spacing has passed (a queued write takes it first if it runs before).
    _spacing->held = true;
    _spacing->timer.expires_after(kHistoryWriteSpacing);
    _spacing->timer.async_wait(
        [this, alive = std::weak_ptr<bool>(_spacing->alive)](const boost::system::error_code& e) {
          const auto living = alive.lock();
          if (e || !living || !*living) return;
          flushWrites();
        });
  }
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
