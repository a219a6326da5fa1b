/*
 * Turns a peer's group-call request into one call on the group call service. A handler decodes the
 * body, decides from this device's own copy of the group or room whether the sender may send it,
 * and passes the record through finish(), which turns the outcome into 200 or 409. Invitations and
 * snapshots are judged against the local group, because the room may not be held yet; the other
 * messages need a held room. Nothing is kept between requests: groups and rooms are looked up in
 * the container when a request needs them.
 */
#include "app/provider/group_call/group_call_routes.h"

#include "app/model/group_call/group_call_dtos.h"
#include "app/provider/call/call_service.h"
#include "app/provider/group/group_sender_check.h"
#include "app/provider/group/group_service.h"
#include "app/provider/group_call/group_call_service.h"
#include "app/provider/network/server/request_ext.h"
#include "common/model/api_route.h"
#include "common/util/logger.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace {

namespace state = platform::state;
using platform::json::Json;
using Request = http::HttpRequest;
using Response = http::HttpResponse;

constexpr std::string_view kGroupNotFound = "Group not found";
constexpr std::string_view kRoomNotFound = "Room not found";
constexpr std::string_view kNoPermission = "No permission";
constexpr std::string_view kBusy = "Group call busy";

// One instance serves the ten routes of an installation. Requests can overlap at a co_await, so
// whatever belongs to one request lives in its coroutine frame and not in a field.
class GroupCallRoutes {
 public:
  GroupCallRoutes(state::Container& container, RouteContext context)
      : _c(container), _context(std::move(context)) {}

  asio::awaitable<void> invite(Request& q, Response& r);
  asio::awaitable<void> inviteAnswer(Request& q, Response& r);
  asio::awaitable<void> roomSync(Request& q, Response& r);
  asio::awaitable<void> leave(Request& q, Response& r);
  asio::awaitable<void> end(Request& q, Response& r);
  asio::awaitable<void> screen(Request& q, Response& r, bool claim);
  asio::awaitable<void> mediaOffer(Request& q, Response& r);
  asio::awaitable<void> mediaAnswer(Request& q, Response& r);
  asio::awaitable<void> mediaCandidate(Request& q, Response& r);

 private:
  // Gives the decoded record, or nothing; on nothing the handlers return without writing an answer
  // of their own. `read` turns the parsed JSON into the DTO, and the body limit is the same for
  // all ten routes.
  template <typename Read>
  auto readDto(Request& q, Response& r, Read read) {
    return readPeerRecord(q, r, kMaxGroupCallBodyBytes, std::move(read));
  }
  GroupCallService& calls() { return _c.notifier(groupCallProvider); }
  // A copy, not the provider's pointer: the handlers suspend between the lookup and the last use,
  // and the group list may change in that time.
  std::optional<Group> group(const std::string& id) const {
    const Group* found = _c.read(groupProvider).find(id);
    return found != nullptr ? std::optional<Group>(*found) : std::nullopt;
  }
  // A copy for the same reason: a state change during a suspension would leave a pointer into the
  // old room map dangling.
  std::optional<GroupCallRoomState> room(const std::string& id) {
    const GroupCallRoomState* found = calls().state().roomsById.find(id);
    return found != nullptr ? std::optional<GroupCallRoomState>(*found) : std::nullopt;
  }
  // A group that is not held locally is passed on as null, which leaves the decision to
  // groupSenderVerified.
  bool verified(const Request& q, const std::string& sender, const std::string& groupId) const {
    const std::optional<Group> local = group(groupId);
    return groupSenderVerified(_c, _context, q, sender, local ? &*local : nullptr);
  }
  // A participant of the held room whose request proves it.
  bool participantSender(const Request& q, const GroupCallRoomState& held,
                         const std::string& sender) const {
    // The group comes from the held room, not from the message, so a sender cannot choose which
    // group it is checked against. The participant lookup runs first and spares the request check
    // for strangers to the room.
    return held.participantOf(sender) != nullptr && verified(q, sender, held.groupId);
  }
  // A live group room or a one-to-one call each occupies the device. Only invite() asks this;
  // messages for a room already held must get through during the call.
  bool busy() { return calls().hasActiveRoom() || _c.notifier(callProvider).isBusy(); }
  // The held room a message names, when `allowed` passes for it; otherwise answers 404 (no such
  // room) or 403 and gives nothing.
  template <typename Allowed>
  asio::awaitable<std::optional<GroupCallRoomState>> permittedRoom(Response& r,
                                                                   const std::string& roomId,
                                                                   Allowed allowed) {
    // The check sees this copy and the caller gets the same one, so the permission and the
    // returned room describe one moment even if the state moves on meanwhile.
    std::optional<GroupCallRoomState> held = room(roomId);
    if (!held) {
      co_await respondMessage(r, 404, kRoomNotFound);
      co_return std::nullopt;
    }
    if (!allowed(*held)) {
      co_await respondMessage(r, 403, kNoPermission);
      co_return std::nullopt;
    }
    co_return held;
  }
  // A message to this device's room from one of its participants.
  auto toCoordinatorFrom(const Request& q, const std::string& sender) const {
    // Captures the request and the sender by reference. The handlers use the predicate up within
    // permittedRoom and move the DTO into the service only afterwards; moving it earlier would
    // empty the string being compared.
    return [this, &q, &sender](const GroupCallRoomState& held) {
      return held.coordinatorFingerprint == _context.fingerprint &&
             participantSender(q, held, sender);
    };
  }
  // A media message addressed to this device, between two participants.
  auto mediaBetweenParticipants(const Request& q, const std::string& sender,
                                const std::string& target) const {
    // Three conditions: the message names this device as its target, this device is in the room,
    // and the sender is a proven participant. The coordinator has no special role here, since
    // media runs directly between two participants.
    return [this, &q, &sender, &target](const GroupCallRoomState& held) {
      return target == _context.fingerprint &&
             held.participantOf(_context.fingerprint) != nullptr &&
             participantSender(q, held, sender);
    };
  }
  // Runs the service's handling; 200 when it finished, 409 with its text when it failed.
  asio::awaitable<void> finish(Response& r, asio::awaitable<void> work);

  state::Container& _c;
  RouteContext _context;
};

// `work` is a coroutine that has not started: an asio awaitable runs its body when awaited, so
// what the service throws surfaces inside the try below.
asio::awaitable<void> GroupCallRoutes::finish(Response& r, asio::awaitable<void> work) {
  std::string failure;
  bool failed = false;
  try {
    co_await std::move(work);
  } catch (const std::exception& e) {
    // Only noted here, because C++ forbids co_await inside a catch block; the 409 is sent after
    // it.
    failed = true;
    failure = e.what();
  }
  if (failed) {
    co_await respondMessage(r, 409, failure);
    co_return;
  }
  co_await respondOk(r);
}

asio::awaitable<void> GroupCallRoutes::invite(Request& q, Response& r) {
  std::optional<GroupCallInviteDto> dto = co_await readDto(
      q, r, [](const Json& j) { return platform::json::fromJson<GroupCallInviteDto>(j); });
  if (!dto) co_return;
  // A reference into the DTO, as is `sender` below. Both stay valid until the DTO is moved into
  // receiveInvite at the end, so no check may be placed after that move.
  const GroupCallRoomState& snapshot = dto->snapshot.room;
  const std::optional<Group> local = group(snapshot.groupId);
  if (!local) {
    co_await respondMessage(r, 404, kGroupNotFound);
    co_return;
  }
  // Only the room's coordinator invites, and it must belong to the group.
  const std::string& sender = dto->senderFingerprint;
  // The snapshot is the sender's own claim, so its coordinator must be the sender itself, and both
  // devices must be members of the group as this device knows it. The request check stands last
  // and is reached once the plain comparisons have passed.
  if (!local->hasMember(_context.fingerprint) || !local->hasMember(sender) ||
      sender != snapshot.coordinatorFingerprint ||
      !groupSenderVerified(_c, _context, q, sender, &*local)) {
    co_await respondMessage(r, 403, kNoPermission);
    co_return;
  }
  // Asked after the permission check, so a sender without permission gets 403 even during a call.
  // A permitted one gets 409, which classifyGroupCallFailureReason maps to "busy".
  if (busy()) {
    co_await respondMessage(r, 409, kBusy);
    co_return;
  }
  co_await finish(r, calls().receiveInvite(std::move(*dto)));
}

asio::awaitable<void> GroupCallRoutes::inviteAnswer(Request& q, Response& r) {
  std::optional<GroupCallInviteAnswerDto> dto = co_await readDto(
      q, r, [](const Json& j) { return platform::json::fromJson<GroupCallInviteAnswerDto>(j); });
  if (!dto) co_return;
  // An answer is accepted just by the device that coordinates the room; on another member's device
  // the same message gets 403. The predicate borrows the sender from the DTO, which must therefore
  // stay whole until permittedRoom returns.
  const auto allowed = toCoordinatorFrom(q, dto->senderFingerprint);
  const std::optional<GroupCallRoomState> held = co_await permittedRoom(r, dto->roomId, allowed);
  if (!held) co_return;
  co_await finish(r, calls().receiveInviteAnswer(std::move(*dto)));
}

asio::awaitable<void> GroupCallRoutes::roomSync(Request& q, Response& r) {
  std::optional<GroupCallRoomSyncDto> dto = co_await readDto(
      q, r, [](const Json& j) { return platform::json::fromJson<GroupCallRoomSyncDto>(j); });
  if (!dto) co_return;
  const GroupCallRoomState& snapshot = dto->snapshot.room;
  const std::optional<Group> local = group(snapshot.groupId);
  if (!local) {
    co_await respondMessage(r, 404, kGroupNotFound);
    co_return;
  }
  const std::string& sender = dto->senderFingerprint;
  // May be empty: a snapshot can name a room this device does not hold, and then the group checks
  // alone decide. For a held room the coordinator must also match, so a snapshot cannot hand the
  // room to another coordinator. There is no busy check, because snapshots arrive during the call
  // itself.
  const std::optional<GroupCallRoomState> held = room(snapshot.roomId);
  if (!local->hasMember(_context.fingerprint) || !local->hasMember(sender) ||
      sender != snapshot.coordinatorFingerprint ||
      (held && held->coordinatorFingerprint != sender) ||
      !groupSenderVerified(_c, _context, q, sender, &*local)) {
    co_await respondMessage(r, 403, kNoPermission);
    co_return;
  }
  co_await finish(r, calls().receiveRoomSync(std::move(*dto)));
}

asio::awaitable<void> GroupCallRoutes::leave(Request& q, Response& r) {
  std::optional<GroupCallLeaveDto> dto = co_await readDto(
      q, r, [](const Json& j) { return platform::json::fromJson<GroupCallLeaveDto>(j); });
  if (!dto) co_return;
  // Leaving is reported to the coordinator, so the rule is the one for invitation answers: the
  // room is this device's own and the sender is a participant.
  const auto allowed = toCoordinatorFrom(q, dto->senderFingerprint);
  const std::optional<GroupCallRoomState> held = co_await permittedRoom(r, dto->roomId, allowed);
  if (!held) co_return;
  co_await finish(r, calls().receiveLeave(std::move(*dto)));
}

asio::awaitable<void> GroupCallRoutes::end(Request& q, Response& r) {
  std::optional<GroupCallEndDto> dto = co_await readDto(
      q, r, [](const Json& j) { return platform::json::fromJson<GroupCallEndDto>(j); });
  if (!dto) co_return;
  const std::string& sender = dto->senderFingerprint;
  // The reverse direction of leave: the coordinator of the held room must be the sender. Its place
  // in the participant list is not asked for.
  const auto fromCoordinator = [this, &q, &sender](const GroupCallRoomState& held) {
    return sender == held.coordinatorFingerprint && verified(q, sender, held.groupId);
  };
  const std::optional<GroupCallRoomState> held =
      co_await permittedRoom(r, dto->roomId, fromCoordinator);
  if (!held) co_return;
  co_await finish(r, calls().receiveEnd(std::move(*dto)));
}

asio::awaitable<void> GroupCallRoutes::screen(Request& q, Response& r, bool claim) {
  // Claim and release are parsed as their own types but kept as the shared base record, so one set
  // of checks serves both. The service gets the specific type back below, rebuilt from that base.
  std::optional<GroupCallRoomMessageDto> dto =
      co_await readDto(q, r, [claim](const Json& j) -> GroupCallRoomMessageDto {
        if (claim) return platform::json::fromJson<GroupCallScreenClaimDto>(j);
        return platform::json::fromJson<GroupCallScreenReleaseDto>(j);
      });
  if (!dto) co_return;
  const std::optional<GroupCallRoomState> held = room(dto->roomId);
  if (!held) {
    co_await respondMessage(r, 404, kRoomNotFound);
    co_return;
  }
  // The rule of toCoordinatorFrom, written out: the coordinator decides who owns the share, so it
  // alone takes claims and releases.
  if (held->coordinatorFingerprint != _context.fingerprint ||
      !participantSender(q, *held, dto->senderFingerprint)) {
    co_await respondMessage(r, 403, kNoPermission);
    co_return;
  }
  // A refused claim leaves the service as an exception and becomes a 409 with its text. The
  // claimant's throwCoordinatorRefusal looks for that text.
  if (claim) {
    GroupCallScreenClaimDto message{*dto};
    co_await finish(r, calls().receiveScreenClaim(std::move(message)));
  } else {
    GroupCallScreenReleaseDto message{*dto};
    co_await finish(r, calls().receiveScreenRelease(std::move(message)));
  }
}

asio::awaitable<void> GroupCallRoutes::mediaOffer(Request& q, Response& r) {
  std::optional<GroupCallMediaOfferDto> dto = co_await readDto(
      q, r, [](const Json& j) { return platform::json::fromJson<GroupCallMediaOfferDto>(j); });
  if (!dto) co_return;
  // Borrows both fingerprints from the DTO, so the move into the service has to come after
  // permittedRoom. The answer and candidate handlers follow the same order.
  const auto allowed = mediaBetweenParticipants(q, dto->senderFingerprint, dto->targetFingerprint);
  const std::optional<GroupCallRoomState> held = co_await permittedRoom(r, dto->roomId, allowed);
  if (!held) co_return;
  co_await finish(r, calls().receiveMediaOffer(std::move(*dto)));
}

asio::awaitable<void> GroupCallRoutes::mediaAnswer(Request& q, Response& r) {
  std::optional<GroupCallMediaAnswerDto> dto = co_await readDto(
      q, r, [](const Json& j) { return platform::json::fromJson<GroupCallMediaAnswerDto>(j); });
  if (!dto) co_return;
  const auto allowed = mediaBetweenParticipants(q, dto->senderFingerprint, dto->targetFingerprint);
  const std::optional<GroupCallRoomState> held = co_await permittedRoom(r, dto->roomId, allowed);
  if (!held) co_return;
  co_await finish(r, calls().receiveMediaAnswer(std::move(*dto)));
}

asio::awaitable<void> GroupCallRoutes::mediaCandidate(Request& q, Response& r) {
  std::optional<GroupCallMediaCandidateDto> dto = co_await readDto(
      q, r, [](const Json& j) { return platform::json::fromJson<GroupCallMediaCandidateDto>(j); });
  if (!dto) co_return;
  const auto allowed = mediaBetweenParticipants(q, dto->senderFingerprint, dto->targetFingerprint);
  const std::optional<GroupCallRoomState> held = co_await permittedRoom(r, dto->roomId, allowed);
  if (!held) co_return;
  co_await finish(r, calls().receiveMediaCandidate(std::move(*dto)));
}

}  // namespace

// The returned installer keeps a reference to the container, which must outlive the installer and
// the routes it adds.
RouteInstaller groupCallRouteInstaller(state::Container& container) {
  return [&container](SimpleServerRouteBuilder& routes, const RouteContext& context) {
    // The route lambdas share ownership of the handler object, so it lives as long as one of them
    // is registered. Running the installer again makes a new object with that run's context.
    auto h = std::make_shared<GroupCallRoutes>(container, context);
    using common::ApiRoute;
    routes.addRoute(ApiRoute::groupCallInvite,
                    [h](Request& q, Response& r) { return h->invite(q, r); });
    routes.addRoute(ApiRoute::groupCallInviteAnswer,
                    [h](Request& q, Response& r) { return h->inviteAnswer(q, r); });
    routes.addRoute(ApiRoute::groupCallRoomSync,
                    [h](Request& q, Response& r) { return h->roomSync(q, r); });
    routes.addRoute(ApiRoute::groupCallLeave,
                    [h](Request& q, Response& r) { return h->leave(q, r); });
    routes.addRoute(ApiRoute::groupCallEnd, [h](Request& q, Response& r) { return h->end(q, r); });
    // Claim and release share one handler; the flag selects the record type and the service call.
    routes.addRoute(ApiRoute::groupCallScreenClaim,
                    [h](Request& q, Response& r) { return h->screen(q, r, true); });
    routes.addRoute(ApiRoute::groupCallScreenRelease,
                    [h](Request& q, Response& r) { return h->screen(q, r, false); });
    routes.addRoute(ApiRoute::groupCallMediaOffer,
                    [h](Request& q, Response& r) { return h->mediaOffer(q, r); });
    routes.addRoute(ApiRoute::groupCallMediaAnswer,
                    [h](Request& q, Response& r) { return h->mediaAnswer(q, r); });
    routes.addRoute(ApiRoute::groupCallMediaCandidate,
                    [h](Request& q, Response& r) { return h->mediaCandidate(q, r); });
  };
}

}  // namespace zt::app
