/*
 * Opens the settings and chat stores in a fixed order and then serves as a thin front for them.
 * initialize migrates the settings, fills in missing values, checks the identity and only then
 * opens the archive, message and group stores, whose secrets are built from the identity and the
 * show token. Chat data found in an older place is moved on during that opening. Afterwards
 * conversations, file transfers and call rooms go to the archive, messages to the message store
 * and groups to the group store; export and import are where the three meet again.
 */
#include "app/provider/persistence/persistence_service.h"

#include <algorithm>

#include "app/provider/chat/store/chat_local_secret.h"
#include "app/provider/persistence/persistence_logger.h"
#include "app/provider/persistence/store_migration.h"
#include "platform/crypto/security_context.h"
#include "platform/crypto/uuid.h"
#include "platform/json/mapper.h"
#include "platform/prefs/shared_preferences_file.h"

namespace zt::app {
namespace {

namespace prefs = platform::prefs;
namespace crypto = platform::crypto;

constexpr std::string_view kInitialColorMode = "zentrove";
constexpr std::string_view kSystemColorMode = "system";

bool isValidColorMode(const std::string& name, bool dynamicColorsAvailable) {
  // "system" is judged by this flag alone and never looked up in the list, so a stored "system"
  // stops being valid when the platform offers no dynamic colours.
  if (name == kSystemColorMode) return dynamicColorsAvailable;
  return std::find(kColorModeNames.begin(), kColorModeNames.end(), name) != kColorModeNames.end();
}

void initAlias(prefs::Preferences& prefs, const AliasGeneratorTexts& texts,
               const prefs::EnvLookup& env) {
  auto alias = prefs.getString(kAliasKey);
  // An optional: the tests below ask whether the flag was ever stored, not whether it is true. A
  // stored false therefore counts as settled, and a non-blank alias with it is left alone.
  auto customized = prefs.getBool(kAliasCustomizedSetting.key);
  bool blank = !alias || trimmed(*alias).empty();
  // Without a flag, the look of the alias has to decide. One that matches the generator's texts is
  // replaced and flagged false; another one, such as a name typed by the user, is kept and flagged
  // true. Either way the flag exists afterwards, so the guess is not repeated on the next start.
  bool generatedByOldVersion =
      !blank && !customized && looksLikeGeneratedRandomAlias(*alias, texts);
  if (blank || generatedByOldVersion) {
    // On a first start the raw platform model names the device.
    prefs.setString(kAliasKey, generateDefaultAlias(std::string(kPlatformDeviceModel), env));
    prefs.setBool(kAliasCustomizedSetting.key, false);
  } else if (!customized) {
    prefs.setBool(kAliasCustomizedSetting.key, true);
  }
}

// A missing key gives an empty list. One entry that is not an object fails the whole read, which
// ends the start before the archive store has been given the callback that removes the old keys,
// so the old data stays in the settings.
std::vector<platform::json::Json> legacyObjects(const prefs::Preferences& prefs,
                                                std::string_view key) {
  std::vector<platform::json::Json> objects;
  for (const auto& text : prefs.getStringList(key).value_or(std::vector<std::string>{})) {
    auto value = platform::json::parseJson(text);
    if (!value.is_object()) {
      throw std::runtime_error("The stored entry of " + std::string(key) + " is not an object");
    }
    objects.push_back(std::move(value));
  }
  return objects;
}

// Chat data that older versions kept in the settings file.
ChatArchiveSnapshot buildLegacyChatArchiveSnapshot(const prefs::Preferences& prefs) {
  // The keys are used by position: 0 conversations, 1 selected conversation, 2 groups, 3 selected
  // group, 4 file transfers, 5 call rooms. Reordering kLegacyChatKeys would load data into the
  // wrong fields.
  ChatArchiveSnapshot snapshot;
  for (auto& object : legacyObjects(prefs, kLegacyChatKeys[0])) {
    snapshot.conversations.push_back(ChatConversationMapper::decode(object));
  }
  snapshot.selectedConversationId = prefs.getString(kLegacyChatKeys[1]);
  snapshot.groups = legacyObjects(prefs, kLegacyChatKeys[2]);
  snapshot.selectedGroupId = prefs.getString(kLegacyChatKeys[3]);
  snapshot.groupFileTransfers = legacyObjects(prefs, kLegacyChatKeys[4]);
  snapshot.groupCallRooms = legacyObjects(prefs, kLegacyChatKeys[5]);
  return snapshot.normalized();
}

}  // namespace

// _settings is built from *_prefs because the parameter has already been moved from; this needs
// _prefs to stay declared before _settings. The three chat stores are still null here, so the chat
// methods must not be called until openChatStores has run.
PersistenceService::PersistenceService(std::unique_ptr<prefs::Preferences> prefs,
                                       bool firstAppStart, bool portable,
                                       std::filesystem::path settingsFile, prefs::EnvLookup env)
    : _prefs(std::move(prefs)),
      _settings(*_prefs),
      _firstAppStart(firstAppStart),
      _portable(portable),
      _settingsFile(std::move(settingsFile)),
      _env(std::move(env)) {}

std::unique_ptr<PersistenceService> PersistenceService::initialize(PersistenceInitOptions options) {
  auto folder = options.executableFolder ? *options.executableFolder : prefs::executableFolder();
  std::shared_ptr<prefs::SharedPreferencesFile> store =
      prefs::chooseSettingsStore(folder, options.env, persistenceNoticeSink());
  const bool portable = prefs::isPortableStore(*store);
  auto settingsFile = store->file();
  auto preferences = std::make_unique<prefs::Preferences>(store);

  // Runs before the defaults below, so that their checks see the migrated values. The callback is
  // wrapped because calling an empty std::function would throw.
  bool firstStart = applyStoreMigration(*preferences, portable, [&] {
    if (options.enableContextMenu) options.enableContextMenu();
  });

  // Created once and then kept: the chat stores' secrets are built from this token, so a new value
  // would no longer match the files already written.
  if (!preferences->containsKey(kShowTokenKey)) {
    preferences->setString(kShowTokenKey, crypto::generateUuidV4());
  }

  const AliasGeneratorTexts& aliasTexts =
      options.aliasTexts ? *options.aliasTexts : englishAliasGeneratorTexts();
  initAlias(*preferences, aliasTexts, options.env);

  // Kept once stored, for the same reason as the token. The generator runs only when the key is
  // absent, so later starts skip the slow key generation.
  if (!preferences->containsKey(kSecurityContextKey)) {
    auto context = options.generateSecurityContext ? options.generateSecurityContext()
                                                   : crypto::generateSecurityContext();
    preferences->setString(kSecurityContextKey, crypto::toJson(context).dump());
  }

  auto color = preferences->getString(kColorKey);
  // Also replaces a stored name that is no longer valid: "system" with dynamicColorsAvailable
  // false becomes "zentrove".
  if (!color || !isValidColorMode(*color, options.dynamicColorsAvailable)) {
    preferences->setString(kColorKey, kInitialColorMode);
  }

  // Plain new, because the constructor is private and std::make_unique could not call it.
  std::unique_ptr<PersistenceService> service(new PersistenceService(
      std::move(preferences), firstStart, portable, std::move(settingsFile), options.env));
  // The stores' keys come from the identity: opened under a damaged one they could not read
  // their files and would set them aside, before the start fails on the identity anyway (and
  // again on the start after the user has repaired it).
  crypto::checkSecurityContext(service->securityContext());
  service->openChatStores();
  return service;
}

void PersistenceService::openChatStores() {
  // The stores live beside the settings file, in portable mode too.
  const auto folder = _settingsFile.parent_path();
  const auto contextText = _settings.getSecurityContext();
  const auto showToken = _settings.getShowToken();

  // Read before any store is opened, so an unreadable old entry throws while nothing has been
  // changed here.
  auto legacy = buildLegacyChatArchiveSnapshot(*_prefs);
  // Only handed over here; the archive store decides when to call it. It captures this, which
  // stays valid because the service is already on the heap.
  auto clearLegacyKeys = [this] {
    for (auto key : kLegacyChatKeys) _prefs->remove(key);
  };
  _archive =
      ChatArchiveStore::initializeAt(folder / ChatArchiveStore::kFileName, clearLegacyKeys, legacy,
                                     buildChatArchiveLocalSecret(contextText, showToken));

  // Messages that older archives kept inside their conversations move into message files.
  ChatMessageStore::LegacyMessages carried;
  // Conversations without messages are left out, so an archive that has already been emptied gives
  // an empty map and the rewrite at the end is skipped.
  for (const auto& conversation : _archive->snapshot()->conversations) {
    if (!conversation.messages.empty()) carried[conversation.id] = conversation.messages;
  }
  _messages =
      ChatMessageStore::initializeAt(folder / ChatMessageStore::kFolderName, carried,
                                     buildChatMessageStoreLocalSecret(contextText, showToken));
  // The group store shares the archive's secret, while the message store has a secret of its own.
  _groups = GroupStore::initializeAt(folder / GroupStore::kFolderName,
                                     buildChatArchiveLocalSecret(contextText, showToken));
  moveGroupsOutOfArchive();
  // The archive's copies are cleared only after the message store has opened with them. If that
  // opening throws, the messages are still in the archive and the next start collects them again.
  if (!carried.empty()) {
    // Works on a copy of the current list and writes it back in one call, with the other
    // conversation fields unchanged.
    auto conversations = _archive->snapshot()->conversations;
    for (auto& conversation : conversations) {
      conversation.messages.clear();
    }
    _archive->setConversations(std::move(conversations));
  }
}

void PersistenceService::moveGroupsOutOfArchive() {
  const auto snapshot = _archive->snapshot();
  // The usual case once the move is done. A selected group without any groups is not carried over.
  if (snapshot->groups.empty()) return;
  // Stored first: a crash in between leaves them in both places, and the next start skips
  // the ids already moved.
  _groups->adopt(snapshot->groups, snapshot->selectedGroupId);
  _archive->setGroups({});
}

// Returns a copy: changes to it reach the archive only through the setters below.
std::vector<ChatConversation> PersistenceService::getChatConversations() const {
  return _archive->snapshot()->conversations;
}
std::optional<std::string> PersistenceService::getSelectedConversationId() const {
  return _archive->snapshot()->selectedConversationId;
}
void PersistenceService::setChatConversations(std::vector<ChatConversation> conversations) {
  _archive->setConversations(std::move(conversations));
}
void PersistenceService::setConversationSelection(const std::optional<std::string>& selectId,
                                                  const std::optional<std::string>& markReadId) {
  _archive->setConversationSelection(selectId, markReadId);
}
// Takes the list and the selection together, so a caller that changes both needs one archive call
// instead of two.
void PersistenceService::setConversationState(std::vector<ChatConversation> conversations,
                                              const std::optional<std::string>& selectedId) {
  _archive->setConversationState(std::move(conversations), selectedId);
}
std::vector<platform::json::Json> PersistenceService::getGroups() const {
  return _groups->groups();
}
void PersistenceService::visitGroups(const GroupStore::Visitor& visitor) const {
  _groups->visit(visitor);
}
void PersistenceService::setGroups(std::vector<platform::json::Json> groups) {
  _groups->replaceAll(groups);
}
void PersistenceService::putGroup(const platform::json::Json& group) {
  _groups->put(group);
}
void PersistenceService::removeGroup(const std::string& groupId) {
  _groups->remove(groupId);
}
// Comes from the group store; the archive's own selectedGroupId matters only when groups are moved
// out of it.
std::optional<std::string> PersistenceService::getSelectedGroupId() const {
  return _groups->selectedGroupId();
}
// Takes no id because it can only clear the selection.
void PersistenceService::setSelectedGroupId() {
  _groups->clearSelection();
}
// Unlike the groups themselves, their file transfers and call rooms remain in the archive.
std::vector<platform::json::Json> PersistenceService::getGroupFileTransfers() const {
  return _archive->snapshot()->groupFileTransfers;
}
void PersistenceService::setGroupFileTransfers(std::vector<platform::json::Json> transfers) {
  _archive->setGroupFileTransfers(std::move(transfers));
}
std::vector<platform::json::Json> PersistenceService::getGroupCallRooms() const {
  return _archive->snapshot()->groupCallRooms;
}
void PersistenceService::setGroupCallRooms(std::vector<platform::json::Json> rooms) {
  _archive->setGroupCallRooms(std::move(rooms));
}
// The archive no longer holds messages or groups, so both are supplied from their own stores;
// without them the exported file would lack them.
void PersistenceService::exportChatArchive(const std::filesystem::path& path,
                                           const std::string& passphrase) const {
  _archive->exportToFile(
      path, passphrase, *_messages,
      {.groups = _groups->groups(), .selectedGroupId = _groups->selectedGroupId()});
}
// The passphrase comes before the path here, the reverse of exportChatArchive.
void PersistenceService::importChatArchive(const std::string& passphrase,
                                           const std::filesystem::path& path) {
  _archive->importFromFile(passphrase, path, *_messages);
  // The archive merged the file's groups against none (they live in their store): the store
  // merges them against its own.
  const auto snapshot = _archive->snapshot();
  // A file without groups leaves the group store untouched, its selection included.
  if (snapshot->groups.empty()) return;
  // Merged before the archive's list is emptied: if this throws, the groups are still in the
  // archive, where moveGroupsOutOfArchive looks on the next start.
  _groups->merge(snapshot->groups, snapshot->selectedGroupId);
  _archive->setGroups({});
}

ChatMessagePage PersistenceService::loadRecentConversationMessages(
    const std::string& conversationId) const {
  return _messages->loadRecentMessages(conversationId);
}
ChatMessagePage PersistenceService::loadOlderConversationMessages(
    const std::string& conversationId, const std::string& beforeMessageId) const {
  return _messages->loadOlderMessages(conversationId, beforeMessageId);
}
std::vector<ChatMessage> PersistenceService::loadAllConversationMessages(
    const std::string& conversationId) const {
  return _messages->loadAllMessages(conversationId);
}
// Takes no conversation id, unlike the other loading methods.
std::vector<ChatStoredMessageEntry> PersistenceService::loadAllTransferredMessages() const {
  return _messages->loadAllFileMessages();
}
// This and the message methods below change the message store alone. A caller that also needs the
// conversation's entry in the archive changed must do that through the conversation setters.
void PersistenceService::appendConversationMessages(const std::string& conversationId,
                                                    const std::vector<ChatMessage>& messages) {
  _messages->appendMessages(conversationId, messages);
}
void PersistenceService::appendConversationMessagesFrom(const std::string& conversationId,
                                                        const ChatMessageSource& next) {
  _messages->appendMessagesFrom(conversationId, next);
}
void PersistenceService::replaceConversationMessages(const std::string& conversationId,
                                                     const std::vector<ChatMessage>& messages) {
  _messages->replaceMessages(conversationId, messages);
}
void PersistenceService::updateConversationMessages(const std::string& conversationId,
                                                    const ChatMessageStore::Transform& update,
                                                    const ChatMessageStore::Test& test) {
  _messages->updateMessages(conversationId, update, test);
}
void PersistenceService::changeIncomingFileMessages(
    const std::string& conversationId, const std::vector<IncomingFileChange>& changes) {
  _messages->changeIncomingFiles(conversationId, changes);
}
void PersistenceService::settleOutgoingMessages(const std::string& conversationId,
                                                const OutgoingSessionOutcome& outcome) {
  _messages->settleOutgoingSession(conversationId, outcome);
}
// The conversation itself stays in the archive's list until a setter is given a list without it.
void PersistenceService::removeConversationMessages(const std::string& conversationId) {
  _messages->removeConversation(conversationId);
}
std::vector<ChatMessage> PersistenceService::searchConversationMessages(
    const std::string& conversationId, const std::string& query) const {
  return _messages->searchMessages(conversationId, query);
}
bool PersistenceService::conversationContainsMessage(const std::string& conversationId,
                                                     const std::string& messageId) const {
  return _messages->containsMessage(conversationId, messageId);
}

// Parsed anew on each call, so it reflects the stored text and throws when that text is damaged.
// initialize relies on this to stop before the chat stores are opened.
crypto::StoredSecurityContext PersistenceService::securityContext() const {
  // Depth-limited like peer JSON: a deep value would overflow the stack in later steps.
  return crypto::storedSecurityContextFromJson(
      platform::json::parseJson(_settings.getSecurityContext()));
}

std::string PersistenceService::regenerateDefaultAlias(
    const std::optional<std::string>& deviceModel) {
  // An absent argument falls back to the stored model, which may be absent too; the generator then
  // gets an empty optional. On a first start initAlias uses the platform's model name instead.
  auto model = deviceModel ? deviceModel : _settings.getDeviceModel();
  auto alias = generateDefaultAlias(model, _env);
  _settings.setAlias(alias, /*customized=*/false);
  return alias;
}

}  // namespace zt::app
