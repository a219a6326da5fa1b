/*
 * Holds the operations on the saved chat archive: copying with changes, dropping stale selections,
 * and conversion to and from JSON. Conversations are decoded into typed values, whereas groups,
 * file transfers and call rooms stay raw JSON objects of which only a group's id is looked at.
 * Decoding ends with normalized(), so a loaded snapshot never selects a conversation or group it
 * does not contain. Copying and encoding do no such check.
 */
#include "app/model/chat/chat_archive_snapshot.h"

#include <algorithm>
#include <limits>

#include "app/model/chat/chat_json_reader.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace json = platform::json;
using json::Json;

namespace {

constexpr std::string_view kGroupIdKey = "id";

// A record without a text id yields no value, which equals no string, so it cannot match even an
// empty id.
bool holdsGroup(const std::vector<Json>& groups, const std::string& id) {
  return std::any_of(groups.begin(), groups.end(),
                     [&](const Json& group) { return opaqueRecordId(group, kGroupIdKey) == id; });
}

bool holdsConversation(const std::vector<ChatConversation>& conversations, const std::string& id) {
  return std::any_of(conversations.begin(), conversations.end(),
                     [&](const ChatConversation& conversation) { return conversation.id == id; });
}

// Starts from an explicit array so that no items encode as [] and not as null.
Json listOf(const std::vector<Json>& items) {
  Json list = Json::array();
  for (const Json& item : items) list.push_back(item);
  return list;
}

// Entries that are not objects are dropped silently; an absent list gives an empty vector.
std::vector<Json> objectsOf(const chat_json::Reader& reader, std::string_view key) {
  std::vector<Json> objects;
  if (const Json* list = reader.optionalArray(key)) {
    for (const Json& entry : *list) {
      if (entry.is_object()) objects.push_back(entry);
    }
  }
  return objects;
}

}  // namespace

// Reads one text field of a raw record. A record that is not an object, a missing key and a value
// of another type all give nullopt, so callers need no checks of their own.
std::optional<std::string> opaqueRecordId(const Json& record, std::string_view key) {
  if (!record.is_object()) return std::nullopt;
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Clears a selection whose target is not in the snapshot's own lists. With conversations "a" and
// "b", a selected "c" is reset and a selected "b" is kept.
ChatArchiveSnapshot ChatArchiveSnapshot::normalized() const {
  ChatArchiveSnapshot copy = *this;
  if (copy.selectedConversationId && !holdsConversation(conversations, *selectedConversationId)) {
    copy.selectedConversationId.reset();
  }
  if (copy.selectedGroupId && !holdsGroup(groups, *selectedGroupId)) copy.selectedGroupId.reset();
  return copy;
}

// Takes the changes by value so that whole lists can be moved in. The schema version cannot be
// changed here. Replacing a list may leave a selection pointing at a removed entry until
// normalized() is called.
ChatArchiveSnapshot ChatArchiveSnapshot::copyWith(ChatArchiveSnapshotChanges changes) const {
  ChatArchiveSnapshot copy = *this;
  if (changes.conversations) copy.conversations = std::move(*changes.conversations);
  if (changes.selectedConversationId) {
    copy.selectedConversationId = std::move(changes.selectedConversationId);
  }
  // Clearing runs after setting, so the flag wins if a new id is passed as well.
  if (changes.clearSelectedConversationId) copy.selectedConversationId.reset();
  if (changes.groups) copy.groups = std::move(*changes.groups);
  if (changes.selectedGroupId) copy.selectedGroupId = std::move(changes.selectedGroupId);
  if (changes.clearSelectedGroupId) copy.selectedGroupId.reset();
  if (changes.groupFileTransfers) copy.groupFileTransfers = std::move(*changes.groupFileTransfers);
  if (changes.groupCallRooms) copy.groupCallRooms = std::move(*changes.groupCallRooms);
  return copy;
}

// An empty selected id counts as no selection, and the schema version is ignored.
bool ChatArchiveSnapshot::isEmpty() const {
  return conversations.empty() && groups.empty() && groupFileTransfers.empty() &&
         groupCallRooms.empty() && (!selectedConversationId || selectedConversationId->empty()) &&
         (!selectedGroupId || selectedGroupId->empty());
}

Json ChatArchiveSnapshotMapper::encode(const ChatArchiveSnapshot& snapshot) {
  Json object = Json::object();
  object["schemaVersion"] = snapshot.schemaVersion;
  Json conversations = Json::array();
  for (const ChatConversation& conversation : snapshot.conversations) {
    conversations.push_back(ChatConversationMapper::encode(conversation));
  }
  object["conversations"] = std::move(conversations);
  // A missing selection is written as null, so the key is always present.
  object["selectedConversationId"] =
      snapshot.selectedConversationId ? Json(*snapshot.selectedConversationId) : Json(nullptr);
  object["groups"] = listOf(snapshot.groups);
  object["selectedGroupId"] =
      snapshot.selectedGroupId ? Json(*snapshot.selectedGroupId) : Json(nullptr);
  object["groupFileTransfers"] = listOf(snapshot.groupFileTransfers);
  object["groupCallRooms"] = listOf(snapshot.groupCallRooms);
  return object;
}

ChatArchiveSnapshot ChatArchiveSnapshotMapper::decode(const Json& value) {
  const chat_json::Reader reader(value, "ChatArchiveSnapshot");
  ChatArchiveSnapshot snapshot;
  const std::optional<std::int64_t> version = reader.optionalInteger("schemaVersion");
  // Checked at 64 bits before narrowing to int: 2147483648 fails the read and does not wrap to a
  // negative version.
  if (version &&
      (*version < std::numeric_limits<int>::min() || *version > std::numeric_limits<int>::max())) {
    reader.fail("schemaVersion", "number out of range");
  }
  snapshot.schemaVersion =
      version ? static_cast<int>(*version) : ChatArchiveSnapshot::kCurrentSchemaVersion;
  if (const Json* list = reader.optionalArray("conversations")) {
    std::size_t index = 0;
    for (const Json& entry : *list) {
      if (entry.is_object()) {
        // One malformed conversation fails the whole read, unlike an entry that is not an object,
        // which is skipped.
        try {
          snapshot.conversations.push_back(ChatConversationMapper::decode(entry));
        } catch (json::MappingError& error) {
          // Keys are prepended from the inside out, index first and then the list name. The bare
          // throw passes on the same error object with these additions.
          error.prependKey(std::to_string(index));
          error.prependKey("conversations");
          error.setTypeName("ChatArchiveSnapshot");
          throw;
        }
      }
      // Counts skipped entries too, so the reported index is the position in the JSON: in [5,
      // {bad}] the error names 1.
      ++index;
    }
  }
  snapshot.selectedConversationId = reader.optionalText("selectedConversationId");
  snapshot.groups = objectsOf(reader, "groups");
  snapshot.selectedGroupId = reader.optionalText("selectedGroupId");
  snapshot.groupFileTransfers = objectsOf(reader, "groupFileTransfers");
  snapshot.groupCallRooms = objectsOf(reader, "groupCallRooms");
  // Has to wait until both lists and both selections are read, since it compares them.
  return snapshot.normalized();
}

}  // namespace zt::app
