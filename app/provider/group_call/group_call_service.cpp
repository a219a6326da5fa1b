/*
 * Holds the group-call rooms as one immutable-style state and carries out the changes to it.
 * Invitations, answers, snapshots and ends are forwarded to a coordinator or a member object,
 * which work on this service's rooms, while screen sharing, muting and the helpers they need are
 * done here. A change runs through updateRoom, withRoom and applyState, which queues the list for
 * storage, installs the state and redirects the screen frames. On construction and on reload the
 * stored rooms are read back, and those still live are turned into failed ones with a note in the
 * conversation. The end of the code connects the service to the program's providers.
 */
#include "app/provider/group_call/group_call_service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "app/model/nearby/device_capability.h"
#include "app/provider/call/call_activity.h"
#include "app/provider/call/call_clock.h"
#include "app/provider/chat/chat_group_actions.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/group/group_service.h"
#include "app/provider/group_call/group_audio_mesh.h"
#include "app/provider/group_call/group_call_control_service.h"
#include "app/provider/group_call/group_call_coordinator.h"
#include "app/provider/group_call/group_call_member.h"
#include "app/provider/group_call/group_call_room_edits.h"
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

using namespace group_call;
using platform::json::Json;

// Caps a shown duration at 2147483 seconds, which formatDuration writes as "596:31:23".
constexpr std::int64_t kMaxDurationMs = 2147483648LL;  // 2^31

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 127 can be as plain char, as in UTF-8 error texts.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Clamps before dividing, so a clock that went backwards gives 0 and not a negative duration. Part
// seconds are dropped: 61999 ms gives 61.
std::int64_t clampedSeconds(std::int64_t elapsedMs) {
  return std::clamp<std::int64_t>(elapsedMs, 0, kMaxDurationMs) / 1000;
}

// The coordinator refuses a claim with 409 and its state error's text ("Bad state: ..."): that
// text is what the claimant shows, not the bare status.
[[noreturn]] void throwCoordinatorRefusal(const platform::http::HttpStatusError& e) {
  constexpr std::string_view kPrefix = "Bad state: ";
  if (e.status() == 409) {
    const std::optional<std::string> text = errorAnswerMessage(e.body());
    // The prefix must start the text and something must follow it: "Bad state: X" is rethrown as a
    // state error with "X", while the bare prefix falls through to the HTTP error.
    if (text && text->rfind(kPrefix, 0) == 0 && text->size() > kPrefix.size()) {
      throw GroupCallStateError(text->substr(kPrefix.size()));
    }
  }
  throw e;
}

}  // namespace

// Hours appear once there are some: 65 gives "01:05" and 3725 gives "01:02:05". Negative input
// counts as 0. Two digits are a minimum width, so 100 hours print in full.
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

// Turns rooms that were live when they were stored into failed ones, since their connections did
// not survive. Ended rooms pass unchanged. Owner, sharing flags and links are cleared together so
// that a restored room shows no share; the participants' join status is kept as it was.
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

// Maps an error to a short reason code. Handlers are tried from top to bottom, so the status and
// timeout types must stay ahead of HttpError and std::exception, or their codes would be lost to a
// broader handler. A null pointer gives the fallback, as rethrowing null is undefined.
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
    // Reached for statuses without a code of their own: 403 gives "http-403", 500 and above give
    // "server".
    if (status < 500) return "http-" + std::to_string(status);
    return "server";
  } catch (const platform::http::RequestTimeoutError&) {
    return "timeout";
  } catch (const platform::TimeoutError&) {
    return "timeout";
  } catch (const platform::http::HttpError&) {
    return fallback;
  } catch (const std::exception& e) {
    // Other errors are recognised by words in their text, in any letter case.
    const std::string text = lower(e.what());
    const auto has = [&text](std::string_view part) {
      return text.find(part) != std::string::npos;
    };
    // The order decides when several words occur. This test must precede the one for "busy",
    // because "screen-share-busy" contains that word too.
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

GroupCallService::GroupCallService(GroupCallServiceParts parts)
    : _parts(std::move(parts)),
      _coordinator(std::make_unique<GroupCallCoordinator>(*this)),
      _member(std::make_unique<GroupCallMember>(*this)) {
  // Uses installState and not applyState, so reading the rooms does not itself queue a write;
  // storing the corrected list is left to the recovery. The state is copied out because `built`
  // moves on into that coroutine.
  Built built = buildPersistedState();
  installState(built.state);
  routeShareFrames();
  scheduleRecovery(std::move(built));
}

// Clears the flag that the spawned coroutines hold through a shared_ptr. The flag outlives the
// service, so they can still read it after a suspension and stop before touching the service.
GroupCallService::~GroupCallService() {
  *_alive = false;
}

// The language is asked at the moment of use, so a line already written to a conversation keeps
// the language it was written in.
std::string GroupCallService::text(std::string english, std::string chinese) const {
  return _parts.host->chinese() ? std::move(chinese) : std::move(english);
}

common::Device GroupCallService::ownDevice() const {
  return _parts.host->ownDevice();
}

std::vector<common::Device> GroupCallService::nearbyDevices() const {
  return _parts.host->nearbyDevices();
}

std::int64_t GroupCallService::now() const {
  return _parts.clock->now();
}

bool GroupCallService::oneToOneCallBusy() const {
  return _parts.activity && _parts.activity->oneToOneBusy();
}

// The activity flag is set after setState because hasActiveRoom reads the installed state; the
// other way round it would report the previous one.
void GroupCallService::installState(GroupCallState next) {
  setState(std::move(next));
  if (_parts.activity) _parts.activity->setInGroupCall(hasActiveRoom());
}

// ---- the two sides ----

GroupCallPreflightResult GroupCallService::buildPreflight(const Group& group) const {
  // From here to receiveScreenRelease, calls go to the side that runs this device's own rooms. The
  // forwarders return the awaitable unawaited, so nothing happens until the caller awaits it, and
  // arguments are moved in so that no reference to the caller's data is needed.
  return _coordinator->buildPreflight(group);
}

asio::awaitable<GroupCallRoomState> GroupCallService::startRoomForGroup(std::string groupId) {
  return _coordinator->startRoomForGroup(std::move(groupId));
}

asio::awaitable<GroupCallRoomState> GroupCallService::startRoom(Group group) {
  return _coordinator->startRoom(std::move(group));
}

asio::awaitable<void> GroupCallService::receiveInviteAnswer(GroupCallInviteAnswerDto answer) {
  return _coordinator->receiveInviteAnswer(std::move(answer));
}

asio::awaitable<void> GroupCallService::receiveLeave(GroupCallLeaveDto leave) {
  return _coordinator->receiveLeave(std::move(leave));
}

asio::awaitable<void> GroupCallService::endRoom(std::string roomId,
                                                std::optional<std::string> reason) {
  return _coordinator->endRoom(std::move(roomId), std::move(reason));
}

asio::awaitable<void> GroupCallService::receiveScreenClaim(GroupCallScreenClaimDto claim) {
  return _coordinator->receiveScreenClaim(std::move(claim));
}

asio::awaitable<void> GroupCallService::receiveScreenRelease(GroupCallScreenReleaseDto release) {
  return _coordinator->receiveScreenRelease(std::move(release));
}

// From here on, calls go to the side for rooms that another device coordinates.
asio::awaitable<void> GroupCallService::receiveInvite(GroupCallInviteDto invite) {
  return _member->receiveInvite(std::move(invite));
}

asio::awaitable<void> GroupCallService::answerInvite(std::string roomId, bool accepted) {
  return _member->answerInvite(std::move(roomId), accepted);
}

asio::awaitable<void> GroupCallService::receiveRoomSync(GroupCallRoomSyncDto sync) {
  return _member->receiveRoomSync(std::move(sync));
}

asio::awaitable<void> GroupCallService::leaveRoom(std::string roomId) {
  return _member->leaveRoom(std::move(roomId));
}

asio::awaitable<void> GroupCallService::receiveEnd(GroupCallEndDto end) {
  return _member->receiveEnd(std::move(end));
}

bool GroupCallService::carriesAcceptedMark(const std::string& roomId) const {
  return _member->carriesAcceptedMark(roomId);
}

bool GroupCallService::joinTimesSettled(const std::string& roomId) const {
  return _member->joinTimesSettled(roomId);
}

std::string GroupCallService::ownFingerprint() const {
  return ownDevice().fingerprint;
}

// ---- persistence ----

GroupCallService::Built GroupCallService::buildPersistedState() {
  Built built;
  std::vector<GroupCallRoomState> stored;
  for (const Json& json : _parts.store ? _parts.store->load() : std::vector<Json>{}) {
    try {
      stored.push_back(platform::json::fromJson<GroupCallRoomState>(json));
    } catch (const std::exception& e) {
      // One unreadable record costs that record alone; the rest are still restored.
      logger().warning("unreadable stored group call room", std::string(e.what()));
    }
  }
  // One reading of the clock serves as the rooms' end time and for the durations in the notes, so
  // the two agree.
  built.at = now();
  for (const GroupCallRoomState& room : stored) {
    // Must run before the restoration, which leaves no room live and so nothing to find.
    if (room.isLive()) built.interrupted.push_back(room);
  }
  built.restored = restoreInterruptedGroupCallRooms(stored, built.at);
  for (const GroupCallRoomState& room : built.restored) {
    built.state.roomsById = built.state.roomsById.with(room);
  }
  return built;
}

// With no interrupted room the stored list needs no correction, so neither a write nor a note
// follows.
void GroupCallService::scheduleRecovery(Built built) {
  if (built.interrupted.empty()) return;
  _parts.clock->spawn(recover(this, _alive, std::move(built)));
}

// Stores the corrected list first and then writes one line per interrupted room. With the list on
// disk those rooms are no longer live at the next start, so they are not announced again. `built`
// and `alive` are taken by value because the coroutine outlives its caller's frame.
asio::awaitable<void> GroupCallService::recover(GroupCallService* self, std::shared_ptr<bool> alive,
                                                Built built) {
  std::vector<Json> list;
  for (const GroupCallRoomState& room : built.restored)
    list.push_back(platform::json::toJson(room));
  try {
    if (!self->_parts.store) throw std::runtime_error("no room store");
    auto storing = self->_parts.store->store(std::move(list));
    co_await std::move(storing);
  } catch (const std::exception& e) {
    // Without the restored list on disk the notes would describe rooms nobody can see.
    logger().warning("restored group call rooms not written", std::string(e.what()));
    co_return;
  }
  for (const GroupCallRoomState& room : built.interrupted) {
    // Checked again before each line, since the service may have been destroyed during the store
    // or the previous line.
    if (!*alive) co_return;
    // Counts from this device's join, or from the room's creation if it had not joined, up to the
    // time of loading. Joined at 10000 and loaded at 75000 gives 65 seconds, written "01:05".
    const std::int64_t start = room.joinedAt.value_or(room.createdAt);
    std::string line = self->text("Group call interrupted · ", "群通话已中断 · ") +
                       formatDuration(clampedSeconds(built.at - start));
    auto adding = self->systemMessage(room, static_cast<int>(room.participants.size()),
                                      std::move(line), false, true);
    co_await std::move(adding);
  }
}

// Queues the newest rooms for writing. The cut to kStoredGroupCallRooms applies to the stored
// list; the state in memory keeps the older rooms. The sort is stable, so rooms created in the
// same millisecond keep their relative order.
void GroupCallService::persistRooms(const GroupCallState& state) {
  std::vector<GroupCallRoomState> rooms = state.roomsById.rooms();
  std::stable_sort(rooms.begin(), rooms.end(),
                   [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
  if (rooms.size() > kStoredGroupCallRooms) rooms.resize(kStoredGroupCallRooms);
  std::vector<Json> list;
  list.reserve(rooms.size());
  for (const GroupCallRoomState& room : rooms) list.push_back(platform::json::toJson(room));
  // A single slot, not a queue: the list is complete in itself, so a newer one replaces one that
  // still waits. Three changes during a slow write lead to one further write, with the third list.
  _pendingRooms = std::move(list);
  // A running loop picks the slot up by itself. Starting a second one would let two writes
  // overlap, and an older list could land last.
  if (_writing || !_parts.store) return;
  _writing = true;
  _parts.clock->spawn(writeLoop(this, _alive));
}

asio::awaitable<void> GroupCallService::writeLoop(GroupCallService* self,
                                                  std::shared_ptr<bool> alive) {
  while (*alive && self->_pendingRooms) {
    std::vector<Json> list = std::move(*self->_pendingRooms);
    // Emptied before the write is awaited, so a change made during the write fills it again and
    // the loop goes round once more. Emptying it afterwards would discard that change.
    self->_pendingRooms.reset();
    try {
      auto storing = self->_parts.store->store(std::move(list));
      co_await std::move(storing);
    } catch (const std::exception& e) {
      // The failed list is not tried again. The next change queues the complete list, which
      // includes what was missed.
      logger().warning("group call rooms not written", std::string(e.what()));
    }
  }
  // No suspension lies between the loop's last look at the slot and this line, so a change cannot
  // slip in and find the loop still marked as running.
  if (*alive) self->_writing = false;
}

// The order matters: persistRooms reads `next` before it is moved away, and routeShareFrames looks
// at the installed state, so it comes last.
void GroupCallService::applyState(GroupCallState next) {
  persistRooms(next);
  installState(std::move(next));
  routeShareFrames();
}

// Points each relay that was asked for at the current remote sharer of its room. It gets no source
// when the room is unknown or over, when nobody shares, or when this device is the sharer, because
// its own picture does not come from a peer.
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

// Gives the same relay for a room on each call, so a viewer can keep it while sharers change;
// applyState redirects it. It may be asked for before a share starts and then has no source yet.
std::shared_ptr<platform::media::VideoFrameRelay> GroupCallService::remoteShareFrames(
    const std::string& roomId) {
  std::shared_ptr<platform::media::VideoFrameRelay>& frames = _shareFrames[roomId];
  if (!frames) {
    frames = std::make_shared<platform::media::VideoFrameRelay>();
    // Routed at once, because a share may already be running and the next state change could be
    // far off. The reference into the map stays valid, as routing inserts nothing.
    routeShareFrames();
  }
  return frames;
}

// Needs both facts: another device is the recorded owner, and the link to it reports a remote
// screen. Ownership can be known before the picture arrives, and until then the answer is false.
bool GroupCallService::hasRemoteScreenShare(const std::string& roomId) const {
  const GroupCallRoomState* room = state().roomsById.find(roomId);
  if (room == nullptr || !room->screenShareOwnerFingerprint ||
      *room->screenShareOwnerFingerprint == ownFingerprint()) {
    return false;
  }
  const GroupCallPeerLinkState* link = room->peerLinkOf(*room->screenShareOwnerFingerprint);
  return link != nullptr && link->hasRemoteScreen;
}

// A local setting: the room's revision stays and no snapshot is sent. An unknown room is ignored.
// The quality is stored before the restart, so a running share that captures again finds the new
// value in the room.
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
    // The ids are collected first because disposal suspends and may change the rooms, which would
    // disturb a loop that also awaits.
    std::vector<std::string> ids;
    for (const GroupCallRoomState& room : state().roomsById.rooms()) {
      if (_media->hasRuntime(room.roomId)) ids.push_back(room.roomId);
    }
    for (const std::string& id : ids) {
      auto disposing = _media->disposeRoom(id);
      co_await std::move(disposing);
    }
  }
  // The side records refer to rooms of the old state and are dropped before the new one comes in.
  // The steps after that are those of the constructor.
  _member->forgetRooms();
  _summarized.clear();
  Built built = buildPersistedState();
  installState(built.state);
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

// The one path for editing a held room. `change` gets a copy and returns the new room, and nothing
// suspends between reading and installing, so a coroutine on the same thread cannot lose its edit
// in between. `change` must not alter the service's state itself, as the result is built on the
// copy taken before it ran.
GroupCallRoomState GroupCallService::updateRoom(
    const std::string& roomId,
    const std::function<GroupCallRoomState(GroupCallRoomState)>& change) {
  const GroupCallRoomState* held = state().roomsById.find(roomId);
  if (held == nullptr) {
    // Callers for which a missing room is normal, such as the link and error helpers below, test
    // for it first and return quietly.
    throw std::runtime_error(text("Group call room not found.", "未找到群通话房间。"));
  }
  GroupCallRoomState room = change(*held);
  applyState(withRoom(state(), room));
  return room;
}

// Sets the reason on the participant and on the link to it in one edit, so the two do not disagree
// in between. A participant without a link changes alone. The revision is left as it is and
// nothing is sent.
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

// Changes the link to one device, or creates it from defaults when there is none, so callers need
// not care whether it exists. The link moves to the end of the list.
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

// Stores the text and leaves the room's status alone, so a live room stays live with an error
// shown.
void GroupCallService::setRoomError(const std::string& roomId, const std::string& errorMessage) {
  if (!state().roomsById.contains(roomId)) return;
  updateRoom(roomId, [&](GroupCallRoomState room) {
    room.errorMessage = errorMessage;
    return room;
  });
}

bool GroupCallService::hasActiveRoom() const {
  const GroupCallRoomState* active = state().activeRoom();
  return active != nullptr && active->isLive();
}

std::optional<common::Device> GroupCallService::findNearbyDevice(
    const std::string& fingerprint) const {
  for (common::Device& device : nearbyDevices()) {
    if (device.fingerprint == fingerprint) return std::move(device);
  }
  return std::nullopt;
}

// Falls back to the fingerprint when the device is not in the room or has an empty alias, so a
// line still names someone.
std::string GroupCallService::aliasOf(const std::string& fingerprint,
                                      const GroupCallRoomState& room) const {
  const GroupCallParticipantState* p = room.participantOf(fingerprint);
  return p != nullptr && !p->alias.empty() ? p->alias : fingerprint;
}

// The participants that can be reached now: nearby and able to take group-call messages. The
// others are left out without an error. Join status is not looked at, so devices that declined or
// have not answered are included too.
std::vector<common::Device> GroupCallService::targetsForRoom(const GroupCallRoomState& room,
                                                             const std::string& excluded) const {
  const auto index = indexByFingerprint(nearbyDevices());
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

// A coroutine that takes the room by reference and starts when awaited, so the caller must keep
// the room alive until then. The callers here hold it in their own frames.
asio::awaitable<void> GroupCallService::systemMessage(const GroupCallRoomState& room,
                                                      int memberCount, std::string line,
                                                      bool outgoing, bool incrementUnread) {
  GroupCallSystemMessage message{.groupId = room.groupId,
                                 .groupName = room.groupName,
                                 .memberCount = memberCount,
                                 .text = std::move(line),
                                 .outgoing = outgoing,
                                 .incrementUnread = incrementUnread};
  auto adding = _parts.host->addSystemMessage(std::move(message));
  co_await std::move(adding);
}

// Counts from the join, or from the creation without one, like the note for an interrupted room.
// An end before the start gives "00:00".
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
  // Without a runtime there is no peer to close, so the mesh is not asked.
  if (!_media || !_media->hasRuntime(roomId)) co_return;
  auto closing = _media->closePeer(roomId, fingerprint);
  co_await std::move(closing);
}

asio::awaitable<void> GroupCallService::disposeRoom(const std::string& roomId) {
  if (!_media) co_return;
  auto disposing = _media->disposeRoom(roomId);
  co_await std::move(disposing);
}

// Sends the room as it was passed in, not the state at sending time, so the caller decides which
// revision goes out. Targets are worked out before the room is moved into the message. A failed
// delivery is logged and not thrown, so one unreachable device does not undo a change already
// applied.
asio::awaitable<void> GroupCallService::syncRoom(GroupCallRoomState room) {
  std::vector<common::Device> targets = targetsForRoom(room, ownFingerprint());
  if (targets.empty() || !control()) co_return;
  GroupCallRoomSyncDto sync{.requestId = platform::crypto::generateUuidV4(),
                            .senderFingerprint = ownFingerprint(),
                            .createdAt = now(),
                            .snapshot = {.room = std::move(room)}};
  auto sending = control()->sendRoomSync(std::move(sync), std::move(targets));
  const std::vector<GroupCallSendFailure> failures = co_await std::move(sending);
  for (const GroupCallSendFailure& failure : failures) {
    logger().warning("room sync not delivered to " + failure.fingerprint,
                     common::describeException(failure.error));
  }
}

// ---- coordinator ----

GroupCallRoomState GroupCallService::setScreenShareOwner(const std::string& roomId,
                                                         std::optional<std::string> owner,
                                                         bool localSharing, bool bumpRevision) {
  const std::string self = ownFingerprint();
  return updateRoom(roomId, [&](GroupCallRoomState room) {
    if (bumpRevision) room.revision += 1;
    room.screenShareOwnerFingerprint = owner;
    // With an owner, the local flag needs this device to be that owner, so another owner forces it
    // to false whatever the caller passed. Without an owner the caller's value is taken.
    room.localScreenSharing = owner ? (*owner == self && localSharing) : localSharing;
    for (GroupCallParticipantState& p : room.participants)
      p.screenSharing = owner && p.fingerprint == *owner;
    return room;
  });
}

// Compares the owner before and after and writes a line per change: nobody to A gives one, A to B
// gives a stop and then a start, and the same owner gives none. A missing previous room counts as
// having had no owner.
asio::awaitable<void> GroupCallService::screenShareChangeMessages(
    GroupCallRoomState room, std::optional<GroupCallRoomState> previous) {
  const std::optional<std::string> before =
      previous ? previous->screenShareOwnerFingerprint : std::nullopt;
  const std::optional<std::string>& after = room.screenShareOwnerFingerprint;
  if (before == after) co_return;
  const int members = static_cast<int>(room.participants.size());
  if (before) {
    // The alias is taken from the earlier room, as the former owner may no longer be in the new
    // one.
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

// Starts or stops this device's share. A start runs the checks, marks this device as owner,
// captures, and on a member then claims the share from the coordinator. If a step after the mark
// fails, the share is released and the first error is passed on. On the coordinator the
// conversation lines and the snapshot follow.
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
  // Copied because `held` points into the state, which the mark below replaces. The copy also
  // serves as the "before" for the conversation lines.
  const GroupCallRoomState previous = *held;
  const std::string self = ownFingerprint();
  const auto joined = std::count_if(
      previous.participants.begin(), previous.participants.end(),
      [](const GroupCallParticipantState& p) { return p.joinStatus == JoinStatus::joined; });
  // This device counts too once it has joined: four joined participants pass, the fifth makes the
  // start fail. Invited or declined ones are not counted.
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
  // An owner that is this device passes, so a repeated start is not refused here.
  if (previous.screenShareOwnerFingerprint && *previous.screenShareOwnerFingerprint != self) {
    const std::string alias = aliasOf(*previous.screenShareOwnerFingerprint, previous);
    throw GroupCallStateError(
        text(alias + " is already sharing the screen.", alias + " 已经在共享屏幕。"));
  }
  // Prepared once for two places: the coordinator is looked up now, to fail before anything
  // changes, and again after the capture, during which it may have gone.
  const std::string coordinatorOffline = text("Coordinator is offline.", "协调者已离线。");
  const bool coordinator = previous.coordinatorFingerprint == self;
  if (!coordinator && !findNearbyDevice(previous.coordinatorFingerprint))
    throw GroupCallStateError(coordinatorOffline);
  // Marked before the capture and the claim, so this copy already names this device.
  const GroupCallRoomState marked =
      setScreenShareOwner(roomId, self, /*localSharing=*/coordinator, /*bumpRevision=*/coordinator);
  // Errors are kept here because the release below has to be awaited, which a catch block does not
  // allow.
  std::exception_ptr failure;
  try {
    if (_media) {
      auto starting = _media->startScreenShare(roomId, sourceId);
      co_await std::move(starting);
    }
    // The claim follows the capture, so a capture that fails or is cancelled sends no claim.
    if (!coordinator) {
      const std::optional<common::Device> target =
          findNearbyDevice(previous.coordinatorFingerprint);
      if (!target) throw GroupCallStateError(coordinatorOffline);
      GroupCallScreenClaimDto claim{{.requestId = platform::crypto::generateUuidV4(),
                                     .roomId = roomId,
                                     .groupId = previous.groupId,
                                     .senderFingerprint = self,
                                     .createdAt = now()}};
      try {
        auto claiming = control()->sendScreenClaim(std::move(claim), *target);
        co_await std::move(claiming);
      } catch (const platform::http::HttpStatusError& e) {
        throwCoordinatorRefusal(e);
      }
      const GroupCallRoomState* now = state().roomsById.find(roomId);
      // The claim suspended, and a snapshot may have changed the owner meanwhile. Only if this
      // device is still the owner does it count as sharing. The local `now` is a room pointer and
      // hides the clock method in this block.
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
      // Not being the owner is no error here: if the share already passed to another device, there
      // is nothing left to give back. An error of the release is logged, so the caller sees the
      // reason for the failed start.
      auto releasing = releaseLocalScreenShare(roomId, /*throwIfNoOwner=*/false);
      co_await std::move(releasing);
    } catch (const std::exception& e) {
      logger().warning(std::string("[GROUP][SCREEN] release after a failed share: ") + e.what());
    }
    std::rethrow_exception(failure);
  }
  // A member stops here; the conversation lines and snapshots below are sent out by the
  // coordinator's branch.
  if (!coordinator) co_return;
  const GroupCallRoomState* current = state().roomsById.find(roomId);
  // Read again because the capture suspended and others may have changed the room. If it is gone
  // from the state, the marked copy stands in. Lines and snapshot use this same copy.
  const GroupCallRoomState latest = current != nullptr ? *current : marked;
  auto messages = screenShareChangeMessages(latest, previous);
  co_await std::move(messages);
  auto syncing = syncRoom(latest);
  co_await std::move(syncing);
}

// Gives up this device's share. The capture stops first, then the coordinator clears the owner
// itself, while a member tells the coordinator and clears its own copy. With throwIfNoOwner false,
// a device that is not the owner simply returns.
asio::awaitable<void> GroupCallService::releaseLocalScreenShare(std::string roomId,
                                                                bool throwIfNoOwner) {
  const GroupCallRoomState* held = state().roomsById.find(roomId);
  if (held == nullptr) co_return;
  const GroupCallRoomState previous = *held;
  const std::string self = ownFingerprint();
  // An empty owner compares unequal to a string, so this covers both nobody sharing and somebody
  // else sharing.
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
    // The cleared room and its predecessor yield one "stopped" line; the snapshot then carries the
    // raised revision to the others.
    auto messages = screenShareChangeMessages(cleared, previous);
    co_await std::move(messages);
    auto syncing = syncRoom(cleared);
    co_await std::move(syncing);
    co_return;
  }
  std::exception_ptr failure;
  // A coordinator that is not nearby is no error: the share still ends on this device.
  if (std::optional<common::Device> target = findNearbyDevice(previous.coordinatorFingerprint)) {
    GroupCallScreenReleaseDto release{{.requestId = platform::crypto::generateUuidV4(),
                                       .roomId = roomId,
                                       .groupId = previous.groupId,
                                       .senderFingerprint = self,
                                       .createdAt = now()}};
    std::vector<common::Device> targets{*target};
    auto sending = control()->sendScreenRelease(std::move(release), std::move(targets));
    std::vector<GroupCallSendFailure> failures = co_await std::move(sending);
    if (!failures.empty()) failure = failures.front().error;
  }
  // Done even when the release could not be delivered, because the capture has already stopped;
  // the delivery error is rethrown afterwards. Throwing first would leave this device recorded as
  // owner of a share that no longer runs.
  setScreenShareOwner(roomId, std::nullopt, false, /*bumpRevision=*/false);
  if (failure) std::rethrow_exception(failure);
}

// ---- member ----

// ---- media ----

asio::awaitable<void> GroupCallService::receiveMediaOffer(GroupCallMediaOfferDto offer) {
  // Without media the offer is dropped quietly, so the route still answers 200. Answers and
  // candidates are treated the same way.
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

// Flips the microphone of a room with a running mesh; without one the stored flag stays, since
// there is nothing to mute. The mesh is switched first, then the flag is written to the room and
// to this device's participant entry, in one edit. No snapshot is sent from here.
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

// This device, the nearby devices, the groups, the chat and the current language.
class ProgramGroupCallHost final : public GroupCallHost {
 public:
  explicit ProgramGroupCallHost(platform::state::Container& container) : _container(container) {}

  common::Device ownDevice() override { return _container.read(deviceFullInfoProvider); }

  std::vector<common::Device> nearbyDevices() override {
    std::vector<common::Device> devices;
    for (auto& [key, device] : _container.read(nearbyDevicesProvider).allDevices()) {
      devices.push_back(device);
    }
    return devices;
  }

  std::optional<Group> findGroup(const std::string& id) override {
    const Group* group = _container.read(groupProvider).find(id);
    return group != nullptr ? std::optional<Group>(*group) : std::nullopt;
  }

  asio::awaitable<void> addSystemMessage(GroupCallSystemMessage m) override {
    AddGroupSystemMessageAction add(std::move(m.groupId), std::move(m.groupName), m.memberCount,
                                    std::move(m.text), m.outgoing, m.incrementUnread);
    // The action owns its strings, moved in from the message, so it depends on nothing of the
    // caller's while the dispatch is awaited.
    auto adding = _container.dispatchAsync(chatProvider, std::move(add));
    co_await std::move(adding);
  }

  bool chinese() override {
    // Matches the one simplified-Chinese locale; other locales get the English texts.
    return LocaleSettings::instance().current().meta().locale == AppLocale::zhCn;
  }

 private:
  platform::state::Container& _container;
};

// The persistence service's list, written on its writer.
class ProgramGroupCallRoomStore final : public GroupCallRoomStore {
 public:
  ProgramGroupCallRoomStore(PersistenceWriter writer, PersistenceService* persistence)
      : _writer(std::move(writer)), _persistence(persistence) {}

  std::vector<Json> load() override { return _persistence->getGroupCallRooms(); }

  asio::awaitable<void> store(std::vector<Json> rooms) override {
    // The job owns the list and carries its own copy of the pointer, so it needs nothing from this
    // object while it runs. It is mutable so that the list can be moved out of it.
    auto writing = _writer.run([persistence = _persistence, rooms = std::move(rooms)]() mutable {
      persistence->setGroupCallRooms(std::move(rooms));
    });
    co_await std::move(writing);
  }

 private:
  PersistenceWriter _writer;
  PersistenceService* _persistence;
};

}  // namespace

GroupCallServiceParts programGroupCallServiceParts(platform::state::Ref& ref) {
  platform::state::Container& container = ref;
  return GroupCallServiceParts{
      .host = std::make_shared<ProgramGroupCallHost>(container),
      .clock = std::make_shared<LoopCallClock>(container.home().executor()),
      .store = std::make_shared<ProgramGroupCallRoomStore>(ref.read(persistenceWriterProvider),
                                                           &ref.read(persistenceProvider).get()),
      .control = ref.read(groupCallControlProvider),
      .activity = ref.read(callActivityProvider),
  };
}

// Built in two steps because the mesh needs the service it works for. The constructor therefore
// runs without media, which the null checks on _media allow for. The service lives on the heap, so
// its address stays the same when the pointer is handed to the caller.
std::unique_ptr<GroupCallService> makeProgramGroupCallService(platform::state::Ref& ref) {
  auto service = std::make_unique<GroupCallService>(programGroupCallServiceParts(ref));
  service->setMedia(makeProgramGroupAudioMesh(ref, *service));
  return service;
}

}  // namespace zt::app
