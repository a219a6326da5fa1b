#pragma once
// GroupCallService: every group call room this device knows in this run, at most one of them
// active. The device that starts a room coordinates it: it invites, records answers and leaves,
// raises the revision and sends the whole room to the others, who adopt its snapshots. Rooms
// are stored (the 20 newest) and a room that was live when the program stopped comes back
// failed "interrupted". Runs on the core loop; its outside world comes in through the small
// interfaces of GroupCallServiceParts so tests can drive it alone. The service is the facade
// the program holds: the coordinator's actions are GroupCallCoordinator's, the other devices'
// GroupCallMember's; the rooms' state, their store and this device's screen share stay here.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/group/group.h"
#include "app/model/group_call/group_call_dtos.h"
#include "app/model/group_call/group_call_room.h"
#include "app/provider/group_call/group_call_ports.h"
#include "common/model/device.h"
#include "platform/json/codec.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::platform::media {
class VideoFrameRelay;
}

namespace zt::app {

namespace asio = boost::asio;

class GroupCallCoordinator;
class GroupCallMember;

// A refused screen share step. It describes itself as "Bad state: " + its text, which is what
// a refused claimant is answered with; text() is the refusal alone.
class GroupCallStateError : public std::logic_error {
 public:
  explicit GroupCallStateError(const std::string& text)
      : std::logic_error("Bad state: " + text), _text(text) {}
  const std::string& text() const { return _text; }

 private:
  std::string _text;
};

inline constexpr std::size_t kMaxGroupCallParticipants = 6;
inline constexpr std::size_t kStoredGroupCallRooms = 20;

struct GroupCallPreflightResult {
  std::vector<common::Device> eligibleDevices{};
  std::vector<std::string> offlineFingerprints{};
  std::vector<std::string> unsupportedFingerprints{};
  bool exceedsLimit = false;
};

class GroupCallService : public platform::state::Notifier<GroupCallState> {
 public:
  explicit GroupCallService(GroupCallServiceParts parts);
  ~GroupCallService() override;

  // Mesh, once it exists; the service only tells it what the rooms do.
  void setMedia(std::shared_ptr<GroupCallMedia> media) { _media = std::move(media); }

  bool hasActiveRoom() const;
  GroupCallPreflightResult buildPreflight(const Group& group) const;

  // Coordinator side.
  asio::awaitable<GroupCallRoomState> startRoomForGroup(std::string groupId);
  asio::awaitable<GroupCallRoomState> startRoom(Group group);
  asio::awaitable<void> receiveInviteAnswer(GroupCallInviteAnswerDto answer);
  asio::awaitable<void> receiveLeave(GroupCallLeaveDto leave);
  // A room already ended or failed here stays as it is: no second end, no second summary.
  asio::awaitable<void> endRoom(std::string roomId, std::optional<std::string> reason = {});

  // The room's screen share owner, kept by the coordinator: a claim from a joined participant
  // is granted unless another owns it (refusals throw the text the claimant is answered with);
  // a release counts only from the owner. Each grant or release raises the revision and syncs.
  asio::awaitable<void> receiveScreenClaim(GroupCallScreenClaimDto claim);
  asio::awaitable<void> receiveScreenRelease(GroupCallScreenReleaseDto release);
  // This device starts or stops sharing its screen in the active room; each refusal throws its
  // text. The coordinator sets itself as owner; another device marks itself, shares, then
  // claims from the coordinator, and gives the mark back when any of that fails.
  asio::awaitable<void> toggleScreenShare(std::string roomId, bool enabled,
                                          std::optional<std::string> sourceId = {});
  // Kept on this device only (syncs keep it); while this device shares, its capture restarts
  // on the same source at the new numbers and every peer is offered the change.
  asio::awaitable<void> setScreenShareQuality(std::string roomId, ScreenShareQuality quality);
  // The decoded frames of the room's screen share owner (another device), for the screens: one
  // relay per room for as long as the service lives, following the owner as it changes; no
  // frames while this device owns the share or nobody does. Thread-safe once returned.
  std::shared_ptr<platform::media::VideoFrameRelay> remoteShareFrames(const std::string& roomId);
  // Another device owns the room's share and its screen arrives here.
  bool hasRemoteScreenShare(const std::string& roomId) const;

  // Member side.
  asio::awaitable<void> receiveInvite(GroupCallInviteDto invite);
  asio::awaitable<void> answerInvite(std::string roomId, bool accepted);
  asio::awaitable<void> receiveRoomSync(GroupCallRoomSyncDto sync);
  asio::awaitable<void> leaveRoom(std::string roomId);
  // Writes the room's one end summary; a repeated end changes nothing.
  asio::awaitable<void> receiveEnd(GroupCallEndDto end);

  // Media messages go to the mesh; without one they are dropped.
  asio::awaitable<void> receiveMediaOffer(GroupCallMediaOfferDto offer);
  asio::awaitable<void> receiveMediaAnswer(GroupCallMediaAnswerDto answer);
  asio::awaitable<void> receiveMediaCandidate(GroupCallMediaCandidateDto candidate);
  void toggleLocalMute(const std::string& roomId);

  // After a chat archive import: every room's media goes, the imported rooms are restored.
  asio::awaitable<void> reloadFromPersistence();

  // For the mesh: true while this device's accepting answer for the room is being sent.
  bool carriesAcceptedMark(const std::string& roomId) const;
  // The coordinator has given this device its join time in the room (its own rooms: always),
  // so both sides of each pair agree which one offers.
  bool joinTimesSettled(const std::string& roomId) const;
  // Failure marks of the mesh: participant failed with reason, its link too.
  void markParticipantFailed(const std::string& roomId, const std::string& fingerprint,
                             const std::string& reason);
  void updatePeerLink(const std::string& roomId, const std::string& fingerprint,
                      const GroupCallPeerLinkState::Change& change);
  void setRoomError(const std::string& roomId, const std::string& errorMessage);
  std::optional<common::Device> findNearbyDevice(const std::string& fingerprint) const;
  std::string ownFingerprint() const;
  // The simplified-Chinese text under that locale, else the English one.
  std::string localized(std::string english, std::string chinese) const {
    return text(std::move(english), std::move(chinese));
  }

  // "mm:ss" under an hour, else "hh:mm:ss"; negative counts as 0.
  static std::string formatDuration(std::int64_t seconds);

 private:
  friend class GroupCallCoordinator;
  friend class GroupCallMember;

  struct Built {
    GroupCallState state;
    std::vector<GroupCallRoomState> interrupted;
    std::vector<GroupCallRoomState> restored;
    std::int64_t at = 0;
  };
  Built buildPersistedState();
  void scheduleRecovery(Built built);
  void applyState(GroupCallState next);
  // Replaces the state and tells the call activity whether a room is live.
  void installState(GroupCallState next);
  common::Device ownDevice() const;
  std::vector<common::Device> nearbyDevices() const;
  std::int64_t now() const;
  const std::shared_ptr<GroupCallControlService>& control() const { return _parts.control; }
  bool oneToOneCallBusy() const;
  // Points each room's frame relay at the room's owner now.
  void routeShareFrames();
  void persistRooms(const GroupCallState& state);
  static asio::awaitable<void> writeLoop(GroupCallService* self, std::shared_ptr<bool> alive);
  static asio::awaitable<void> recover(GroupCallService* self, std::shared_ptr<bool> alive,
                                       Built built);
  // Throws "Group call room not found." for an unknown id.
  GroupCallRoomState updateRoom(
      const std::string& roomId,
      const std::function<GroupCallRoomState(GroupCallRoomState)>& change);
  GroupCallState withRoom(GroupCallState state, const GroupCallRoomState& room) const;
  std::string aliasOf(const std::string& fingerprint, const GroupCallRoomState& room) const;
  std::vector<common::Device> targetsForRoom(const GroupCallRoomState& room,
                                             const std::string& excluded) const;
  asio::awaitable<void> syncRoom(GroupCallRoomState room);
  // The owner (none: cleared) in the room and its participants' flags; the revision rises
  // when `bumpRevision`.
  GroupCallRoomState setScreenShareOwner(const std::string& roomId,
                                         std::optional<std::string> owner, bool localSharing,
                                         bool bumpRevision);
  // "<alias> stopped/started screen share" when the owner changed between the two.
  // Stops this device's share and gives up its owner mark (throws when it holds none and
  // `throwIfNoOwner`). A release the coordinator cannot be told of still clears the local mark,
  // so that a later start is not refused by a stale owner; the failure is passed on.
  asio::awaitable<void> releaseLocalScreenShare(std::string roomId, bool throwIfNoOwner);
  asio::awaitable<void> screenShareChangeMessages(GroupCallRoomState room,
                                                  std::optional<GroupCallRoomState> previous);
  asio::awaitable<void> systemMessage(const GroupCallRoomState& room, int memberCount,
                                      std::string text, bool outgoing, bool incrementUnread);
  std::string endedSummary(const GroupCallRoomState& room, std::int64_t endAt) const;
  std::string text(std::string english, std::string chinese) const;
  void scheduleMesh(const std::string& roomId);
  asio::awaitable<void> closePeer(const std::string& roomId, const std::string& fingerprint);
  asio::awaitable<void> disposeRoom(const std::string& roomId);

  GroupCallServiceParts _parts;
  std::unique_ptr<GroupCallCoordinator> _coordinator;
  std::unique_ptr<GroupCallMember> _member;
  std::shared_ptr<GroupCallMedia> _media;
  std::map<std::string, std::shared_ptr<platform::media::VideoFrameRelay>> _shareFrames;
  // Rooms whose end summary this run has written.
  std::set<std::string> _summarized;
  // Room writes coalesce: a change made while a write waits replaces the list it will write.
  std::optional<std::vector<platform::json::Json>> _pendingRooms;
  bool _writing = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// "Group call interrupted · 01:35" and the like; durations clamped to 0..2^31 ms.
std::vector<GroupCallRoomState> restoreInterruptedGroupCallRooms(
    std::vector<GroupCallRoomState> rooms, std::int64_t now);
// The short reason of a failed send or set-up ("unsupported", "http-403", "busy", ...).
std::string classifyGroupCallFailureReason(const std::exception_ptr& error,
                                           const std::string& fallback);

GroupCallServiceParts programGroupCallServiceParts(platform::state::Ref& ref);
// The service with the program's parts and its audio mesh.
std::unique_ptr<GroupCallService> makeProgramGroupCallService(platform::state::Ref& ref);

inline const platform::state::NotifierProvider<GroupCallService> groupCallProvider{
    makeProgramGroupCallService};

}  // namespace zt::app
