/*
 * Keeps each group as its own sealed file, named by a position and the hash of the group's id,
 * with the selected group's id in a further sealed file. Opening the store builds the index from
 * file names alone; contents are decrypted when groups are visited or merged. Public calls take
 * _mutex and then work through the Locked helpers, which expect it to be held. A group's place in
 * the order is the position in its file name, so rewriting a group keeps its place and moving it
 * means removing it and adding it again.
 */
#include "app/provider/chat/store/group_store.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "app/model/chat/chat_archive_snapshot.h"
#include "app/model/chat/chat_message.h"
#include "app/provider/chat/store/chat_envelope_crypto.h"
#include "app/provider/chat/store/chat_store_error.h"
#include "app/provider/chat/store/chat_store_file.h"
#include "platform/crypto/digest.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace fs = std::filesystem;
namespace json = platform::json;
using json::Json;

namespace {

constexpr std::int64_t kLocalIterations = 1;
// Twelve digits: a million groups a day for two thousand years.
constexpr int kPositionDigits = 12;
// The length of a SHA-256 digest in hexadecimal, as keyOf makes it.
constexpr std::size_t kKeyDigits = 64;
constexpr std::string_view kSelectionFormat = "zentrove-chat-group-selection";
constexpr std::string_view kGroupIdKey = "id";
constexpr std::string_view kRecencyKey = "version";

constexpr chat_envelope::OpenFailures kOpenFailures{
    .iterationsOutOfRange = "Group store iteration count is out of range.",
    .authenticationFailed = "Group store authentication failed.",
};
constexpr std::string_view kUnsupportedFormat = "Unsupported group store format.";

// The zero byte marks where the format ends, so that it cannot run into the bytes that follow it.
platform::Bytes macPrefix(std::string_view format) {
  platform::Bytes prefix = platform::bytesOf(format);
  prefix.push_back(0x00);
  return prefix;
}

// The format goes into both the envelope and the MAC prefix, so a file must be opened with the
// same format it was sealed with; groups and the selection use different ones.
std::string sealedText(const Json& payload, std::string_view format, std::string_view secret) {
  const std::string text = json::toJsonText(payload);
  return chat_envelope::sealEnvelope(platform::asBytes(text), format, secret, kLocalIterations,
                                     macPrefix(format));
}

Json openedPayload(const std::string& text, std::string_view format, std::string_view secret) {
  const platform::Bytes payload = chat_envelope::openEnvelope(
      json::parseJson(text), format, kUnsupportedFormat, secret, macPrefix(format), kOpenFailures);
  return json::parseJson(platform::textOf(payload));
}

// Groups without a usable id all get the same fallback here, and so share one key and one file.
std::string idOf(const Json& group) {
  return opaqueRecordId(group, kGroupIdKey).value_or("");
}

std::optional<std::int64_t> versionOf(const Json& group) {
  const auto found = group.find(kRecencyKey);
  if (found == group.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

// Zero padding makes names sort in position order: position 7 gives "000000000007-", then the key
// and the extension.
std::string fileNameOf(std::int64_t position, const std::string& key) {
  char digits[kPositionDigits + 1];
  std::snprintf(digits, sizeof digits, "%0*lld", kPositionDigits, static_cast<long long>(position));
  return std::string(digits) + "-" + key + std::string(GroupStore::kFileExtension);
}

// "<position>-<key>.ztg", or nothing for any other name.
std::optional<std::pair<std::int64_t, std::string>> parseFileName(const std::string& name) {
  const std::size_t extension = GroupStore::kFileExtension.size();
  if (name.size() != kPositionDigits + 1 + kKeyDigits + extension ||
      !name.ends_with(GroupStore::kFileExtension) || name[kPositionDigits] != '-') {
    return std::nullopt;
  }
  std::int64_t position = 0;
  const char* first = name.data();
  // from_chars stops quietly at the first character it cannot use, so the end pointer must show
  // that all twelve were consumed.
  const auto [end, error] = std::from_chars(first, first + kPositionDigits, position);
  if (error != std::errc{} || end != first + kPositionDigits) return std::nullopt;
  std::string key = name.substr(kPositionDigits + 1, kKeyDigits);
  // Upper-case digits are refused because keyOf writes lower case; such a name could never match a
  // key looked up later.
  if (!std::all_of(key.begin(), key.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  return std::pair{position, std::move(key)};
}

}  // namespace

// Temporaries are collected first and handled after the scan, because directory order is
// unspecified and a temporary's fate depends on whether its group already has a finished file. The
// selection comes last, since it is checked against the completed index.
std::unique_ptr<GroupStore> GroupStore::initializeAt(fs::path folder, std::string localSecret) {
  chat_store_file::makePrivateFolders(folder);
  std::unique_ptr<GroupStore> store(new GroupStore(folder, std::move(localSecret)));
  std::vector<fs::path> temps;
  for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.ends_with(chat_store_file::kTempSuffix)) {
      temps.push_back(item.path());
      continue;
    }
    const auto parsed = parseFileName(name);
    if (!parsed) continue;
    store->_entries[parsed->second] = Entry{.position = parsed->first, .file = item.path()};
    // Stays one above the highest position seen, so a new group lands after the stored ones: with
    // files at 0 and 4 the next gets 5.
    store->_nextPosition = std::max(store->_nextPosition, parsed->first + 1);
  }
  for (const fs::path& temp : temps) {
    // A crash between writing and renaming: a first copy is promoted (and checked when read),
    // a replacement is dropped and the copy before it stays.
    fs::path target = temp;
    // Drops the last extension, the temporary's suffix, which leaves the name of the file it was
    // meant to become.
    target.replace_extension();
    const auto parsed = parseFileName(target.filename().string());
    if (parsed && !store->_entries.contains(parsed->second)) {
      chat_store_file::promote(temp, target);
      store->_entries[parsed->second] = Entry{.position = parsed->first, .file = target};
      store->_nextPosition = std::max(store->_nextPosition, parsed->first + 1);
    } else {
      // A leftover of the selection file ends here as well, since its name does not parse as a
      // group's.
      chat_store_file::removeIfExists(temp);
    }
  }
  const fs::path selection = folder / kSelectionFileName;
  if (const auto text = chat_store_file::readIfExists(selection)) {
    try {
      const Json payload = openedPayload(*text, kSelectionFormat, store->_secret);
      const auto id = opaqueRecordId(payload, "selectedGroupId");
      // A selection naming a group without a file is ignored; this happens when a crash falls
      // between a group's removal and the selection's.
      if (id && store->_entries.contains(keyOf(*id))) store->_selected = id;
    } catch (...) {
      // A failing disk stops the opening, while a damaged selection merely leaves nothing
      // selected.
      if (isEnvironmentFailure(std::current_exception())) throw;
      store->_log.warning("Stored group selection unreadable",
                          common::describeException(std::current_exception()));
    }
  }
  return store;
}

GroupStore::GroupStore(fs::path folder, std::string secret)
    : _folder(std::move(folder)), _secret(std::move(secret)), _log("Zentrove.GroupStore") {}

// Hashing gives any id, whatever its length or characters, a fixed-length name that is valid as
// part of a file name.
std::string GroupStore::keyOf(const std::string& groupId) {
  return platform::crypto::sha256HexLower(platform::asBytes(groupId));
}

std::size_t GroupStore::size() const {
  std::lock_guard lock(_mutex);
  return _entries.size();
}

Json GroupStore::readFile(const fs::path& file) const {
  const auto text = chat_store_file::readIfExists(file);
  if (!text) throw ChatStoreFormatError("Group file is missing");
  Json group = openedPayload(*text, kFormat, _secret);
  if (!group.is_object()) throw json::MappingError("expected a group object");
  return group;
}

// Hands over the groups in position order, reading one file at a time so that the whole store is
// not held in memory. The visitor runs with _mutex held, so a slow one holds up other threads.
void GroupStore::visit(const Visitor& visitor) const {
  std::lock_guard lock(_mutex);
  std::vector<std::pair<std::int64_t, std::string>> order;
  order.reserve(_entries.size());
  // The loop below walks this copy, which gives the order by position and lets entries be erased
  // on the way.
  for (const auto& [key, entry] : _entries) order.emplace_back(entry.position, key);
  std::sort(order.begin(), order.end());
  for (const auto& [position, key] : order) {
    const Entry entry = _entries.at(key);
    Json group;
    try {
      group = readFile(entry.file);
      // The seal does not cover the file name, so a sound file under another group's key is caught
      // by hashing the id inside it.
      if (keyOf(idOf(group)) != key) throw ChatStoreFormatError("Group file names another group");
    } catch (...) {
      // Must come before the set-aside: a passing I/O or memory failure would otherwise move a
      // good file out of the store.
      if (isEnvironmentFailure(std::current_exception())) throw;
      _log.warning("Stored group unreadable; set aside",
                   entry.file.filename().string() + ": " +
                       common::describeException(std::current_exception()));
      chat_store_file::setAside(entry.file, currentEpochMillis());
      _entries.erase(key);
      continue;
    }
    // Called outside the try block, so that an exception from the visitor reaches the caller and
    // is not taken for a damaged file.
    visitor(group);
  }
}

std::vector<Json> GroupStore::groups() const {
  std::vector<Json> out;
  visit([&](const Json& group) { out.push_back(group); });
  return out;
}

std::optional<std::string> GroupStore::selectedGroupId() const {
  std::lock_guard lock(_mutex);
  // visit may drop an unreadable group from the index without touching _selected, so a selection
  // whose group is gone reads as none.
  if (_selected && !_entries.contains(keyOf(*_selected))) return std::nullopt;
  return _selected;
}

void GroupStore::put(const Json& group) {
  std::lock_guard lock(_mutex);
  putLocked(group);
}

void GroupStore::putLocked(const Json& group) {
  const std::string key = keyOf(idOf(group));
  auto found = _entries.find(key);
  if (found == _entries.end()) {
    // Only a key not yet indexed takes a new position; a known group is written over its existing
    // file and keeps its place.
    const std::int64_t position = _nextPosition++;
    found =
        _entries
            .emplace(key, Entry{.position = position, .file = _folder / fileNameOf(position, key)})
            .first;
  }
  chat_store_file::writeAtomically(found->second.file, sealedText(group, kFormat, _secret));
}

void GroupStore::remove(const std::string& groupId) {
  std::lock_guard lock(_mutex);
  removeLocked(keyOf(groupId));
  // The file goes first: if a crash leaves the selection behind, the next opening ignores it.
  if (_selected == groupId) writeSelectionLocked(std::nullopt);
}

void GroupStore::removeLocked(const std::string& key) {
  const auto found = _entries.find(key);
  if (found == _entries.end()) return;
  // A leftover temporary goes too: promoted later, it would bring the group back.
  chat_store_file::removeIfExists(found->second.file);
  chat_store_file::removeIfExists(chat_store_file::tempPathOf(found->second.file));
  _entries.erase(found);
}

void GroupStore::clearSelection() {
  std::lock_guard lock(_mutex);
  writeSelectionLocked(std::nullopt);
}

void GroupStore::writeSelectionLocked(const std::optional<std::string>& groupId) {
  const fs::path file = _folder / kSelectionFileName;
  if (!groupId) {
    chat_store_file::removeIfExists(file);
  } else {
    Json payload = Json::object();
    payload["selectedGroupId"] = *groupId;
    chat_store_file::writeAtomically(file, sealedText(payload, kSelectionFormat, _secret));
  }
  // Set after the file operation, so that a failed write leaves the selection in memory as it was.
  _selected = groupId;
}

// Removes the groups not listed, then gives the listed ones fresh positions in list order. With A
// at 0, B at 1 and the next position 2, the list B, A puts B at 2 and A at 3.
void GroupStore::replaceAll(const std::vector<Json>& groups) {
  std::lock_guard lock(_mutex);
  std::set<std::string> listed;
  for (const Json& group : groups) listed.insert(keyOf(idOf(group)));
  std::vector<std::string> gone;
  for (const auto& [key, entry] : _entries) {
    if (!listed.contains(key)) gone.push_back(key);
  }
  for (const std::string& key : gone) removeLocked(key);
  // Places follow the list: the ones kept are written again after the new ones' places.
  std::set<std::string> placed;
  for (const Json& group : groups) {
    const std::string key = keyOf(idOf(group));
    // Only the first occurrence of an id gives up its old place; a repeat overwrites the content
    // written a moment ago and stays where the first was put.
    if (placed.insert(key).second) removeLocked(key);
    putLocked(group);
  }
  if (_selected && !_entries.contains(keyOf(*_selected))) writeSelectionLocked(std::nullopt);
}

void GroupStore::adopt(const std::vector<Json>& groups,
                       const std::optional<std::string>& selectedGroupId) {
  std::lock_guard lock(_mutex);
  // Taken before anything is written: groups stored earlier are left untouched, while for a new id
  // listed twice the later entry wins.
  std::set<std::string> before;
  for (const auto& [key, entry] : _entries) before.insert(key);
  for (const Json& group : groups) {
    if (!before.contains(keyOf(idOf(group)))) putLocked(group);
  }
  if (!_selected && selectedGroupId && _entries.contains(keyOf(*selectedGroupId))) {
    writeSelectionLocked(selectedGroupId);
  }
}

// Takes each given group unless the stored copy has a strictly higher version: stored 5 against
// given 4 is kept, 5 against 5 is replaced. When either version is missing or not an integer, the
// given group wins. An existing selection is left alone.
void GroupStore::merge(const std::vector<Json>& groups,
                       const std::optional<std::string>& selectedGroupId) {
  std::lock_guard lock(_mutex);
  for (const Json& group : groups) {
    const std::string key = keyOf(idOf(group));
    if (const auto held = readLocked(key)) {
      const auto local = versionOf(*held);
      const auto imported = versionOf(group);
      if (local && imported && *local > *imported) continue;
    }
    putLocked(group);
  }
  if (!_selected && selectedGroupId && _entries.contains(keyOf(*selectedGroupId))) {
    writeSelectionLocked(selectedGroupId);
  }
}

std::optional<Json> GroupStore::readLocked(const std::string& key) const {
  const auto found = _entries.find(key);
  if (found == _entries.end()) return std::nullopt;
  try {
    return readFile(found->second.file);
  } catch (...) {
    // Failures of the machine are passed on, because treating them as an absent group would let
    // the import overwrite a newer copy that merely could not be read.
    if (isEnvironmentFailure(std::current_exception())) throw;
    return std::nullopt;  // replaced by the write that follows
  }
}

}  // namespace zt::app
