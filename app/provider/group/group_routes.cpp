/*
 * Answers what other devices send about groups: a newer copy, a request for the held copy, a
 * departure or a text. The handlers share one path: the body is read within its size limit, the
 * held copy is looked up, the sender is checked against it, and only then is group or chat state
 * touched. Group changes go through groupProvider and conversation changes through chatProvider,
 * the group first, so that the conversation shows what was stored.
 */
#include "app/provider/group/group_routes.h"

#include "app/model/group/group_dtos.h"
#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_group_actions.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/group/group_sender_check.h"
#include "app/provider/group/group_service.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/server/request_ext.h"
#include "app/util/group/group_log.h"
#include "common/model/api_route.h"
#include "common/model/peer_limits.h"
#include "platform/http/http_error.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace {

namespace state = platform::state;
using platform::json::Json;
using Request = http::HttpRequest;
using Response = http::HttpResponse;

// Answers both a sender without the right and a sender who fails the proof, so the reply does not
// tell which check refused.
constexpr std::string_view kNoPermission = "No permission";
constexpr std::string_view kNotFound = "Group not found";
constexpr std::string_view kNotMember = "Sender is not a group member";

// 200 with {key: flag}; the body is built before the await (see the coroutine pitfall).
asio::awaitable<void> respondFlag(Response& response, const char* key, bool flag) {
  Json body = Json::object();
  body[key] = flag;
  co_await respondJson(response, 200, std::move(body));
}

// One instance serves every request of a server start. It keeps no state between requests, and the
// container it refers to must outlive it.
class GroupRoutes {
 public:
  GroupRoutes(state::Container& container, RouteContext context)
      : _c(container), _context(std::move(context)) {}

  // Takes the owner's copy: stored, ignored as already known, refused, or, when it no longer names
  // this device, treated as a removal.
  asio::awaitable<void> upsert(Request& q, Response& r);
  // Hands the held copy to one of its members and changes nothing.
  asio::awaitable<void> sync(Request& q, Response& r);
  // Takes out the member who asks, and nobody else.
  asio::awaitable<void> leave(Request& q, Response& r);
  // Puts a member's text into the group conversation; the group itself stays as it is.
  asio::awaitable<void> message(Request& q, Response& r);

 private:
  // local is null when there is no held copy whose recorded addresses may serve as proof.
  bool senderVerified(const Request& q, const std::string& claimed, const Group* local) const;
  // The pointer leads into the group state, so look the group up again after anything that changes
  // that state.
  const Group* local(const std::string& id) const { return _c.read(groupProvider).find(id); }
  asio::awaitable<void> ensureConversation(const Group& group);

  state::Container& _c;
  RouteContext _context;
};

bool GroupRoutes::senderVerified(const Request& q, const std::string& claimed,
                                 const Group* local) const {
  return groupSenderVerified(_c, _context, q, claimed, local);
}

asio::awaitable<void> GroupRoutes::ensureConversation(const Group& group) {
  // The action takes its own copies of id, name and member count, so nothing of group is needed
  // once it is built.
  EnsureGroupConversationAction ensure(ChatGroupInfo{
      .id = group.id, .name = group.name, .memberCount = static_cast<int>(group.members.size())});
  auto ensuring = _c.dispatchAsync(chatProvider, std::move(ensure));
  co_await std::move(ensuring);
}

asio::awaitable<void> GroupRoutes::upsert(Request& q, Response& r) {
  const std::optional<GroupUpsertDto> dto =
      co_await readPeerRecord(q, r, kMaxGroupBodyBytes, [](const Json& body) {
        try {
          GroupUpsertDto read = platform::json::fromJson<GroupUpsertDto>(body);
          // The checks run inside the reader, so an oversized fingerprint or an invalid group is
          // refused before any handler logic sees it.
          common::checkPeerText("senderFingerprint", read.senderFingerprint,
                                common::kMaxFingerprintBytes);
          validateReceivedGroup(read.group);
          return read;
        } catch (const std::exception& e) {
          // Logged here for the reason, then rethrown so that readPeerRecord still learns of the
          // failure.
          groupLogger().info("[GROUP] upsert refused: " + std::string(e.what()));
          throw;
        }
      });
  if (!dto) co_return;
  const Group& received = dto->group;
  const std::string& sender = dto->senderFingerprint;
  const Group* held = local(received.id);
  // A placeholder left by an incoming group file names no members: the owner's first real
  // copy replaces it as if nothing were held.
  const bool real = held != nullptr && !held->isPlaceholder();
  // For a group already held, the owner is the one on record: a body naming somebody else as owner
  // cannot take the group over. For a new group the sender must be the owner the body names.
  const std::string& owner = real ? held->ownerFingerprint : received.ownerFingerprint;
  if (sender != owner || !senderVerified(q, sender, real ? held : nullptr)) {
    co_await respondMessage(r, 403, kNoPermission);
    co_return;
  }
  // With version 5 held, a copy at version 4 gets 409 and currentVersion 5, which tells the sender
  // how far behind it is.
  if (real && received.version < held->version) {
    Json answer = Json::object();
    answer["message"] = "Group version conflict";
    answer["currentVersion"] = held->version;
    co_await respondJson(r, 409, std::move(answer));
    co_return;
  }
  // At equal versions updatedAt decides: the same or an earlier time is a repeat and answers
  // ignored, a later one goes on to be stored.
  if (real && received.version == held->version && received.updatedAt <= held->updatedAt) {
    co_await respondFlag(r, "ignored", true);
    co_return;
  }
  GroupService& groups = _c.notifier(groupProvider);
  if (received.hasMember(_context.fingerprint)) {
    // Decided before anything is stored: a refused group leaves no trace.
    GroupPeer peer{.fingerprints = {sender}, .address = ip(q)};
    if (auto refusal = groups.peerGroupRefusal(received.id, peer)) {
      groupLogger().info("[GROUP] upsert refused: " + *refusal);
      co_await respondMessage(r, 413, *refusal);
      co_return;
    }
    // Copied because received is still needed for the conversation after the store has consumed
    // its group.
    Group stored = received;
    auto storing = groups.upsertPeerGroup(std::move(stored), std::move(peer));
    co_await std::move(storing);
    co_await ensureConversation(received);
    co_await respondOk(r);
    co_return;
  }
  // The copy leaves this device out and nothing is held, so there is nothing to undo. The test is
  // on held rather than real, so a placeholder goes on to be removed.
  if (held == nullptr) {
    co_await respondFlag(r, "removed", false);
    co_return;
  }
  // Removed or dissolved: the group goes, its conversation and messages stay (read-only, as
  // no group backs it any more).
  std::string id = received.id;
  auto removing = groups.removeGroup(std::move(id));
  co_await std::move(removing);
  co_await respondFlag(r, "removed", true);
}

asio::awaitable<void> GroupRoutes::sync(Request& q, Response& r) {
  const std::optional<GroupSyncRequestDto> dto = co_await readPeerRecord(
      q, r, kMaxGroupBodyBytes,
      [](const Json& body) { return platform::json::fromJson<GroupSyncRequestDto>(body); });
  if (!dto) co_return;
  const Group* held = local(dto->groupId);
  if (held == nullptr) {
    co_await respondMessage(r, 404, kNotFound);
    co_return;
  }
  // Membership is judged by the held copy, before the proof, so a fingerprint outside the group is
  // refused even when the caller can prove it.
  if (!held->hasMember(dto->requesterFingerprint) ||
      !senderVerified(q, dto->requesterFingerprint, held)) {
    co_await respondMessage(r, 403, kNoPermission);
    co_return;
  }
  // The group is turned into JSON before the await, so a change of state while the answer is sent
  // cannot affect it.
  Json answer = platform::json::toJson(GroupSyncResponseDto{.group = *held});
  co_await respondJson(r, 200, std::move(answer));
}

asio::awaitable<void> GroupRoutes::leave(Request& q, Response& r) {
  const std::optional<GroupLeaveDto> dto = co_await readPeerRecord(
      q, r, kMaxGroupBodyBytes,
      [](const Json& body) { return platform::json::fromJson<GroupLeaveDto>(body); });
  if (!dto) co_return;
  const Group* held = local(dto->groupId);
  if (held == nullptr) {
    co_await respondMessage(r, 404, kNotFound);
    co_return;
  }
  // The fingerprint that is proved is also the one removed below, so a member cannot take out
  // another.
  if (!held->hasMember(dto->memberFingerprint) ||
      !senderVerified(q, dto->memberFingerprint, held)) {
    co_await respondMessage(r, 403, kNoPermission);
    co_return;
  }
  GroupService& groups = _c.notifier(groupProvider);
  auto removing = groups.removeMember(dto->groupId, dto->memberFingerprint);
  co_await std::move(removing);
  // held may no longer point at anything after the removal, hence the second lookup, which also
  // covers a group that vanished meanwhile.
  if (const Group* after = local(dto->groupId)) {
    // A copy of its own, since ensureConversation suspends and the state may be replaced while it
    // does.
    const Group updated = *after;
    co_await ensureConversation(updated);
  }
  co_await respondOk(r);
}

asio::awaitable<void> GroupRoutes::message(Request& q, Response& r) {
  const std::optional<GroupTextMessageDto> dto =
      co_await readPeerRecord(q, r, kMaxGroupBodyBytes, [](const Json& body) {
        // Each text field is bounded before use; the group id needs no check here, as it only
        // serves to find a held group.
        GroupTextMessageDto read = platform::json::fromJson<GroupTextMessageDto>(body);
        common::checkPeerText("groupName", read.groupName, common::kMaxGroupTextBytes);
        common::checkPeerText("messageId", read.messageId, kMaxGroupIdBytes);
        common::checkPeerText("senderAlias", read.senderAlias, common::kMaxAliasBytes);
        common::checkPeerText("message", read.message, common::kMaxTextPreviewBytes);
        if (read.messageId.empty()) throw std::invalid_argument("messageId is empty");
        return read;
      });
  if (!dto) co_return;
  const Group* held = local(dto->groupId);
  if (held == nullptr) {
    co_await respondMessage(r, 404, kNotFound);
    co_return;
  }
  // A placeholder has no members yet; its owner's texts are let in all the same.
  const bool member = held->isPlaceholder() ? dto->senderFingerprint == held->ownerFingerprint
                                            : held->hasMember(dto->senderFingerprint);
  // Over plain HTTP a placeholder's owner can be proved only by the nearby devices, as no member
  // address is recorded yet.
  if (!member || !senderVerified(q, dto->senderFingerprint, held)) {
    co_await respondMessage(r, 403, kNotMember);
    co_return;
  }
  // Name and member count come from the message, not from the held copy, which may be a
  // placeholder without members.
  AddIncomingGroupTextMessageAction add(
      GroupTextMessage{.groupId = dto->groupId,
                       .groupName = dto->groupName,
                       .memberCount = static_cast<int>(dto->memberCount),
                       .message = dto->message,
                       .messageId = dto->messageId,
                       .senderAlias = dto->senderAlias,
                       .senderFingerprint = dto->senderFingerprint});
  auto adding = _c.dispatchAsync(chatProvider, std::move(add));
  co_await std::move(adding);
  co_await respondOk(r);
}

}  // namespace

// The returned installer keeps a reference to container, which must therefore outlive each server
// start.
RouteInstaller groupRouteInstaller(state::Container& container) {
  return [&container](SimpleServerRouteBuilder& routes, const RouteContext& context) {
    // Built anew for each start, because the context belongs to that start. The four lambdas share
    // ownership, so the handlers live as long as a route that uses them.
    auto handlers = std::make_shared<GroupRoutes>(container, context);
    using common::ApiRoute;
    routes.addRoute(ApiRoute::groupUpsert,
                    [handlers](Request& q, Response& r) { return handlers->upsert(q, r); });
    routes.addRoute(ApiRoute::groupSync,
                    [handlers](Request& q, Response& r) { return handlers->sync(q, r); });
    routes.addRoute(ApiRoute::groupLeave,
                    [handlers](Request& q, Response& r) { return handlers->leave(q, r); });
    routes.addRoute(ApiRoute::groupMessage,
                    [handlers](Request& q, Response& r) { return handlers->message(q, r); });
  };
}

}  // namespace zt::app
