#pragma once
// The one object through which the program reads and writes what it keeps on disk. Made once
// per process by `initialize`, which opens the settings file, brings it to the current store
// version and creates the values every later part takes for granted (show token, alias,
// device certificate, colour scheme), imports chat data older versions kept in the settings
// and opens the two encrypted chat stores, which it owns. Everything here blocks (key
// generation, fsync, ciphers): run it off the core loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/chat/chat_archive_snapshot.h"
#include "app/model/chat/chat_message_page.h"
#include "app/model/chat/chat_stored_message_entry.h"
#include "app/provider/chat/store/chat_archive_store.h"
#include "app/provider/chat/store/chat_message_store.h"
#include "app/provider/chat/store/group_store.h"
#include "app/provider/persistence/settings_keys.h"
#include "app/util/default_alias.h"
#include "platform/crypto/stored_security_context.h"
#include "platform/prefs/preferences.h"
#include "platform/prefs/settings_location.h"

namespace zt::app {

struct PersistenceInitOptions {
  // The system supplies accent colours, so the "system" colour scheme is a valid choice.
  bool dynamicColorsAvailable = false;
  // Where the portable settings file would be; defaults to the program's folder.
  std::optional<std::filesystem::path> executableFolder;
  platform::prefs::EnvLookup env = platform::prefs::processEnvironment;
  // Creates the send-to entry when a version 4 store migrates (not in portable mode).
  std::function<void()> enableContextMenu;
  // The alias-generator texts of the current language; English when unset.
  const AliasGeneratorTexts* aliasTexts = nullptr;
  // Makes the device identity; tests pass a cached one (key generation is slow).
  std::function<platform::crypto::StoredSecurityContext()> generateSecurityContext;
};

class PersistenceService {
 public:
  // Throws on anything that must end the start: a settings file in use by another process, a
  // value of the wrong kind, a failing write.
  static std::unique_ptr<PersistenceService> initialize(PersistenceInitOptions options = {});

  bool isFirstAppStart() const { return _firstAppStart; }
  bool isPortableMode() const { return _portable; }
  const std::filesystem::path& settingsFile() const { return _settingsFile; }

  StoredSettings& settings() { return _settings; }
  const StoredSettings& settings() const { return _settings; }
  platform::prefs::Preferences& preferences() { return *_prefs; }

  // The device identity as stored.
  platform::crypto::StoredSecurityContext securityContext() const;

  // A fresh default alias from `deviceModel` (the stored model when absent), stored as not
  // chosen by the user; returns it.
  std::string regenerateDefaultAlias(const std::optional<std::string>& deviceModel);

  // Chat archive: conversations (without messages), selections, groups, transfers, rooms.
  std::vector<ChatConversation> getChatConversations() const;
  std::optional<std::string> getSelectedConversationId() const;
  void setChatConversations(std::vector<ChatConversation> conversations);
  void setConversationSelection(const std::optional<std::string>& selectId,
                                const std::optional<std::string>& markReadId);
  void setConversationState(std::vector<ChatConversation> conversations,
                            const std::optional<std::string>& selectedId);
  // Groups: one file each, so storing one costs the same whatever the others hold.
  std::vector<platform::json::Json> getGroups() const;
  // The stored groups in order, one decrypted at a time.
  void visitGroups(const GroupStore::Visitor& visitor) const;
  void setGroups(std::vector<platform::json::Json> groups);
  void putGroup(const platform::json::Json& group);
  void removeGroup(const std::string& groupId);
  std::optional<std::string> getSelectedGroupId() const;
  void setSelectedGroupId();
  std::vector<platform::json::Json> getGroupFileTransfers() const;
  void setGroupFileTransfers(std::vector<platform::json::Json> transfers);
  std::vector<platform::json::Json> getGroupCallRooms() const;
  void setGroupCallRooms(std::vector<platform::json::Json> rooms);
  void exportChatArchive(const std::filesystem::path& path, const std::string& passphrase) const;
  void importChatArchive(const std::string& passphrase, const std::filesystem::path& path);

  // Chat messages, one encrypted file per conversation.
  ChatMessagePage loadRecentConversationMessages(const std::string& conversationId) const;
  ChatMessagePage loadOlderConversationMessages(const std::string& conversationId,
                                                const std::string& beforeMessageId) const;
  std::vector<ChatMessage> loadAllConversationMessages(const std::string& conversationId) const;
  std::vector<ChatStoredMessageEntry> loadAllTransferredMessages() const;
  void appendConversationMessages(const std::string& conversationId,
                                  const std::vector<ChatMessage>& messages);
  void appendConversationMessagesFrom(const std::string& conversationId,
                                      const ChatMessageSource& next);
  void replaceConversationMessages(const std::string& conversationId,
                                   const std::vector<ChatMessage>& messages);
  void updateConversationMessages(const std::string& conversationId,
                                  const ChatMessageStore::Transform& update,
                                  const ChatMessageStore::Test& test);
  void changeIncomingFileMessages(const std::string& conversationId,
                                  const std::vector<IncomingFileChange>& changes);
  void settleOutgoingMessages(const std::string& conversationId,
                              const OutgoingSessionOutcome& outcome);
  void removeConversationMessages(const std::string& conversationId);
  std::vector<ChatMessage> searchConversationMessages(const std::string& conversationId,
                                                      const std::string& query) const;
  bool conversationContainsMessage(const std::string& conversationId,
                                   const std::string& messageId) const;

 private:
  PersistenceService(std::unique_ptr<platform::prefs::Preferences> prefs, bool firstAppStart,
                     bool portable, std::filesystem::path settingsFile,
                     platform::prefs::EnvLookup env);

  void openChatStores();
  // Groups that the archive still holds (older versions kept them there) move to their store.
  void moveGroupsOutOfArchive();

  std::unique_ptr<platform::prefs::Preferences> _prefs;
  StoredSettings _settings;
  bool _firstAppStart;
  bool _portable;
  std::filesystem::path _settingsFile;
  platform::prefs::EnvLookup _env;
  std::unique_ptr<ChatArchiveStore> _archive;
  std::unique_ptr<ChatMessageStore> _messages;
  std::unique_ptr<GroupStore> _groups;
};

}  // namespace zt::app
