#include "app/model/group_call/group_call_room.h"

#include <array>
#include <utility>

#include "app/model/chat/chat_json_reader.h"

namespace zt::app {

using platform::json::Json;

namespace {

template <typename E, std::size_t N>
struct EnumNames {
  std::array<std::pair<E, std::string_view>, N> entries;
  E fallback;

  std::string_view nameOf(E value) const {
    for (const auto& [v, name] : entries) {
      if (v == value) return name;
    }
    return nameOf(fallback);
  }
  E valueOf(std::string_view name) const {
    for (const auto& [v, n] : entries) {
      if (n == name) return v;
    }
    return fallback;
  }
};

constexpr EnumNames<GroupCallRoomStatus, 6> kRoomStatus{
    {{{GroupCallRoomStatus::inviting, "inviting"},
      {GroupCallRoomStatus::incoming, "incoming"},
      {GroupCallRoomStatus::active, "active"},
      {GroupCallRoomStatus::ending, "ending"},
      {GroupCallRoomStatus::ended, "ended"},
      {GroupCallRoomStatus::failed, "failed"}}},
    GroupCallRoomStatus::inviting};
constexpr EnumNames<GroupCallParticipantRole, 2> kRole{
    {{{GroupCallParticipantRole::coordinator, "coordinator"},
      {GroupCallParticipantRole::member, "member"}}},
    GroupCallParticipantRole::member};
constexpr EnumNames<GroupCallParticipantJoinStatus, 6> kJoinStatus{
    {{{GroupCallParticipantJoinStatus::invited, "invited"},
      {GroupCallParticipantJoinStatus::accepted, "accepted"},
      {GroupCallParticipantJoinStatus::joined, "joined"},
      {GroupCallParticipantJoinStatus::declined, "declined"},
      {GroupCallParticipantJoinStatus::left, "left"},
      {GroupCallParticipantJoinStatus::failed, "failed"}}},
    GroupCallParticipantJoinStatus::invited};
constexpr EnumNames<GroupCallPeerLinkStatus, 7> kLinkStatus{
    {{{GroupCallPeerLinkStatus::idle, "idle"},
      {GroupCallPeerLinkStatus::creating, "creating"},
      {GroupCallPeerLinkStatus::offering, "offering"},
      {GroupCallPeerLinkStatus::answering, "answering"},
      {GroupCallPeerLinkStatus::connected, "connected"},
      {GroupCallPeerLinkStatus::failed, "failed"},
      {GroupCallPeerLinkStatus::closed, "closed"}}},
    GroupCallPeerLinkStatus::idle};

Json orNull(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}
Json orNull(const std::optional<std::int64_t>& value) {
  return value ? Json(*value) : Json();
}

// An enum value is never a read failure: a name that matches nothing, or a value that is not
// text at all, gives the fallback.
template <typename E, std::size_t N>
E enumOf(const chat_json::Reader& reader, std::string_view key, const EnumNames<E, N>& names) {
  const Json* value = reader.find(key);
  if (value == nullptr || !value->is_string()) return names.fallback;
  return names.valueOf(value->get_ref<const std::string&>());
}

template <typename T, typename Read>
std::vector<T> objectsOf(const chat_json::Reader& reader, std::string_view key, Read read) {
  std::vector<T> out;
  if (const Json* list = reader.optionalArray(key)) {
    for (const Json& entry : *list) {
      if (entry.is_object()) out.push_back(read(entry));
    }
  }
  return out;
}

template <typename T>
void take(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

}  // namespace

std::string_view groupCallRoomStatusName(GroupCallRoomStatus s) {
  return kRoomStatus.nameOf(s);
}
std::string_view groupCallParticipantRoleName(GroupCallParticipantRole r) {
  return kRole.nameOf(r);
}
std::string_view groupCallJoinStatusName(GroupCallParticipantJoinStatus s) {
  return kJoinStatus.nameOf(s);
}
std::string_view groupCallPeerLinkStatusName(GroupCallPeerLinkStatus s) {
  return kLinkStatus.nameOf(s);
}
GroupCallRoomStatus groupCallRoomStatusOf(std::string_view n) {
  return kRoomStatus.valueOf(n);
}
GroupCallParticipantRole groupCallParticipantRoleOf(std::string_view n) {
  return kRole.valueOf(n);
}
GroupCallParticipantJoinStatus groupCallJoinStatusOf(std::string_view n) {
  return kJoinStatus.valueOf(n);
}
GroupCallPeerLinkStatus groupCallPeerLinkStatusOf(std::string_view n) {
  return kLinkStatus.valueOf(n);
}

bool isLiveGroupCallStatus(GroupCallRoomStatus status) {
  return status != GroupCallRoomStatus::ended && status != GroupCallRoomStatus::failed;
}

GroupCallParticipantState GroupCallParticipantState::copyWith(const Change& change) const {
  GroupCallParticipantState copy = *this;
  take(copy.joinStatus, change.joinStatus);
  take(copy.audioMuted, change.audioMuted);
  take(copy.screenSharing, change.screenSharing);
  take(copy.joinedAt, change.joinedAt);
  take(copy.lastSeenAt, change.lastSeenAt);
  if (change.failureReason) copy.failureReason = change.failureReason;
  if (change.clearFailureReason) copy.failureReason.reset();
  return copy;
}

GroupCallPeerLinkState GroupCallPeerLinkState::copyWith(const Change& change) const {
  GroupCallPeerLinkState copy = *this;
  take(copy.status, change.status);
  take(copy.hasRemoteAudio, change.hasRemoteAudio);
  take(copy.hasRemoteScreen, change.hasRemoteScreen);
  take(copy.revision, change.revision);
  if (change.errorMessage) copy.errorMessage = change.errorMessage;
  if (change.clearErrorMessage) copy.errorMessage.reset();
  return copy;
}

GroupCallRoomState GroupCallRoomState::copyWith(const Change& change) const {
  GroupCallRoomState copy = *this;
  take(copy.status, change.status);
  if (change.joinedAt) copy.joinedAt = change.joinedAt;
  if (change.endedAt) copy.endedAt = change.endedAt;
  take(copy.revision, change.revision);
  take(copy.participants, change.participants);
  take(copy.peerLinks, change.peerLinks);
  if (change.screenShareOwnerFingerprint) {
    copy.screenShareOwnerFingerprint = change.screenShareOwnerFingerprint;
  }
  if (change.clearScreenShareOwnerFingerprint) copy.screenShareOwnerFingerprint.reset();
  take(copy.localMuted, change.localMuted);
  take(copy.localScreenSharing, change.localScreenSharing);
  take(copy.screenShareQuality, change.screenShareQuality);
  if (change.errorMessage) copy.errorMessage = change.errorMessage;
  return copy;
}

const GroupCallParticipantState* GroupCallRoomState::participantOf(
    std::string_view fingerprint) const {
  for (const GroupCallParticipantState& p : participants) {
    if (p.fingerprint == fingerprint) return &p;
  }
  return nullptr;
}

const GroupCallPeerLinkState* GroupCallRoomState::peerLinkOf(std::string_view fingerprint) const {
  for (const GroupCallPeerLinkState& link : peerLinks) {
    if (link.remoteFingerprint == fingerprint) return &link;
  }
  return nullptr;
}

const GroupCallRoomState* GroupCallRoomMap::find(const std::string& roomId) const {
  for (const GroupCallRoomState& room : _rooms) {
    if (room.roomId == roomId) return &room;
  }
  return nullptr;
}

GroupCallRoomMap GroupCallRoomMap::with(GroupCallRoomState room) const {
  GroupCallRoomMap copy = *this;
  for (GroupCallRoomState& held : copy._rooms) {
    if (held.roomId == room.roomId) {
      held = std::move(room);
      return copy;
    }
  }
  copy._rooms.push_back(std::move(room));
  return copy;
}

Json toJson(const GroupCallParticipantState& p) {
  Json object = Json::object();
  object["fingerprint"] = p.fingerprint;
  object["alias"] = p.alias;
  object["peerIp"] = orNull(p.peerIp);
  object["role"] = groupCallParticipantRoleName(p.role);
  object["joinStatus"] = groupCallJoinStatusName(p.joinStatus);
  object["audioMuted"] = p.audioMuted;
  object["screenSharing"] = p.screenSharing;
  object["joinedAt"] = p.joinedAt;
  object["lastSeenAt"] = p.lastSeenAt;
  object["failureReason"] = orNull(p.failureReason);
  return object;
}

Json toJson(const GroupCallPeerLinkState& link) {
  Json object = Json::object();
  object["remoteFingerprint"] = link.remoteFingerprint;
  object["status"] = groupCallPeerLinkStatusName(link.status);
  object["hasRemoteAudio"] = link.hasRemoteAudio;
  object["hasRemoteScreen"] = link.hasRemoteScreen;
  object["revision"] = link.revision;
  object["errorMessage"] = orNull(link.errorMessage);
  return object;
}

Json toJson(const GroupCallRoomState& room) {
  Json object = Json::object();
  object["roomId"] = room.roomId;
  object["groupId"] = room.groupId;
  object["groupName"] = room.groupName;
  object["coordinatorFingerprint"] = room.coordinatorFingerprint;
  object["status"] = groupCallRoomStatusName(room.status);
  object["createdAt"] = room.createdAt;
  object["joinedAt"] = orNull(room.joinedAt);
  object["endedAt"] = orNull(room.endedAt);
  object["revision"] = room.revision;
  Json participants = Json::array();
  for (const auto& p : room.participants) participants.push_back(toJson(p));
  object["participants"] = std::move(participants);
  Json links = Json::array();
  for (const auto& link : room.peerLinks) links.push_back(toJson(link));
  object["peerLinks"] = std::move(links);
  object["screenShareOwnerFingerprint"] = orNull(room.screenShareOwnerFingerprint);
  object["localMuted"] = room.localMuted;
  object["localScreenSharing"] = room.localScreenSharing;
  object["screenShareQuality"] = screenShareQualityName(room.screenShareQuality);
  object["errorMessage"] = orNull(room.errorMessage);
  return object;
}

GroupCallParticipantState groupCallParticipantFromJson(const Json& json) {
  const chat_json::Reader r(json, "GroupCallParticipantState");
  GroupCallParticipantState p;
  p.fingerprint = r.optionalText("fingerprint").value_or("");
  p.alias = r.optionalText("alias").value_or("");
  p.peerIp = r.optionalText("peerIp");
  p.role = enumOf(r, "role", kRole);
  p.joinStatus = enumOf(r, "joinStatus", kJoinStatus);
  p.audioMuted = r.optionalFlag("audioMuted").value_or(false);
  p.screenSharing = r.optionalFlag("screenSharing").value_or(false);
  p.joinedAt = r.optionalInteger("joinedAt").value_or(0);
  p.lastSeenAt = r.optionalInteger("lastSeenAt").value_or(0);
  p.failureReason = r.optionalText("failureReason");
  return p;
}

GroupCallPeerLinkState groupCallPeerLinkFromJson(const Json& json) {
  const chat_json::Reader r(json, "GroupCallPeerLinkState");
  GroupCallPeerLinkState link;
  link.remoteFingerprint = r.optionalText("remoteFingerprint").value_or("");
  link.status = enumOf(r, "status", kLinkStatus);
  link.hasRemoteAudio = r.optionalFlag("hasRemoteAudio").value_or(false);
  link.hasRemoteScreen = r.optionalFlag("hasRemoteScreen").value_or(false);
  link.revision = r.optionalInteger("revision").value_or(0);
  link.errorMessage = r.optionalText("errorMessage");
  return link;
}

GroupCallRoomState groupCallRoomFromJson(const Json& json) {
  const chat_json::Reader r(json, "GroupCallRoomState");
  GroupCallRoomState room;
  room.roomId = r.optionalText("roomId").value_or("");
  room.groupId = r.optionalText("groupId").value_or("");
  room.groupName = r.optionalText("groupName").value_or("");
  room.coordinatorFingerprint = r.optionalText("coordinatorFingerprint").value_or("");
  room.status = enumOf(r, "status", kRoomStatus);
  room.createdAt = r.optionalInteger("createdAt").value_or(0);
  room.joinedAt = r.optionalInteger("joinedAt");
  room.endedAt = r.optionalInteger("endedAt");
  room.revision = r.optionalInteger("revision").value_or(1);
  room.participants =
      objectsOf<GroupCallParticipantState>(r, "participants", groupCallParticipantFromJson);
  room.peerLinks = objectsOf<GroupCallPeerLinkState>(r, "peerLinks", groupCallPeerLinkFromJson);
  room.screenShareOwnerFingerprint = r.optionalText("screenShareOwnerFingerprint");
  room.localMuted = r.optionalFlag("localMuted").value_or(false);
  room.localScreenSharing = r.optionalFlag("localScreenSharing").value_or(false);
  const Json* quality = r.find("screenShareQuality");
  room.screenShareQuality = quality != nullptr && quality->is_string()
                                ? screenShareQualityFromName(quality->get<std::string>())
                                : kDefaultScreenShareQuality;
  room.errorMessage = r.optionalText("errorMessage");
  return room;
}

}  // namespace zt::app
