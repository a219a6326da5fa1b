#pragma once
// The content of the chat archive: everything of the chat except the message bodies. Groups,
// group file transfers and group call rooms are carried as their JSON objects, unchanged and
// in order. Immutable value; its JSON is hand-written (ChatArchiveSnapshotMapper).

#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_conversation.h"
#include "platform/json/codec.h"

namespace zt::app {

// Arguments of ChatArchiveSnapshot::copyWith; absent ones keep the current value. The clear
// flags take precedence over a given id.
struct ChatArchiveSnapshotChanges {
  std::optional<std::vector<ChatConversation>> conversations{};
  std::optional<std::string> selectedConversationId{};
  std::optional<std::vector<platform::json::Json>> groups{};
  std::optional<std::string> selectedGroupId{};
  std::optional<std::vector<platform::json::Json>> groupFileTransfers{};
  std::optional<std::vector<platform::json::Json>> groupCallRooms{};
  bool clearSelectedConversationId = false;
  bool clearSelectedGroupId = false;
};

struct ChatArchiveSnapshot {
  static constexpr int kCurrentSchemaVersion = 2;

  int schemaVersion = kCurrentSchemaVersion;  // a snapshot read from a payload keeps its own
  std::vector<ChatConversation> conversations{};
  std::optional<std::string> selectedConversationId{};
  std::vector<platform::json::Json> groups{};  // Group objects, keyed by "id"
  std::optional<std::string> selectedGroupId{};
  std::vector<platform::json::Json> groupFileTransfers{};  // keyed by "id"
  std::vector<platform::json::Json> groupCallRooms{};      // keyed by "roomId"

  // Selections that name no conversation or group of the snapshot become none.
  ChatArchiveSnapshot normalized() const;
  // schemaVersion always stays.
  ChatArchiveSnapshot copyWith(ChatArchiveSnapshotChanges changes) const;
  // No conversation, group, transfer or room, and no non-empty selection.
  bool isEmpty() const;

  bool operator==(const ChatArchiveSnapshot&) const = default;
};
ZT_JSON_RECORD(ChatArchiveSnapshot, (schemaVersion, conversations, selectedConversationId, groups,
                                     selectedGroupId, groupFileTransfers, groupCallRooms))

// The id text of an opaque record (its member `key`), when it has one.
std::optional<std::string> opaqueRecordId(const platform::json::Json& record, std::string_view key);

struct ChatArchiveSnapshotMapper {
  static platform::json::Json encode(const ChatArchiveSnapshot& snapshot);
  // Missing or null lists read as empty, list elements that are not objects are skipped, a
  // missing "schemaVersion" counts as 2; the result is normalised. Throws MappingError.
  static ChatArchiveSnapshot decode(const platform::json::Json& value);
};

}  // namespace zt::app

template <>
struct zt::platform::json::Codec<zt::app::ChatArchiveSnapshot> {
  static Json write(const zt::app::ChatArchiveSnapshot& snapshot) {
    return zt::app::ChatArchiveSnapshotMapper::encode(snapshot);
  }
  static zt::app::ChatArchiveSnapshot read(const Json& value) {
    return zt::app::ChatArchiveSnapshotMapper::decode(value);
  }
};
