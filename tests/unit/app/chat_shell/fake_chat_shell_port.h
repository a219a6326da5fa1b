/*
 * Keeps a chat state in memory and lets tests drive the chat shell without a backend. Selecting,
 * clearing, ensuring and paging copy the current state, change the copy and publish it through
 * setChat, which emits snapshotChanged; the callback runs after that. Stored histories sit apart
 * from the published state, so a conversation shows only the part loaded so far. Other requests
 * are just recorded or counted, with answers taken from public fields that the test fills
 * beforehand.
 */
#pragma once
// A chat shell port over an in-memory chat state: the shell's requests change the state the
// way the chat actions do (select, ensure, page back 30 older messages, search) and are
// recorded; sends go to a function the test sets.

#include <QCoreApplication>
#include <algorithm>
#include <deque>
#include <functional>

#include "app/pages/chat/chat_shell_port.h"

namespace zt::app::testing {

class FakeChatShellPort final : public ChatShellPort {
 public:
  // The step for both the first load on selection and each older load.
  static constexpr int kPage = 30;

  const ChatShellSnapshot& snapshot() const override { return _snapshot; }
  const ChatShellTransfers& transfers() const override { return _transfers; }
  // Transfers have their own signal, so changing them does not emit snapshotChanged.
  void setTransfers(ChatShellTransfers transfers) {
    _transfers = std::move(transfers);
    emit transfersChanged();
  }

  // Wraps the state in a new shared pointer to const, so a reader that still holds the previous
  // pointer keeps an unchanged state.
  void setChat(ChatState state) {
    _snapshot.chat = std::make_shared<const ChatState>(std::move(state));
    emit snapshotChanged();
  }
  void setDevices(std::vector<common::Device> devices) {
    _snapshot.lanDevices = std::move(devices);
    emit snapshotChanged();
  }
  void setAliasNow(std::string alias) {
    _snapshot.alias = std::move(alias);
    emit snapshotChanged();
  }
  // Dereferences the snapshot's pointer, so it must not be null when this or a method built on it
  // runs. The reference is tied to the current state; the methods below copy it before they
  // publish a new one.
  const ChatState& chat() const { return *_snapshot.chat; }

  // The stored history of a conversation: its newest page is loaded on selection.
  void storeHistory(const std::string& id, std::vector<ChatMessage> messages) {
    _history[id] = std::move(messages);
  }

  void selectConversation(const std::string& id, ChatShellDone done) override {
    selections.push_back(id);
    ChatState next = chat();
    next.selectedConversationId = id;
    // Messages load only if the id has both a stored history and a conversation in the state;
    // otherwise just the selection and the search query change.
    if (auto it = _history.find(id); it != _history.end() && next.conversations.contains(id)) {
      const auto& all = it->second;
      // Index of the oldest message to show. With 70 stored messages it is 40, so 40 to 69 load
      // and more history remains; with 30 or fewer it is 0 and the flag becomes false.
      const std::size_t from = all.size() > kPage ? all.size() - kPage : 0;
      ChatConversation c = next.conversations.at(id);
      c.messages.assign(all.begin() + long(from), all.end());
      next.conversations.insert_or_assign(id, c);
      next.hasMoreHistoryByConversation.insert_or_assign(id, from > 0);
    }
    // Selecting a conversation drops its search query, even when no history was loaded.
    next.searchQueryByConversation.erase(id);
    setChat(std::move(next));
    if (done) done(std::nullopt);
  }

  void clearSelectedConversation(const std::string& id, ChatShellDone done) override {
    ++selectionClears;
    // The selection is compared when the closure runs, not when the clear is requested. If a clear
    // of "a" is held and "b" is selected meanwhile, the late answer leaves "b" selected and still
    // calls done.
    auto clear = [this, id, done = std::move(done)] {
      if (chat().selectedConversationId == id) {
        ChatState next = chat();
        next.selectedConversationId.reset();
        setChat(std::move(next));
      }
      if (done) done(std::nullopt);
    };
    if (clearsLater) {
      heldClears.push_back(std::move(clear));
    } else {
      clear();
    }
  }
  // The core's answers to held clears arrive now.
  void answerHeldClears() {
    // The list is moved out before the loop, since a callback may request another clear; that one
    // is added to heldClears and waits for the next call instead of changing the list being
    // walked.
    auto held = std::move(heldClears);
    heldClears.clear();
    for (auto& clear : held) clear();
  }

  void ensureConversation(const common::Device& device,
                          std::function<void(std::string)> done) override {
    const std::string id = "fp:" + device.fingerprint;
    // An existing conversation is left as it is, so a changed alias or address of the device does
    // not reach its title or peerIp. The id is recorded and passed to done in both cases.
    if (!chat().conversations.contains(id)) {
      ChatState next = chat();
      next.conversations.insert_or_assign(id,
                                          ChatConversation{.id = id,
                                                           .peerFingerprint = device.fingerprint,
                                                           .title = device.alias,
                                                           .peerIp = device.ip,
                                                           .updatedAt = 1});
      setChat(std::move(next));
    }
    ensured.push_back(id);
    done(id);
  }

  // Needs the id in both the state and the stored history, because at() throws for a missing key.
  void loadOlderMessages(const std::string& id, ChatShellDone done) override {
    ++olderLoads;
    ChatState next = chat();
    ChatConversation c = next.conversations.at(id);
    const auto& all = _history.at(id);
    const std::size_t loaded = c.messages.size();
    // Moves the start back by up to one page, counted from what is already loaded. With 70 stored
    // and 30 loaded it is 70 - 30 - 30 = 10; with 60 loaded only 10 remain, so it is 0 and the
    // flag turns false. The subtraction is unsigned, so the loaded messages must not outnumber the
    // stored ones.
    const std::size_t from = all.size() - loaded > kPage ? all.size() - loaded - kPage : 0;
    c.messages.assign(all.begin() + long(from), all.end());
    next.conversations.insert_or_assign(id, c);
    next.hasMoreHistoryByConversation.insert_or_assign(id, from > 0);
    setChat(std::move(next));
    if (done) done(std::nullopt);
  }

  // Records the id and query only; the chat state stays as it is, so a test that needs results
  // publishes them with setChat.
  void searchMessages(const std::string& id, const std::string& query) override {
    searches.emplace_back(id, query);
  }
  void clearSearch(const std::string& id) override { clearedSearches.push_back(id); }
  void refreshNearbyDevices(const std::string& source, bool thenAvatars) override {
    refreshes.emplace_back(source, thenAvatars);
  }
  void refreshAvatarIfNeeded(const common::Device&, const std::string& source) override {
    avatarRefreshes.push_back(source);
  }
  void startSession(SharedCrossFiles files, common::Device target, ChatShellDone done) override {
    // The files and target are copied into the record before target is moved on to send. The files
    // pointer must not be null.
    sessions.emplace_back(*files, target);
    // A set send takes over done and decides when and with what to answer; without one, the
    // session succeeds at once.
    if (send)
      send(*files, std::move(target), std::move(done));
    else
      done(std::nullopt);
  }
  void pickFiles(std::function<void(std::vector<CrossFile>)> done) override {
    ++filePicks;
    done(pickedFiles);
  }
  void pickFolder(std::function<void(std::vector<CrossFile>)> done) override {
    ++folderPicks;
    done(pickedFolder);
  }
  bool canSendFolder() const override { return true; }
  // Records the alias and reports success but leaves the snapshot alone; setAliasNow is what
  // changes the alias shown.
  void setAlias(const std::string& alias, ChatShellDone done) override {
    aliases.push_back(alias);
    done(std::nullopt);
  }
  void loadTransferredFiles(
      std::function<void(std::optional<std::vector<ChatStoredMessageEntry>>, std::string)> done)
      override {
    ++transferredLoads;
    // A failure is an empty optional with a message, while an empty transferred list still counts
    // as a successful load.
    if (failTransferredLoad)
      done(std::nullopt, "The message file cannot be read.");
    else
      done(transferred, {});
  }
  void cancelTransfer(const std::string& sessionId, bool outgoing) override {
    cancels.emplace_back(sessionId, outgoing);
  }
  void cancelGroupTransfer(const std::string& aggregateId) override {
    groupCancels.push_back(aggregateId);
  }
  void openFolder(const std::string& path, std::optional<std::string> fileName) override {
    // A missing file name is stored as an empty string, so the record does not tell it from an
    // empty name.
    openedFolders.emplace_back(path, fileName.value_or(""));
  }
  void showSnack(const std::string& message) override { snacks.push_back(message); }
  // Held like the core loop's dispatch: the snapshot empties only when the test lets it.
  void clearSendSelection() override { ++sendSelectionClears; }
  // An empty list still publishes a non-null pointer to an empty vector.
  void setSendSelection(std::vector<CrossFile> files) {
    _snapshot.sendSelection = std::make_shared<const std::vector<CrossFile>>(std::move(files));
    emit snapshotChanged();
  }

  std::function<void(std::vector<CrossFile>, common::Device, ChatShellDone)> send;
  std::vector<CrossFile> pickedFiles;
  std::vector<CrossFile> pickedFolder;
  std::vector<ChatStoredMessageEntry> transferred;
  bool failTransferredLoad = false;
  // Like the core, answer a clear of the selection only later (answerHeldClears).
  bool clearsLater = false;
  std::vector<std::function<void()>> heldClears;

  std::vector<std::string> selections, ensured, clearedSearches, avatarRefreshes, aliases, snacks;
  std::vector<std::pair<std::string, std::string>> searches, openedFolders;
  std::vector<std::pair<std::string, bool>> refreshes, cancels;
  std::vector<std::string> groupCancels;
  std::vector<std::pair<std::vector<CrossFile>, common::Device>> sessions;
  int olderLoads = 0, selectionClears = 0, filePicks = 0, folderPicks = 0, transferredLoads = 0,
      sendSelectionClears = 0;

 private:
  ChatShellSnapshot _snapshot;
  ChatShellTransfers _transfers;
  std::map<std::string, std::vector<ChatMessage>> _history;
};

}  // namespace zt::app::testing
