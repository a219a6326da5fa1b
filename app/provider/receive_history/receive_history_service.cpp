#include "app/provider/receive_history/receive_history_service.h"

#include <utility>

#include "app/model/settings/record_texts.h"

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

ReceiveHistoryService::ReceiveHistoryService(PersistenceService& persistence,
                                             PersistenceWriter writer)
    : Notifier(readReceiveHistory(persistence.settings())),
      _persistence(persistence),
      _writer(std::move(writer)),
      _written(state()) {}

asio::awaitable<std::optional<std::vector<ReceiveHistoryEntry>>> ReceiveHistoryService::add(
    ReceiveHistoryEntry entry) {
  auto update = [this, entry]() -> std::optional<std::vector<ReceiveHistoryEntry>> {
    if (!_persistence.settings().isSaveToHistory()) return std::nullopt;
    std::vector<ReceiveHistoryEntry> next;
    next.reserve(kMaxReceiveHistoryEntries);
    next.push_back(bounded(entry));
    for (const ReceiveHistoryEntry& older : _written) {
      if (next.size() == kMaxReceiveHistoryEntries) break;
      next.push_back(older);
    }
    writeReceiveHistory(_persistence.settings(), next);
    _written = next;
    return next;
  };
  auto writing = _writer.run(std::move(update));
  co_return co_await std::move(writing);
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
  ReceiveHistoryEntry entry = _entry;
  auto adding = notifier().add(std::move(entry));
  std::optional<std::vector<ReceiveHistoryEntry>> next = co_await std::move(adding);
  if (!next) co_return state();
  co_return std::move(*next);
}

}  // namespace zt::app
