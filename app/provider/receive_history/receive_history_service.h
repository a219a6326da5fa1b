#pragma once
// The receive history: every received file and lone text message, newest first, at most
// kMaxReceiveHistoryEntries, kept in the settings file (zt_receive_history). The receive
// handlers add to it through AddHistoryEntryAction; nothing else changes it. An addition
// changes the history at once; the file follows in coalesced writes (each one rewrites and
// syncs the whole settings file, far slower than a small file arrives): the first after a quiet
// spell at once, later ones at most every kHistoryWriteSpacing.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/settings/receive_history_entry.h"
#include "app/provider/persistence/persistence_provider.h"
#include "platform/state/action.h"
#include "platform/state/container.h"
#include "platform/state/notifier.h"

namespace zt::app {

inline constexpr std::size_t kMaxReceiveHistoryEntries = 30;
// A message's text in the history is cut to this many bytes (ending in "…"): every settings
// write rewrites the history, and the whole text stays in the chat.
inline constexpr std::size_t kMaxHistoryTextBytes = 4096;
// A session of many small files adds an entry for each: written one after another, the
// rewrites of the settings file cost more CPU than receiving the files.
inline constexpr std::chrono::milliseconds kHistoryWriteSpacing{250};

// The stored entries, at most kMaxReceiveHistoryEntries with their texts cut as when added;
// an entry that is not the JSON of a history entry is skipped.
std::vector<ReceiveHistoryEntry> readReceiveHistory(const StoredSettings& settings);
void writeReceiveHistory(StoredSettings& settings, const std::vector<ReceiveHistoryEntry>& entries);

class ReceiveHistoryService : public platform::state::Notifier<std::vector<ReceiveHistoryEntry>> {
 public:
  // Reads the stored history; throws as readReceiveHistory does. Held writes wait on loop.
  ReceiveHistoryService(PersistenceService& persistence, PersistenceWriter writer,
                        asio::any_io_executor loop);
  // Starts a held write.
  ~ReceiveHistoryService() override;

  // Starts a held write now instead of when the spacing has passed.
  void flushWrites();

 private:
  friend class AddHistoryEntryAction;
  struct Writes;
  struct Spacing;
  // Shared by the service and its queued write, which never change it.
  using Entries = std::shared_ptr<const std::vector<ReceiveHistoryEntry>>;

  // Puts entry before the history as the additions before left it, cuts it to its limit,
  // queues its write and returns it; nothing (and no write) while saving to the history is off.
  std::optional<std::vector<ReceiveHistoryEntry>> add(ReceiveHistoryEntry entry);

  PersistenceService& _persistence;
  // The history as last added, so that two overlapping additions never undo each other.
  Entries _latest;
  // Shared with the queued write, which may outlive the service.
  std::shared_ptr<Writes> _writes;
  // The timer of a held write; it lives on the loop, with the service.
  std::unique_ptr<Spacing> _spacing;
};

// Records one received file or message without waiting for the disk. A failed write is logged
// and leaves the history in memory; the next addition writes it again.
class AddHistoryEntryAction : public platform::state::Action<ReceiveHistoryService> {
 public:
  AddHistoryEntryAction(std::string id, std::string fileName, std::int64_t fileSize,
                        common::FileType fileType, bool isMessage, std::optional<std::string> path,
                        bool savedToGallery, std::string senderAlias,
                        platform::json::Timestamp timestamp);

  asio::awaitable<std::vector<ReceiveHistoryEntry>> reduce();

 private:
  ReceiveHistoryEntry _entry;
};

inline const platform::state::NotifierProvider<ReceiveHistoryService> receiveHistoryProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<ReceiveHistoryService>(ref.read(persistenceProvider).get(),
                                                     ref.read(persistenceWriterProvider),
                                                     ref.home().executor());
    }};

}  // namespace zt::app
