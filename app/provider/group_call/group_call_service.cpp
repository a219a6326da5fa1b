#include "app/provider/group_call/group_call_service.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "app/model/nearby/device_capability.h"
#include "app/provider/call/call_service.h"
#include "app/provider/chat/chat_group_actions.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/group/group_service.h"
#include "app/provider/group_call/group_audio_mesh.h"
#include "app/provider/group_call/group_call_control_service.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/send/human_error_message.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/util/logger.h"
#include "platform/async/timeout.h"
#include "platform/crypto/uuid.h"
#include "platform/http/http_error.h"
#include "platform/json/mapper.h"
#include "platform/media/video_frame_relay.h"

namespace zt::app {

namespace {

using platform::json::Json;
using JoinStatus = GroupCallParticipantJoinStatus;
using RoomStatus = GroupCallRoomStatus;

constexpr std::int64_t kMaxDurationMs = 2147483648LL;  // 2^31
constexpr std::string_view kEndedByCoordinator = "ended by coordinator";
constexpr std::string_view kDeclined = "declined";

const common::Logger& logger() {
  static const common::Logger log("Zentrove.GroupCallService");
  return log;
}

std::string orNull(const std::optional<std::string>& value) {
  return value ? *value : "null";
}

void logRoomEvent(std::string_view event, const std::optional<std::string>& roomId = {},
                  const std::optional<std::string>& target = {},
                  std::optional<std::int64_t> revision = {}, const std::string& details = {}) {
  std::string line = "[GROUP_CALL][" + std::string(event) + "] room=" + orNull(roomId) +
                     " target=" + orNull(target) +
                     " revision=" + (revision ? std::to_string(*revision) : "null");
  if (!details.empty()) line += " " + details;
  logger().info(line);
}

std::string flag(bool value) {
  return value ? "true" : "false";
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::int64_t clampedSeconds(std::int64_t elapsedMs) {
  return std::clamp<std::int64_t>(elapsedMs, 0, kMaxDurationMs) / 1000;
}

std::map<std::string, common::Device> indexByFingerprint(std::vector<common::Device> devices) {
  std::map<std::string, common::Device> index;
  for (common::Device& device : devices) {
    if (device.fingerprint.empty()) continue;
    index[device.fingerprint] = std::move(device);  // a later device of the same one counts
  }
  return index;
}

std::vector<GroupCallPeerLinkState> closedLinks(std::vector<GroupCallPeerLinkState> links) {
  for (GroupCallPeerLinkState& link : links) link.status = GroupCallPeerLinkStatus::closed;
  return links;
}

GroupCallRoomState withParticipant(
    GroupCallRoomState room, const std::string& fingerprint,
    const std::function<GroupCallParticipantState(GroupCallParticipantState)>& change) {
  for (GroupCallParticipantState& p : room.participants) {
    if (p.fingerprint == fingerprint) {
      p = change(std::move(p));
      break;
    }
  }
  return room;
}

// The coordinator refuses a claim with 409 and its state error's text ("Bad state: ..."): that
// text is what the claimant shows, not the bare status.
[[noreturn]] void throwCoordinatorRefusal(const platform::http::HttpStatusError& e) {
  constexpr std::string_view kPrefix = "Bad state: ";
  if (e.status() == 409) {
    const std::optional<std::string> text = errorAnswerMessage(e.body());
    if (text && text->rfind(kPrefix, 0) == 0 && text->size() > kPrefix.size()) {
      throw GroupCallStateError(text->substr(kPrefix.size()));
    }
  }
  throw e;
}

}  // namespace

std::string GroupCallService::formatDuration(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds / 60 % 60;
  const std::int64_t rest = seconds % 60;
  char out[48];
  if (hours == 0) {
    std::snprintf(out, sizeof out, "%02lld:%02lld", static_cast<long long>(minutes),
                  static_cast<long long>(rest));
  } else {
    std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(rest));
  }
  return out;
}

std::vector<GroupCallRoomState> restoreInterruptedGroupCallRooms(
    std::vector<GroupCallRoomState> rooms, std::int64_t now) {
  for (GroupCallRoomState& room : rooms) {
    if (!room.isLive()) continue;
    room.status = RoomStatus::failed;
    room.endedAt = now;
    room.errorMessage = "interrupted";
    room.screenShareOwnerFingerprint.reset();
    room.localMuted = false;
    room.localScreenSharing = false;
    for (GroupCallPeerLinkState& link : room.peerLinks) {
      link.status = GroupCallPeerLinkStatus::closed;
      link.hasRemoteScreen = false;
    }
    for (GroupCallParticipantState& p : room.participants) p.screenSharing = false;
  }
  return rooms;
}

std::string classifyGroupCallFailureReason(const std::exception_ptr& error,
                                           const std::string& fallback) {
  if (!error) return fallback;
  try {
    std::rethrow_exception(error);
  } catch (const platform::http::HttpStatusError& e) {
    const int status = e.status();
    if (status == 404 || status == 412) return "unsupported";
    if (status == 408) return "timeout";
    if (status == 409 || status == 423) return "busy";
    if (status < 500) return "http-" + std::to_string(status);
    return "server";
  } catch (const platform::http::RequestTimeoutError&) {
    return "timeout";
  } catch (const platform::TimeoutError&) {
    return "timeout";
  } catch (const platform::http::HttpError&) {
    return fallback;
  } catch (const std::exception& e) {
    const std::string text = lower(e.what());
    const auto has = [&text](std::string_view part) {
      return text.find(part) != std::string::npos;
    };
    if (has("screen-share-busy") || has("active screen-share owner")) return "screen-share-busy";
    if (has("offline")) return "offline";
    if (has("unsupported")) return "unsupported";
    if (has("busy")) return "busy";
    if (has("permission")) return "permission-denied";
    if (has("interrupt")) return "interrupted";
    return fallback;
  } catch (...) {
    return fallback;
  }
}

GroupCallService::GroupCallService(GroupCallServiceDeps deps) : _deps(std::move(deps)) {
  Built built = buildPersistedState();
  setState(built.state);
  routeShareFrames();
  scheduleRecovery(std::move(built));
}

GroupCallService::~GroupCallService() {
  *_alive = false;
}

std::string GroupCallService::text(std::string english, std::string chinese) const {
  return _deps.chinese && _deps.chinese() ? std::move(chinese) : std::move(english);
}

std::string GroupCallService::ownFingerprint() const {
  return _deps.ownDevice().fingerprint;
}

// ---- persistence ----

GroupCallService::Built GroupCallService::buildPersistedState() {
  Built built;
  std::vector<GroupCallRoomState> stored;
  for (const Json& json : _deps.loadRooms ? _deps.loadRooms() : std::vector<Json>{}) {
    try {
      stored.push_back(platform::json::fromJson<GroupCallRoomState>(json));
    } catch (const std::exception& e) {
      logger().warning("unreadable stored group call room", std::string(e.what()));
    }
  }
  built.at = _deps.now();
  for (const GroupCallRoomState& room : stored) {
    if (room.isLive()) built.interrupted.push_back(room);
  }
  built.restored = restoreInterruptedGroupCallRooms(stored, built.at);
  for (const GroupCallRoomState& room : built.restored) {
    built.state.roomsById = built.state.roomsById.with(room);
  }
  return built;
}

void GroupCallService::scheduleRecovery(Built built) {
  if (built.interrupted.empty() || !_deps.spawn) return;
  _deps.spawn(recover(this, _alive, std::move(built)));
}

asio::awaitable<void> GroupCallService::recover(GroupCallService* self, std::shared_ptr<bool> alive,
                                                Built built) {
  std::vector<Json> list;
  for (const GroupCallRoomState& room : built.restored)
    list.push_back(platform::json::toJson(room));
  try {
    auto storing = self->_deps.storeRooms(std::move(list));
    co_await std::move(storing);
  } catch (const std::exception& e) {
    // Without the restored list on disk the notes would describe rooms nobody can see.
    logger().warning("restored group call rooms not written", std::string(e.what()));
    co_return;
  }
  for (const GroupCallRoomState& room : built.interrupted) {
    if (!*alive) co_return;
    const std::int64_t start = room.joinedAt.value_or(room.createdAt);
    std::string line = self->text("Group call interrupted · ", "群通话已中断 · ") +
                       formatDuration(clampedSeconds(built.at - start));
    auto adding = self->systemMessage(room, static_cast<int>(room.participants.size()),
                                      std::move(line), false, true);
    co_await std::move(adding);
  }
}

void GroupCallService::persistRooms(const GroupCallState& state) {
  std::vector<GroupCallRoomState> rooms = state.roomsById.rooms();
  std::stable_sort(rooms.begin(), rooms.end(),
                   [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
  if (rooms.size() > kStoredGroupCallRooms) rooms.resize(kStoredGroupCallRooms);
  std::vector<Json> list;
  list.reserve(rooms.size());
  for (const GroupCallRoomState& room : rooms) list.push_back(platform::json::toJson(room));
  _pendingRooms = std::move(list);
  if (_writing || !_deps.spawn || !_deps.storeRooms) return;
  _writing = true;
  _deps.spawn(writeLoop(this, _alive));
}

asio::awaitable<void> GroupCallService::writeLoop(GroupCallService* self,
                                                  std::shared_ptr<bool> alive) {
  while (*alive && self->_pendingRooms) {
    std::vector<Json> list = std::move(*self->_pendingRooms);
    self->_pendingRooms.reset();
    try {
      auto storing = self->_deps.storeRooms(std::move(list));
      co_await std::move(storing);
    } catch (const std::exception& e) {
      logger().warning("group call rooms not written", std::string(e.what()));
    }
  }
  if (*alive) self->_writing = false;
}

void GroupCallService::applyState(GroupCallState next) {
  persistRooms(next);
  setState(std::move(next));
  routeShareFrames();
}

void GroupCallService::routeShareFrames() {
  if (_shareFrames.empty()) return;
  const std::string self = ownFingerprint();
  for (const auto& [roomId, frames] : _shareFrames) {
    const GroupCallRoomState* room = state().roomsById.find(roomId);
    std::optional<std::string> owner;
    if (room != nullptr && room->isLive() && room->screenShareOwnerFingerprint &&
        *room->screenShareOwnerFingerprint != self) {
      owner = room->screenShareOwnerFingerprint;
    }
    frames->setSource(std::move(owner));
  }
}

std::shared_ptr<platform::media::VideoFrameRelay> GroupCallService::remoteShareFrames(
    const std::string& roomId) {
  std::shared_ptr<platform::media::VideoFrameRelay>& frames = _shareFrames[roomId];
  if (!frames) {
    frames = std::make_shared<platform::media::VideoFrameRelay>();
    routeShareFrames();
  }
  return frames;
}

bool GroupCallService::hasRemoteScreenShare(const std::string& roomId) const {
  const GroupCallRoomState* room = state().roomsById.find(roomId);
  if (room == nullptr || !room->screenShareOwnerFingerprint ||
      *room->screenShareOwnerFingerprint == ownFingerprint()) {
    return false;
  }
  const GroupCallPeerLinkState* link = room->peerLinkOf(*room->screenShareOwnerFingerprint);
  return link != nullptr && link->hasRemoteScreen;
}

asio::awaitable<void> GroupCallService::setScreenShareQuality(std::string roomId,
                                                              ScreenShareQuality quality) {
  const GroupCallRoomState* held = state().roomsById.find(roomId);
  if (held == nullptr) co_return;
  logger().info("[GROUP][SCREEN] quality room=" + roomId +
                " quality=" + screenShareQualityText(quality));
  updateRoom(roomId, [quality](GroupCallRoomState room) {
    room.screenShareQuality = quality;
    return room;
  });
  if (!_media) co_return;
  auto restarting = _media->restartScreenShare(roomId);
  co_await std::move(restarting);
}

asio::awaitable<void> GroupCallService::reloadFromPersistence() {
  if (_media) {
    std::vector<std::string> ids;
    for (const GroupCallRoomState& room : state().roomsById.rooms()) {
      if (_media->hasRuntime(room.roomId)) ids.push_back(room.roomId);
    }
    for (const std::string& id : ids) {
      auto disposing = _media->disposeRoom(id);
      co_await std::move(disposing);
    }
  }
  _acceptingRooms.clear();
  _settledRooms.clear();
  _summarized.clear();
  Built built = buildPersistedState();
  setState(built.state);
  routeShareFrames();
  scheduleRecovery(std::move(built));
}

// ---- state helpers ----

GroupCallState GroupCallService::withRoom(GroupCallState next,
                                          const GroupCallRoomState& room) const {
  const bool active = next.activeRoomId && *next.activeRoomId == room.roomId;
  if (!room.isLive() && active) {
    next.activeRoomId.reset();
  } else if (room.isLive() && next.activeRoom() == nullptr) {
    next.activeRoomId = room.roomId;
  }
  next.roomsById = next.roomsById.with(room);
  return next;
}

GroupCallRoomState GroupCallService::updateRoom(
    const std::string& roomId,
    const std::function<GroupCallRoomState(GroupCallRoomState)>& change) {
  const GroupCallRoomState* held = state().roomsById.find(roomId);
  if (held == nullptr) {
    throw std::runtime_error(text("Group call room not found.", "未找到群通话房间。"));
  }
  GroupCallRoomState room = change(*held);
  applyState(withRoom(state(), room));
  return room;
}

void GroupCallService::markParticipantFailed(const std::string& roomId,
                                             const std::string& fingerprint,
                                             const std::string& reason) {
  if (!state().roomsById.contains(roomId)) return;
  updateRoom(roomId, [&](GroupCallRoomState room) {
    room = withParticipant(std::move(room), fingerprint, [&](GroupCallParticipantState p) {
      return p.copyWith({.joinStatus = JoinStatus::failed, .failureReason = reason});
    });
    for (GroupCallPeerLinkState& link : room.peerLinks) {
      if (link.remoteFingerprint == fingerprint) {
        link = link.copyWith({.status = GroupCallPeerLinkStatus::failed, .errorMessage = reason});
        break;
      }
    }
    return room;
  });
}

void GroupCallService::updatePeerLink(const std::string& roomId, const std::string& fingerprint,
                                      const GroupCallPeerLinkState::Change& change) {
  if (!state().roomsById.contains(roomId)) return;
  updateRoom(roomId, [&](GroupCallRoomState room) {
    GroupCallPeerLinkState link{.remoteFingerprint = fingerprint};
    std::vector<GroupCallPeerLinkState> others;
    for (const GroupCallPeerLinkState& held : room.peerLinks) {
      if (held.remoteFingerprint == fingerprint) {
        link = held;
      } else {
        others.push_back(held);
      }
    }
    others.push_back(link.copyWith(change));
    room.peerLinks = std::move(others);
    return room;
  });
}

void GroupCallService::setRoomError(const std::string& roomId, const std::string& errorMessage) {
  if (!state().roomsById.contains(roomId)) return;
  updateRoom(roomId, [&](GroupCallRoomState room) {
    room.errorMessage = errorMessage;
    return room;
  });
}

bool GroupCallService::joinTimesSettled(const std::string& roomId) const {
  const GroupCallRoomState* room = state().roomsById.find(roomId);
  if (room == nullptr) return false;
  return room->coordinatorFingerprint == ownFingerprint() || _settledRooms.contains(roomId);
}

bool GroupCallService::hasActiveRoom() const {
  const GroupCallRoomState* active = state().activeRoom();
  return active != nullptr && active->isLive();
}

std::optional<common::Device> GroupCallService::findNearbyDevice(
    const std::string& fingerprint) const {
  for (common::Device& device : _deps.nearbyDevices()) {
    if (device.fingerprint == fingerprint) return std::move(device);
  }
  return std::nullopt;
}

std::string GroupCallService::aliasOf(const std::string& fingerprint,
                                      const GroupCallRoomState& room) const {
  const GroupCallParticipantState* p = room.participantOf(fingerprint);
  return p != nullptr && !p->alias.empty() ? p->alias : fingerprint;
}

std::vector<common::Device> GroupCallService::targetsForRoom(const GroupCallRoomState& room,
                                                             const std::string& excluded) const {
  const auto index = indexByFingerprint(_deps.nearbyDevices());
  std::vector<common::Device> targets;
  for (const GroupCallParticipantState& p : room.participants) {
    if (p.fingerprint == excluded) continue;
    const auto found = index.find(p.fingerprint);
    if (found == index.end()) continue;
    if (!supportsDeviceCapability(found->second, DeviceCapability::groupCallV1)) continue;
    targets.push_back(found->second);
  }
  return targets;
}

asio::awaitable<void> GroupCallService::systemMessage(const GroupCallRoomState& room,
                                                      int memberCount, std::string line,
                                                      bool outgoing, bool incrementUnread) {
  if (!_deps.addSystemMessage) co_return;
  GroupCallSystemMessage message{.groupId = room.groupId,
                                 .groupName = room.groupName,
                                 .memberCount = memberCount,
                                 .text = std::move(line),
                                 .outgoing = outgoing,
                                 .incrementUnread = incrementUnread};
  auto adding = _deps.addSystemMessage(std::move(message));
  co_await std::move(adding);
}

std::string GroupCallService::endedSummary(const GroupCallRoomState& room,
                                           std::int64_t endAt) const {
  const std::int64_t start = room.joinedAt.value_or(room.createdAt);
  return text("Group call ended · ", "群通话已结束 · ") +
         formatDuration(clampedSeconds(endAt - start));
}

void GroupCallService::scheduleMesh(const std::string& roomId) {
  if (_media) _media->scheduleMesh(roomId);
}

asio::awaitable<void> GroupCallService::closePeer(const std::string& roomId,
                                                  const std::string& fingerprint) {
  if (!_media || !_media->hasRuntime(roomId)) co_return;
  auto closing = _media->closePeer(roomId, fingerprint);
  co_await std::move(closing);
}

asio::awaitable<void> GroupCallService::disposeRoom(const std::string& roomId) {
  if (!_media) co_return;
  auto disposing = _media->disposeRoom(roomId);
  co_await std::move(disposing);
}

asio::awaitable<void> GroupCallService::syncRoom(GroupCallRoomState room) {
  std::vector<common::Device> targets = targetsForRoom(room, ownFingerprint());
  if (targets.empty() || !_deps.control) co_return;
  GroupCallRoomSyncDto sync{.requestId = platform::crypto::generateUuidV4(),
                            .senderFingerprint = ownFingerprint(),
                            .createdAt = _deps.now(),
                            .snapshot = {.room = std::move(room)}};
  auto sending = _deps.control->sendRoomSync(std::move(sync), std::move(targets));
  const std::vector<GroupCallSendFailure> failures = co_await std::move(sending);
  for (const GroupCallSendFailure& failure : failures) {
    logger().warning("room sync not delivered to " + failure.fingerprint,
                     common::describeException(failure.error));
  }
}

// ---- coordinator ----

GroupCallPreflightResult GroupCallService::buildPreflight(const Group& group) const {
  const auto index = indexByFingerprint(_deps.nearbyDevices());
  const std::string own = ownFingerprint();
  GroupCallPreflightResult result;
  for (const GroupMember& member : group.members) {
    if (member.fingerprint == own) continue;
    const auto found = index.find(member.fingerprint);
    if (found == index.end()) {
      result.offlineFingerprints.push_back(member.fingerprint);
      continue;
    }
    const auto names = parseProtocolCapabilityNames(found->second.version);
    if (std::find(names.begin(), names.end(), "group_call_v1") != names.end()) {
      result.eligibleDevices.push_back(found->second);
    } else {
      result.unsupportedFingerprints.push_back(member.fingerprint);
    }
  }
  result.exceedsLimit = result.eligibleDevices.size() + 1 > kMaxGroupCallParticipants;
  return result;
}

asio::awaitable<GroupCallRoomState> GroupCallService::startRoomForGroup(std::string groupId) {
  std::optional<Group> group = _deps.findGroup(groupId);
  if (!group) throw std::runtime_error(text("Group not found.", "未找到群组。"));
  auto starting = startRoom(std::move(*group));
  co_return co_await std::move(starting);
}

asio::awaitable<GroupCallRoomState> GroupCallService::startRoom(Group group) {
  if (hasActiveRoom()) {
    throw std::runtime_error(
        text("Another group call room is already active.", "已有另一个群通话房间正在进行中。"));
  }
  if (_deps.oneToOneCallBusy && _deps.oneToOneCallBusy()) {
    throw std::runtime_error(
        text("You are already busy in another call.", "你当前已在另一个通话中。"));
  }
  const GroupCallPreflightResult preflight = buildPreflight(group);
  if (preflight.exceedsLimit) {
    throw std::runtime_error(
        text("Group call supports up to 6 participants.", "群通话最多支持 6 名参与者。"));
  }
  const std::int64_t now = _deps.now();
  logRoomEvent("START", {}, {}, {},
               "group=" + group.id + " members=" + std::to_string(group.members.size()));
  const common::Device own = _deps.ownDevice();
  GroupCallRoomState room;
  room.roomId = platform::crypto::generateUuidV4();
  room.groupId = group.id;
  room.groupName = group.name;
  room.coordinatorFingerprint = own.fingerprint;
  room.status = RoomStatus::inviting;
  room.createdAt = now;
  room.joinedAt = now;
  room.participants.push_back(
      GroupCallParticipantState{.fingerprint = own.fingerprint,
                                .alias = own.alias,
                                .peerIp = own.ip,
                                .role = GroupCallParticipantRole::coordinator,
                                .joinStatus = JoinStatus::joined,
                                .joinedAt = now,
                                .lastSeenAt = now});
  const auto listed = [](const std::vector<std::string>& list, const std::string& fingerprint) {
    return std::find(list.begin(), list.end(), fingerprint) != list.end();
  };
  for (const GroupMember& member : group.members) {
    if (member.fingerprint == own.fingerprint) continue;
    GroupCallParticipantState p{.fingerprint = member.fingerprint,
                                .alias = member.alias,
                                .peerIp = member.peerIp,
                                .lastSeenAt = now};
    if (listed(preflight.offlineFingerprints, member.fingerprint)) {
      p.joinStatus = JoinStatus::failed;
      p.failureReason = "offline";
    } else if (listed(preflight.unsupportedFingerprints, member.fingerprint)) {
      p.joinStatus = JoinStatus::failed;
      p.failureReason = "unsupported";
    }
    room.participants.push_back(std::move(p));
  }
  GroupCallState next = state();
  next.roomsById = next.roomsById.with(room);
  next.activeRoomId = room.roomId;
  applyState(std::move(next));

  auto announcing =
      systemMessage(room, static_cast<int>(group.members.size()), "Group call started", true, true);
  co_await std::move(announcing);

  if (!preflight.eligibleDevices.empty() && _deps.control) {
    GroupCallInviteDto invite{.requestId = platform::crypto::generateUuidV4(),
                              .senderFingerprint = own.fingerprint,
                              .createdAt = now,
                              .snapshot = {.room = room}};
    // Every member at once: one silent member delays nobody's invitation.
    auto inviting = _deps.control->sendInviteToAll(std::move(invite), preflight.eligibleDevices);
    const std::vector<GroupCallSendFailure> failures = co_await std::move(inviting);
    for (const GroupCallSendFailure& failure : failures) {
      markParticipantFailed(room.roomId, failure.fingerprint,
                            classifyGroupCallFailureReason(failure.error, "invite-failed"));
    }
  }
  const GroupCallRoomState* current = state().roomsById.find(room.roomId);
  co_return current != nullptr ? *current : room;
}

asio::awaitable<void> GroupCallService::receiveInviteAnswer(GroupCallInviteAnswerDto answer) {
  const GroupCallRoomState* held = state().roomsById.find(answer.roomId);
  const std::string own = ownFingerprint();
  if (held == nullptr || held->coordinatorFingerprint != own || !held->isLive() ||
      held->participantOf(answer.senderFingerprint) == nullptr) {
    co_return;
  }
  const std::int64_t now = _deps.now();
  logRoomEvent("RECEIVE_ANSWER", answer.roomId, answer.senderFingerprint, {},
               "accepted=" + flag(answer.accepted));
  const GroupCallRoomState updated = updateRoom(answer.roomId, [&](GroupCallRoomState room) {
    room.status = RoomStatus::active;
    room.revision += 1;
    return withParticipant(std::move(room), answer.senderFingerprint,
                           [&](GroupCallParticipantState p) {
                             p.lastSeenAt = now;
                             if (answer.accepted) {
                               p.joinStatus = JoinStatus::joined;
                               p.joinedAt = now;
                             } else {
                               p.joinStatus = JoinStatus::declined;
                               p.failureReason = answer.reason.value_or(std::string(kDeclined));
                             }
                             return p;
                           });
  });
  const std::string alias = aliasOf(answer.senderFingerprint, updated);
  std::string line = answer.accepted
                         ? text(alias + " joined group call", alias + " 已加入群通话")
                         : text(alias + " declined group call", alias + " 已拒绝群通话");
  auto adding = systemMessage(updated, static_cast<int>(updated.participants.size()),
                              std::move(line), false, true);
  co_await std::move(adding);
  auto syncing = syncRoom(updated);
  co_await std::move(syncing);
  scheduleMesh(answer.roomId);
}

asio::awaitable<void> GroupCallService::receiveLeave(GroupCallLeaveDto leave) {
  const GroupCallRoomState* held = state().roomsById.find(leave.roomId);
  if (held == nullptr || held->coordinatorFingerprint != ownFingerprint() || !held->isLive() ||
      held->participantOf(leave.senderFingerprint) == nullptr) {
    co_return;
  }
  const GroupCallRoomState updated = updateRoom(leave.roomId, [&](GroupCallRoomState room) {
    room.revision += 1;
    return withParticipant(std::move(room), leave.senderFingerprint,
                           [&](GroupCallParticipantState p) {
                             p.joinStatus = JoinStatus::left;
                             p.lastSeenAt = leave.createdAt;
                             return p;
                           });
  });
  auto closing = closePeer(leave.roomId, leave.senderFingerprint);
  co_await std::move(closing);
  const std::string alias = aliasOf(leave.senderFingerprint, updated);
  auto adding =
      systemMessage(updated, static_cast<int>(updated.participants.size()),
                    text(alias + " left group call", alias + " 已离开群通话"), false, true);
  co_await std::move(adding);
  const GroupCallRoomState* current = state().roomsById.find(leave.roomId);
  if (current == nullptr) co_return;
  const GroupCallRoomState latest = *current;
  auto syncing = syncRoom(latest);
  co_await std::move(syncing);
}

GroupCallRoomState GroupCallService::setScreenShareOwner(const std::string& roomId,
                                                         std::optional<std::string> owner,
                                                         bool localSharing, bool bumpRevision) {
  const std::string self = ownFingerprint();
  return updateRoom(roomId, [&](GroupCallRoomState room) {
    if (bumpRevision) room.revision += 1;
    room.screenShareOwnerFingerprint = owner;
    room.localScreenSharing = owner ? (*owner == self && localSharing) : localSharing;
    for (GroupCallParticipantState& p : room.participants)
      p.screenSharing = owner && p.fingerprint == *owner;
    return room;
  });
}

asio::awaitable<void> GroupCallService::screenShareChangeMessages(
    GroupCallRoomState room, std::optional<GroupCallRoomState> previous) {
  const std::optional<std::string> before =
      previous ? previous->screenShareOwnerFingerprint : std::nullopt;
  const std::optional<std::string>& after = room.screenShareOwnerFingerprint;
  if (before == after) co_return;
  const int members = static_cast<int>(room.participants.size());
  if (before) {
    const std::string alias = aliasOf(*before, previous ? *previous : room);
    auto stopped =
        systemMessage(room, members, text(alias + " stopped screen share", alias + " 停止共享屏幕"),
                      *before == ownFingerprint(), true);
    co_await std::move(stopped);
  }
  if (after) {
    const std::string alias = aliasOf(*after, room);
    auto started =
        systemMessage(room, members, text(alias + " started screen share", alias + " 开始共享屏幕"),
                      *after == ownFingerprint(), true);
    co_await std::move(started);
  }
}

asio::awaitable<void> GroupCallService::toggleScreenShare(std::string roomId, bool enabled,
                                                          std::optional<std::string> sourceId) {
  const GroupCallRoomState* held = state().roomsById.find(roomId);
  if (held == nullptr || held->status != RoomStatus::active)
    throw GroupCallStateError(
        text("Group call room is not active.", "群通话房间当前未处于进行中状态。"));
  if (!enabled) {
    auto releasing = releaseLocalScreenShare(roomId, /*throwIfNoOwner=*/true);
    co_await std::move(releasing);
    co_return;
  }
  const GroupCallRoomState previous = *held;
  const std::string self = ownFingerprint();
  const auto joined = std::count_if(
      previous.participants.begin(), previous.participants.end(),
      [](const GroupCallParticipantState& p) { return p.joinStatus == JoinStatus::joined; });
  if (joined > 4) {
    throw GroupCallStateError(text("Screen share supports up to 4 active participants.",
                                   "屏幕共享最多支持 4 名活跃参与者。"));
  }
  // Joined participants that are not nearby cannot be checked.
  for (const GroupCallParticipantState& p : previous.participants) {
    if (p.fingerprint == self || p.joinStatus != JoinStatus::joined) continue;
    const std::optional<common::Device> device = findNearbyDevice(p.fingerprint);
    if (device && !supportsDeviceCapability(*device, DeviceCapability::groupCallScreenShareV1)) {
      throw GroupCallStateError(text("Some participants do not support group screen sharing.",
                                     "部分成员不支持群屏幕共享。"));
    }
  }
  if (previous.screenShareOwnerFingerprint && *previous.screenShareOwnerFingerprint != self) {
    const std::string alias = aliasOf(*previous.screenShareOwnerFingerprint, previous);
    throw GroupCallStateError(
        text(alias + " is already sharing the screen.", alias + " 已经在共享屏幕。"));
  }
  const std::string coordinatorOffline = text("Coordinator is offline.", "协调者已离线。");
  const bool coordinator = previous.coordinatorFingerprint == self;
  if (!coordinator && !findNearbyDevice(previous.coordinatorFingerprint))
    throw GroupCallStateError(coordinatorOffline);
  // Marked before the capture and the claim, so this copy already names this device.
  const GroupCallRoomState marked =
      setScreenShareOwner(roomId, self, /*localSharing=*/coordinator, /*bumpRevision=*/coordinator);
  std::exception_ptr failure;
  try {
    if (_media) {
      auto starting = _media->startScreenShare(roomId, sourceId);
      co_await std::move(starting);
    }
    if (!coordinator) {
      const std::optional<common::Device> target =
          findNearbyDevice(previous.coordinatorFingerprint);
      if (!target) throw GroupCallStateError(coordinatorOffline);
      GroupCallScreenClaimDto claim{{.requestId = platform::crypto::generateUuidV4(),
                                     .roomId = roomId,
                                     .groupId = previous.groupId,
                                     .senderFingerprint = self,
                                     .createdAt = _deps.now()}};
      try {
        auto claiming = _deps.control->sendScreenClaim(std::move(claim), *target);
        co_await std::move(claiming);
      } catch (const platform::http::HttpStatusError& e) {
        throwCoordinatorRefusal(e);
      }
      const GroupCallRoomState* now = state().roomsById.find(roomId);
      if (now != nullptr && now->screenShareOwnerFingerprint == self) {
        updateRoom(roomId, [](GroupCallRoomState room) {
          room.localScreenSharing = true;
          return room;
        });
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logger().warning("[GROUP][SCREEN] share failed room=" + roomId);
    try {
      auto releasing = releaseLocalScreenShare(roomId, /*throwIfNoOwner=*/false);
      co_await std::move(releasing);
    } catch (const std::exception& e) {
      logger().warning(std::string("[GROUP][SCREEN] release after a failed share: ") + e.what());
    }
    std::rethrow_exception(failure);
  }
  if (!coordinator) co_return;
  const GroupCallRoomState* current = state().roomsById.find(roomId);
  const GroupCallRoomState latest = current != nullptr ? *current : marked;
  auto messages = screenShareChangeMessages(latest, previous);
  co_await std::move(messages);
  auto syncing = syncRoom(latest);
  co_await std::move(syncing);
}

asio::awaitable<void> GroupCallService::releaseLocalScreenShare(std::string roomId,
                                                                bool throwIfNoOwner) {
  const GroupCallRoomState* held = state().roomsById.find(roomId);
  if (held == nullptr) co_return;
  const GroupCallRoomState previous = *held;
  const std::string self = ownFingerprint();
  if (previous.screenShareOwnerFingerprint != self) {
    if (throwIfNoOwner) {
      throw GroupCallStateError(
          text("You are not the active screen-share owner.", "你不是当前共享屏幕的成员。"));
    }
    co_return;
  }
  if (_media) {
    auto stopping = _media->stopScreenShare(roomId);
    co_await std::move(stopping);
  }
  if (previous.coordinatorFingerprint == self) {
    const GroupCallRoomState cleared =
        setScreenShareOwner(roomId, std::nullopt, false, /*bumpRevision=*/true);
    auto messages = screenShareChangeMessages(cleared, previous);
    co_await std::move(messages);
    auto syncing = syncRoom(cleared);
    co_await std::move(syncing);
    co_return;
  }
  std::exception_ptr failure;
  if (std::optional<common::Device> target = findNearbyDevice(previous.coordinatorFingerprint)) {
    GroupCallScreenReleaseDto release{{.requestId = platform::crypto::generateUuidV4(),
                                       .roomId = roomId,
                                       .groupId = previous.groupId,
                                       .senderFingerprint = self,
                                       .createdAt = _deps.now()}};
    std::vector<common::Device> targets{*target};
    auto sending = _deps.control->sendScreenRelease(std::move(release), std::move(targets));
    std::vector<GroupCallSendFailure> failures = co_await std::move(sending);
    if (!failures.empty()) failure = failures.front().error;
  }
  setScreenShareOwner(roomId, std::nullopt, false, /*bumpRevision=*/false);
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> GroupCallService::receiveScreenClaim(GroupCallScreenClaimDto claim) {
  const GroupCallRoomState* held = state().roomsById.find(claim.roomId);
  if (held == nullptr || held->coordinatorFingerprint != ownFingerprint()) co_return;
  const GroupCallRoomState previous = *held;
  const std::string& sender = claim.senderFingerprint;
  const GroupCallParticipantState* participant = previous.participantOf(sender);
  if (participant == nullptr || participant->joinStatus != JoinStatus::joined)
    throw GroupCallStateError(text("Participant is not joined.", "该成员尚未加入。"));
  if (previous.screenShareOwnerFingerprint && *previous.screenShareOwnerFingerprint != sender) {
    throw GroupCallStateError(
        text("Another participant is already sharing the screen.", "已有其他成员正在共享屏幕。"));
  }
  logRoomEvent("SCREEN_CLAIM", claim.roomId, sender, previous.revision);
  const bool localSharing = sender == ownFingerprint() && previous.localScreenSharing;
  const GroupCallRoomState granted =
      setScreenShareOwner(claim.roomId, sender, localSharing, /*bumpRevision=*/true);
  auto messages = screenShareChangeMessages(granted, previous);
  co_await std::move(messages);
  auto syncing = syncRoom(granted);
  co_await std::move(syncing);
}

asio::awaitable<void> GroupCallService::receiveScreenRelease(GroupCallScreenReleaseDto release) {
  const GroupCallRoomState* held = state().roomsById.find(release.roomId);
  if (held == nullptr || held->coordinatorFingerprint != ownFingerprint() ||
      held->screenShareOwnerFingerprint != release.senderFingerprint) {
    co_return;
  }
  const GroupCallRoomState previous = *held;
  const std::string& sender = release.senderFingerprint;
  logRoomEvent("SCREEN_RELEASE", release.roomId, sender, previous.revision);
  const bool localSharing = sender == ownFingerprint() && previous.localScreenSharing;
  const GroupCallRoomState cleared =
      setScreenShareOwner(release.roomId, std::nullopt, localSharing, /*bumpRevision=*/true);
  auto messages = screenShareChangeMessages(cleared, previous);
  co_await std::move(messages);
  auto syncing = syncRoom(cleared);
  co_await std::move(syncing);
}

asio::awaitable<void> GroupCallService::endRoom(std::string roomId,
                                                std::optional<std::string> reason) {
  const GroupCallRoomState* held = state().roomsById.find(roomId);
  if (held == nullptr || !held->isLive()) co_return;
  _summarized.insert(roomId);
  const std::int64_t now = _deps.now();
  const GroupCallRoomState updated = updateRoom(roomId, [&](GroupCallRoomState room) {
    room.status = RoomStatus::ended;
    room.endedAt = now;
    room.revision += 1;
    room.peerLinks = closedLinks(std::move(room.peerLinks));
    return room;
  });
  std::vector<common::Device> targets = targetsForRoom(updated, ownFingerprint());
  if (!targets.empty() && _deps.control) {
    GroupCallEndDto end{.requestId = platform::crypto::generateUuidV4(),
                        .roomId = roomId,
                        .groupId = updated.groupId,
                        .senderFingerprint = ownFingerprint(),
                        .createdAt = now,
                        .reason = std::move(reason)};
    auto sending = _deps.control->sendEnd(std::move(end), std::move(targets));
    const std::vector<GroupCallSendFailure> failures = co_await std::move(sending);
    for (const GroupCallSendFailure& failure : failures) {
      logger().warning("room end not delivered to " + failure.fingerprint,
                       common::describeException(failure.error));
    }
  }
  auto disposing = disposeRoom(roomId);
  co_await std::move(disposing);
  auto adding = systemMessage(updated, static_cast<int>(updated.participants.size()),
                              endedSummary(updated, now), true, true);
  co_await std::move(adding);
}

// ---- member ----

asio::awaitable<void> GroupCallService::receiveInvite(GroupCallInviteDto invite) {
  if (hasActiveRoom() || (_deps.oneToOneCallBusy && _deps.oneToOneCallBusy())) {
    throw std::runtime_error(
        text("You are already busy in another group call.", "你当前已在另一个群通话中。"));
  }
  GroupCallRoomState room = std::move(invite.snapshot.room);
  const std::string own = ownFingerprint();
  if (room.participantOf(own) == nullptr) {
    throw std::runtime_error(
        text("You are not part of this group call.", "你不在这个群通话房间中。"));
  }
  room.status = RoomStatus::incoming;
  room = withParticipant(std::move(room), own, [](GroupCallParticipantState p) {
    p.joinStatus = JoinStatus::invited;
    return p;
  });
  // The coordinator's own microphone, screen and links are not this device's.
  room.peerLinks.clear();
  room.localMuted = false;
  room.localScreenSharing = false;
  room.screenShareQuality = kDefaultScreenShareQuality;
  GroupCallState next = state();
  next.roomsById = next.roomsById.with(room);
  next.activeRoomId = room.roomId;
  applyState(std::move(next));
  const std::string alias = aliasOf(room.coordinatorFingerprint, room);
  auto adding =
      systemMessage(room, static_cast<int>(room.participants.size()),
                    text(alias + " started a group call", alias + " 发起了群通话"), false, true);
  co_await std::move(adding);
}

asio::awaitable<void> GroupCallService::answerInvite(std::string roomId, bool accepted) {
  const GroupCallRoomState* held = state().roomsById.find(roomId);
  if (held == nullptr) {
    throw std::runtime_error(text("Group call room not found.", "未找到群通话房间。"));
  }
  const GroupCallRoomState room = *held;
  logRoomEvent("ANSWER_INVITE", roomId, {}, {}, "accepted=" + flag(accepted));
  std::optional<common::Device> coordinator = findNearbyDevice(room.coordinatorFingerprint);
  if (!coordinator) throw std::runtime_error(text("Coordinator is offline.", "协调者已离线。"));
  const std::int64_t now = _deps.now();
  const std::string own = ownFingerprint();
  GroupCallInviteAnswerDto answer{
      .requestId = platform::crypto::generateUuidV4(),
      .roomId = roomId,
      .groupId = room.groupId,
      .senderFingerprint = own,
      .createdAt = now,
      .accepted = accepted,
      .reason = accepted ? std::nullopt : std::optional<std::string>(std::string(kDeclined))};
  if (accepted) _acceptingRooms.insert(roomId);
  std::exception_ptr failure;
  try {
    auto sending = _deps.control->sendInviteAnswer(std::move(answer), std::move(*coordinator));
    co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (accepted) _acceptingRooms.erase(roomId);
  const GroupCallRoomState* afterSend = state().roomsById.find(roomId);
  const GroupCallParticipantState* ownAfter =
      afterSend != nullptr ? afterSend->participantOf(own) : nullptr;
  // The coordinator's snapshot marking this device joined shows the answer arrived even when
  // its reply did not (the coordinator answers only after syncing everybody).
  const bool adoptedJoined = accepted && ownAfter != nullptr &&
                             ownAfter->joinStatus == JoinStatus::joined && afterSend->isLive();
  if (failure && !adoptedJoined) std::rethrow_exception(failure);

  const GroupCallRoomState updated = updateRoom(roomId, [&](GroupCallRoomState r) {
    if (accepted) {
      r.status = RoomStatus::active;
      r.joinedAt = now;
    } else {
      r.status = RoomStatus::ended;
      r.endedAt = now;
    }
    return withParticipant(std::move(r), own, [&](GroupCallParticipantState p) {
      p.lastSeenAt = now;
      if (accepted) {
        // A join time the coordinator already assigned stays: the offer rule compares the
        // coordinator's times on every device.
        if (p.joinStatus != JoinStatus::joined || p.joinedAt == 0) p.joinedAt = now;
        p.joinStatus = JoinStatus::joined;
        p.failureReason.reset();
      } else {
        p.joinStatus = JoinStatus::declined;
      }
      return p;
    });
  });
  auto adding = accepted ? systemMessage(updated, static_cast<int>(updated.participants.size()),
                                         text("Joined group call", "已加入群通话"), true, false)
                         : systemMessage(updated, static_cast<int>(updated.participants.size()),
                                         text("Declined group call", "已拒绝群通话"), false, true);
  co_await std::move(adding);
  const GroupCallRoomState* current = state().roomsById.find(roomId);
  if (current != nullptr && current->status == RoomStatus::active) {
    GroupCallState next = state();
    next.activeRoomId = roomId;
    applyState(std::move(next));
    scheduleMesh(roomId);
  }
}

asio::awaitable<void> GroupCallService::receiveRoomSync(GroupCallRoomSyncDto sync) {
  GroupCallRoomState snapshot = std::move(sync.snapshot.room);
  logRoomEvent("ROOM_SYNC", snapshot.roomId, sync.senderFingerprint, snapshot.revision);
  const std::string own = ownFingerprint();
  const GroupCallRoomState* held = state().roomsById.find(snapshot.roomId);
  if (held != nullptr && held->revision > snapshot.revision) co_return;
  const GroupCallParticipantState* ownHeld = held != nullptr ? held->participantOf(own) : nullptr;
  const bool marked = carriesAcceptedMark(snapshot.roomId);
  const bool accepted = marked || (ownHeld != nullptr && ownHeld->joinStatus == JoinStatus::joined);
  const GroupCallParticipantState* ownSnap = snapshot.participantOf(own);
  if (ownSnap != nullptr && ownSnap->joinStatus == JoinStatus::joined && !accepted) co_return;
  // A device that declined or left stays out: later snapshots do not make the room live here.
  if (ownHeld != nullptr && !marked &&
      (ownHeld->joinStatus == JoinStatus::declined || ownHeld->joinStatus == JoinStatus::left)) {
    co_return;
  }
  if (held == nullptr && snapshot.isLive() && hasActiveRoom()) {
    // An unknown room reaches this device like an invitation, and a live call here is busy.
    throw std::runtime_error(
        text("You are already busy in another group call.", "你当前已在另一个群通话中。"));
  }

  GroupCallRoomState next = snapshot;
  std::optional<GroupCallRoomState> before;
  if (held != nullptr) {
    const GroupCallRoomState local = *held;
    before = local;
    if (_media && _media->hasRuntime(local.roomId)) {
      for (const GroupCallParticipantState& p : local.participants) {
        if (p.fingerprint == own || p.joinStatus != JoinStatus::joined) continue;
        const GroupCallParticipantState* there = snapshot.participantOf(p.fingerprint);
        if (there == nullptr || there->joinStatus == JoinStatus::left ||
            there->joinStatus == JoinStatus::failed) {
          auto closing = closePeer(local.roomId, p.fingerprint);
          co_await std::move(closing);
        }
      }
    }
    const bool ownerHere =
        snapshot.screenShareOwnerFingerprint && *snapshot.screenShareOwnerFingerprint == own;
    next.localMuted = local.localMuted;
    // The links describe the holder's own connections; the sender's mean nothing here.
    next.peerLinks = local.peerLinks;
    next.localScreenSharing = ownerHere && local.localScreenSharing;
    next.screenShareQuality = local.screenShareQuality;
    // An unanswered invitation stays one until this device answers it.
    if (local.status == RoomStatus::incoming && next.isLive() && ownSnap != nullptr &&
        ownSnap->joinStatus == JoinStatus::invited) {
      next.status = RoomStatus::incoming;
    }
    const GroupCallParticipantState* ownLocal = local.participantOf(own);
    if (ownLocal != nullptr) {
      next = withParticipant(std::move(next), own, [&](GroupCallParticipantState p) {
        p.audioMuted = ownLocal->audioMuted;
        if (ownerHere) p.screenSharing = ownLocal->screenSharing;
        return p;
      });
    }
  } else {
    // The coordinator's own microphone, screen and links are not this device's.
    next.localMuted = false;
    next.localScreenSharing = false;
    next.screenShareQuality = kDefaultScreenShareQuality;
    next.peerLinks.clear();
  }
  if (ownSnap != nullptr && ownSnap->joinStatus == JoinStatus::joined) {
    _settledRooms.insert(next.roomId);
  }
  // Re-read after the waits above.
  GroupCallState updated = state();
  if (next.isLive()) updated.activeRoomId = next.roomId;
  updated.roomsById = updated.roomsById.with(next);
  applyState(std::move(updated));
  if (next.status == RoomStatus::active) scheduleMesh(next.roomId);
  if (before && before->screenShareOwnerFingerprint != next.screenShareOwnerFingerprint) {
    // The coordinator gave the share to another or to none: this device's capture stops.
    if (before->screenShareOwnerFingerprint == own && _media) {
      auto stopping = _media->stopScreenShare(next.roomId);
      co_await std::move(stopping);
    }
    auto messages = screenShareChangeMessages(next, before);
    co_await std::move(messages);
  }
}

asio::awaitable<void> GroupCallService::leaveRoom(std::string roomId) {
  const GroupCallRoomState* held = state().roomsById.find(roomId);
  if (held == nullptr) co_return;
  if (held->coordinatorFingerprint == ownFingerprint()) {
    auto ending = endRoom(roomId, std::string(kEndedByCoordinator));
    co_await std::move(ending);
    co_return;
  }
  if (!held->isLive()) co_return;
  const GroupCallRoomState room = *held;
  if (std::optional<common::Device> coordinator = findNearbyDevice(room.coordinatorFingerprint)) {
    GroupCallLeaveDto leave;
    leave.requestId = platform::crypto::generateUuidV4();
    leave.roomId = roomId;
    leave.groupId = room.groupId;
    leave.senderFingerprint = ownFingerprint();
    leave.createdAt = _deps.now();
    auto sending = _deps.control->sendLeave(std::move(leave), std::move(*coordinator));
    co_await std::move(sending);
  }
  const std::string own = ownFingerprint();
  const std::int64_t now = _deps.now();
  const GroupCallRoomState updated = updateRoom(roomId, [&](GroupCallRoomState r) {
    r.status = RoomStatus::ended;
    r.endedAt = now;
    return withParticipant(std::move(r), own, [](GroupCallParticipantState p) {
      p.joinStatus = JoinStatus::left;
      return p;
    });
  });
  auto disposing = disposeRoom(roomId);
  co_await std::move(disposing);
  auto adding = systemMessage(updated, static_cast<int>(updated.participants.size()),
                              text("Left group call", "已离开群通话"), true, true);
  co_await std::move(adding);
}

asio::awaitable<void> GroupCallService::receiveEnd(GroupCallEndDto end) {
  const GroupCallRoomState* held = state().roomsById.find(end.roomId);
  // One summary per room: a repeated end (or one for an interrupted room) changes nothing. A
  // member that left still takes the coordinator's end, whose summary is its first.
  if (held == nullptr || held->status == RoomStatus::failed || _summarized.contains(end.roomId)) {
    co_return;
  }
  _summarized.insert(end.roomId);
  const GroupCallRoomState updated = updateRoom(end.roomId, [&](GroupCallRoomState room) {
    room.status = RoomStatus::ended;
    room.endedAt = end.createdAt;
    if (end.reason) room.errorMessage = end.reason;
    room.peerLinks = closedLinks(std::move(room.peerLinks));
    return room;
  });
  auto disposing = disposeRoom(end.roomId);
  co_await std::move(disposing);
  auto adding = systemMessage(updated, static_cast<int>(updated.participants.size()),
                              endedSummary(updated, end.createdAt), false, true);
  co_await std::move(adding);
}

// ---- media ----

asio::awaitable<void> GroupCallService::receiveMediaOffer(GroupCallMediaOfferDto offer) {
  if (!_media) co_return;
  auto taking = _media->receiveOffer(std::move(offer));
  co_await std::move(taking);
}

asio::awaitable<void> GroupCallService::receiveMediaAnswer(GroupCallMediaAnswerDto answer) {
  if (!_media) co_return;
  auto taking = _media->receiveAnswer(std::move(answer));
  co_await std::move(taking);
}

asio::awaitable<void> GroupCallService::receiveMediaCandidate(
    GroupCallMediaCandidateDto candidate) {
  if (!_media) co_return;
  auto taking = _media->receiveCandidate(std::move(candidate));
  co_await std::move(taking);
}

void GroupCallService::toggleLocalMute(const std::string& roomId) {
  const GroupCallRoomState* held = state().roomsById.find(roomId);
  if (held == nullptr || !_media || !_media->hasRuntime(roomId)) return;
  const bool muted = !held->localMuted;
  _media->setMuted(roomId, muted);
  const std::string own = ownFingerprint();
  updateRoom(roomId, [&](GroupCallRoomState room) {
    room.localMuted = muted;
    return withParticipant(std::move(room), own, [&](GroupCallParticipantState p) {
      p.audioMuted = muted;
      return p;
    });
  });
}

// ---- program wiring ----

namespace {

asio::awaitable<void> storeRoomsOn(PersistenceWriter writer, PersistenceService* persistence,
                                   std::vector<Json> rooms) {
  auto writing = writer.run([persistence, rooms = std::move(rooms)]() mutable {
    persistence->setGroupCallRooms(std::move(rooms));
  });
  co_await std::move(writing);
}

asio::awaitable<void> addSystemMessageOn(platform::state::Container* container,
                                         GroupCallSystemMessage m) {
  AddGroupSystemMessageAction add(std::move(m.groupId), std::move(m.groupName), m.memberCount,
                                  std::move(m.text), m.outgoing, m.incrementUnread);
  auto adding = container->dispatchAsync(chatProvider, std::move(add));
  co_await std::move(adding);
}

}  // namespace

std::unique_ptr<GroupCallService> makeProgramGroupCallService(platform::state::Ref& ref) {
  auto service = std::make_unique<GroupCallService>(programGroupCallServiceDeps(ref));
  service->setMedia(makeProgramGroupAudioMesh(ref, *service));
  // A live room makes this device busy for one-to-one calls too.
  GroupCallService* rooms = service.get();
  ref.notifier(callProvider).setGroupCallBusyCheck([rooms] { return rooms->hasActiveRoom(); });
  return service;
}

GroupCallServiceDeps programGroupCallServiceDeps(platform::state::Ref& ref) {
  platform::state::Container* container = &ref;
  PersistenceService* persistence = &ref.read(persistenceProvider).get();
  const PersistenceWriter writer = ref.read(persistenceWriterProvider);
  return GroupCallServiceDeps{
      .ownDevice = [container] { return container->read(deviceFullInfoProvider); },
      .nearbyDevices =
          [container] {
            std::vector<common::Device> devices;
            for (auto& [key, device] : container->read(nearbyDevicesProvider).allDevices()) {
              devices.push_back(device);
            }
            return devices;
          },
      .findGroup = [container](const std::string& id) -> std::optional<Group> {
        const Group* group = container->read(groupProvider).find(id);
        return group != nullptr ? std::optional<Group>(*group) : std::nullopt;
      },
      .loadRooms = [persistence] { return persistence->getGroupCallRooms(); },
      .storeRooms =
          [writer, persistence](std::vector<Json> rooms) {
            return storeRoomsOn(writer, persistence, std::move(rooms));
          },
      .control = ref.read(groupCallControlProvider),
      .addSystemMessage =
          [container](GroupCallSystemMessage m) {
            return addSystemMessageOn(container, std::move(m));
          },
      .spawn =
          [container](asio::awaitable<void> work) {
            asio::co_spawn(container->home().executor(), std::move(work), asio::detached);
          },
      .now =
          [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
          },
      .chinese =
          [] { return LocaleSettings::instance().current().meta().locale == AppLocale::zhCn; },
      .oneToOneCallBusy = [container] { return container->notifier(callProvider).isBusy(); },
  };
}

}  // namespace zt::app
