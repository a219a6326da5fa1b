#pragma once
// GroupAudioMesh: the audio of the rooms this device has joined. One microphone per room and
// one peer connection per other joined participant; of each pair only one side offers, decided
// on the join times the coordinator assigned, so both sides agree. An offered peer that does
// not answer within 25 s is marked join-timeout; a connection that reports `disconnected`
// counts as failed only when it has not recovered after a grace period. Candidates that arrive
// before their peer exists wait for it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/call/screen_share_quality.h"
#include "app/model/group_call/group_call_dtos.h"
#include "app/provider/call/call_clock.h"
#include "app/provider/group_call/group_call_service.h"
#include "platform/media/media_negotiation.h"
#include "platform/media/media_peer.h"

namespace zt::platform::media {
class AudioIO;
class ToneAnalyser;
}  // namespace zt::platform::media

namespace zt::app {

class GroupCallControlService;
class ScreenCapture;

inline constexpr std::chrono::seconds kGroupCallJoinTimeout{25};
// Offers go out two at a time with this pause after each pair.
inline constexpr std::chrono::milliseconds kGroupCallOfferPause{200};
// A `disconnected` link often recovers by itself (a lost ICE check or two).
inline constexpr std::chrono::seconds kGroupCallDisconnectGrace{5};
// Candidates kept for one sender whose offer has not arrived yet.
inline constexpr std::size_t kMaxEarlyCandidates = 64;

// The media a room's mesh is made of.
class GroupCallPeers {
 public:
  virtual ~GroupCallPeers() = default;
  // The room's microphone (and speakers); throws when it cannot be opened.
  virtual std::shared_ptr<platform::media::AudioIO> openAudio(const std::string& roomId) = 0;
  // One connection to a remote participant; its events must arrive on the core loop.
  virtual asio::awaitable<std::shared_ptr<platform::media::MediaPeer>> createPeer(
      std::shared_ptr<platform::media::AudioIO> audio, std::string remoteFingerprint,
      platform::media::MediaPeerEvents events) = 0;
};

struct GroupAudioMeshLimits {
  std::chrono::milliseconds joinTimeout = kGroupCallJoinTimeout;
  std::chrono::milliseconds offerPause = kGroupCallOfferPause;
  std::chrono::milliseconds disconnectGrace = kGroupCallDisconnectGrace;
  // How long a new offer waits for the answer to the one before.
  std::chrono::milliseconds negotiationWait = platform::media::kNegotiationWaitLimit;
};

struct GroupAudioMeshParts {
  std::shared_ptr<GroupCallControlService> control{};
  std::shared_ptr<GroupCallPeers> peers{};
  std::shared_ptr<CallClock> clock{};
  // None: this device cannot share its screen.
  std::shared_ptr<ScreenCapture> screenCapture{};
  GroupAudioMeshLimits limits{};
};

class GroupAudioMesh final : public GroupCallMedia {
 public:
  GroupAudioMesh(GroupCallService& service, GroupAudioMeshParts parts);
  ~GroupAudioMesh() override;

  void scheduleMesh(const std::string& roomId) override;
  bool hasRuntime(const std::string& roomId) const override { return _rooms.contains(roomId); }
  asio::awaitable<void> closePeer(std::string roomId, std::string fingerprint) override;
  asio::awaitable<void> disposeRoom(std::string roomId) override;
  void setMuted(const std::string& roomId, bool muted) override;
  asio::awaitable<void> receiveOffer(GroupCallMediaOfferDto offer) override;
  asio::awaitable<void> receiveAnswer(GroupCallMediaAnswerDto answer) override;
  asio::awaitable<void> receiveCandidate(GroupCallMediaCandidateDto candidate) override;
  // One capture for the room, linked to every peer (and to peers made while it runs); each
  // peer is offered the change. Stopping unlinks it and offers again.
  asio::awaitable<void> startScreenShare(std::string roomId,
                                         std::optional<std::string> sourceId) override;
  asio::awaitable<void> stopScreenShare(std::string roomId) override;
  asio::awaitable<void> restartScreenShare(std::string roomId) override;
  bool sharesScreen(const std::string& roomId) const;

  // The later joiner offers; equal times: the lower fingerprint.
  static bool shouldCreateOffer(const GroupCallRoomState& room, const std::string& own,
                                const GroupCallParticipantState& remote);

  asio::awaitable<void> meshStep(std::string roomId);
  asio::awaitable<void> createOfferForPeer(std::string remote, std::string roomId,
                                           bool force = false);
  // A new offer to every peer of the room, two at a time with a pause after each pair.
  asio::awaitable<void> renegotiateAllPeers(std::string roomId);
  bool hasJoinTimer(const std::string& roomId, const std::string& remote) const {
    return _joinTimers.contains(key(roomId, remote));
  }
  std::size_t peerCount(const std::string& roomId) const;

 private:
  struct PeerSession {
    std::shared_ptr<platform::media::MediaPeer> peer;
    // The offer rule's answerer is the polite side when offers cross.
    std::shared_ptr<platform::media::MediaNegotiation> negotiation;
    bool makingOffer = false;
    bool connected = false;
    std::int64_t offerRevision = 0;
    std::vector<GroupCallMediaCandidateDto> pendingCandidates;
    std::unique_ptr<CallTimer> disconnectGrace;
  };
  struct RuntimeRoom {
    std::string roomId;
    std::shared_ptr<platform::media::AudioIO> audio;
    bool muted = false;
    std::map<std::string, std::shared_ptr<PeerSession>> peers;
    // This device's screen while it shares, and the source it was asked for.
    std::shared_ptr<platform::media::VideoSource> screen;
    std::optional<std::string> screenSourceId;
  };

  static std::string key(const std::string& roomId, const std::string& remote) {
    return roomId + "::" + remote;
  }
  RuntimeRoom& ensureRuntimeRoom(const GroupCallRoomState& room);
  asio::awaitable<std::shared_ptr<PeerSession>> ensurePeer(std::string remote, std::string roomId);
  std::shared_ptr<PeerSession> sessionOf(const std::string& roomId,
                                         const std::string& remote) const;
  asio::awaitable<void> flushPendingCandidates(std::shared_ptr<PeerSession> session);
  void startJoinTimeout(const std::string& roomId, const std::string& remote);
  void cancelJoinTimeout(const std::string& roomId, const std::string& remote);
  void onConnectionState(const std::string& roomId, const std::string& remote,
                         const std::string& state);
  void onRemoteTrack(const std::string& roomId, const std::string& remote,
                     const platform::media::RemoteTrack& track, bool added);
  void onLocalCandidate(const std::string& roomId, const std::string& remote,
                        const platform::media::IceCandidate& candidate);
  void failLink(const std::string& roomId, const std::string& remote, const std::string& reason);
  // The room's quality from the service's copy (the default when the room is gone).
  ScreenShareQuality qualityOf(const std::string& roomId) const;
  // An offer's or answer's text with the share's bandwidth line while this device shares.
  std::string tuneSdp(const std::string& roomId, const std::string& sdp) const;
  // Links the room's screen (or nothing) to one peer at the room's numbers; throws when the
  // capture cannot be linked.
  void linkScreen(const RuntimeRoom& room, platform::media::MediaPeer& peer) const;

  GroupCallService& _service;
  GroupAudioMeshParts _parts;
  std::map<std::string, RuntimeRoom> _rooms;
  std::map<std::string, std::unique_ptr<CallTimer>> _joinTimers;
  // Candidates by (room, sender) that came before the sender's offer made its peer.
  std::map<std::pair<std::string, std::string>, std::vector<GroupCallMediaCandidateDto>>
      _earlyCandidates;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Under ZENTROVE_GROUP_CALL_TONE, what this device hears from one remote participant.
std::shared_ptr<platform::media::ToneAnalyser> groupCallToneAnalyser(const std::string& remote);

// The program's mesh: webrtcbin peers with the desktop's microphone and speakers.
std::shared_ptr<GroupAudioMesh> makeProgramGroupAudioMesh(platform::state::Ref& ref,
                                                          GroupCallService& service);

}  // namespace zt::app
