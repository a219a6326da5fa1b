/*
 * Sends group call messages to peer devices, gating each post on a capability the target must
 * support. A send method turns its DTO into JSON and passes it with a route to postIfSupported for
 * a single target or to postToAll for a list. The two paths report trouble differently: a single
 * send throws to its caller, while a list send returns the targets that failed. The transport is
 * the injected _post callable, which the factory at the end binds to an HTTP client. Sends run as
 * member coroutines, so the service must stay alive until they finish.
 */
#include "app/provider/group_call/group_call_control_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "app/provider/group/group_control_service.h"
#include "platform/json/mapper.h"
#include "platform/state/container.h"

namespace zt::app {

using common::ApiRoute;
using platform::json::Json;

// Drops everything up to and including the first dot, so a name like "a.b.c" becomes "b.c". A name
// without a dot stays whole, because npos + 1 wraps to 0.
std::string groupCallUnsupportedText(DeviceCapability capability) {
  std::string name = toString(capability);
  name = name.substr(name.find('.') + 1);
  return "Peer does not support " + name;
}

// The capability check runs inside the coroutine, so an unsupported peer shows up as an exception
// when the send is awaited, and nothing is posted to it.
asio::awaitable<void> GroupCallControlService::postIfSupported(Json body, ApiRoute route,
                                                               common::Device target,
                                                               DeviceCapability required) {
  if (!supportsDeviceCapability(target, required)) {
    throw std::runtime_error(groupCallUnsupportedText(required));
  }
  // The target is moved away here, so the capability check has to come first.
  auto posting = _post(route, std::move(target), std::move(body));
  co_await std::move(posting);
}

// Runs one postIfSupported per target concurrently. A target that lacks the capability and one
// whose post throws both end up as entries in the result instead of an exception.
asio::awaitable<std::vector<GroupCallSendFailure>> GroupCallControlService::postToAll(
    Json body, ApiRoute route, std::vector<common::Device> targets, DeviceCapability required) {
  std::vector<GroupCallSendFailure> failures;
  // Returning early means a parallel group is never built from zero operations.
  if (targets.empty()) co_return failures;
  // The decltype operand is not evaluated: it only names the operation type for the vector, so no
  // post is made for targets[0] here.
  const auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, postIfSupported(body, route, targets[0], required),
                                     asio::deferred));
  std::vector<Op> ops;
  ops.reserve(targets.size());
  // The operations are deferred and start only when the group is waited on. Each coroutine takes
  // its own copy of body and target, which leaves targets intact for the failure lookup below.
  for (const common::Device& target : targets) {
    ops.push_back(
        asio::co_spawn(executor, postIfSupported(body, route, target, required), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  // wait_for_all lets the other posts run to their end when one fails.
  auto waiting = group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto [order, errors] = co_await std::move(waiting);
  // errors follows the order of launch, not of completion, so index i matches targets[i]. With
  // targets A, B, C where only B throws, errors is {null, exception, null} and the result holds
  // one entry with B's fingerprint.
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (errors[i]) failures.push_back({targets[i].fingerprint, errors[i]});
  }
  co_return failures;
}

asio::awaitable<void> GroupCallControlService::sendInvite(GroupCallInviteDto dto,
                                                          common::Device target) {
  auto posting =
      postIfSupported(platform::json::toJson(dto), ApiRoute::groupCallInvite, std::move(target));
  co_await std::move(posting);
}

asio::awaitable<std::vector<GroupCallSendFailure>> GroupCallControlService::sendInviteToAll(
    GroupCallInviteDto dto, std::vector<common::Device> targets) {
  auto posting = postToAll(platform::json::toJson(dto), ApiRoute::groupCallInvite,
                           std::move(targets), DeviceCapability::groupCallV1);
  co_return co_await std::move(posting);
}

asio::awaitable<void> GroupCallControlService::sendInviteAnswer(GroupCallInviteAnswerDto dto,
                                                                common::Device target) {
  auto posting = postIfSupported(platform::json::toJson(dto), ApiRoute::groupCallInviteAnswer,
                                 std::move(target));
  co_await std::move(posting);
}

// The DTO is serialized once, so the listed targets all receive the same room state.
asio::awaitable<std::vector<GroupCallSendFailure>> GroupCallControlService::sendRoomSync(
    GroupCallRoomSyncDto dto, std::vector<common::Device> targets) {
  auto posting = postToAll(platform::json::toJson(dto), ApiRoute::groupCallRoomSync,
                           std::move(targets), DeviceCapability::groupCallV1);
  co_return co_await std::move(posting);
}

asio::awaitable<void> GroupCallControlService::sendLeave(GroupCallLeaveDto dto,
                                                         common::Device target) {
  auto posting =
      postIfSupported(platform::json::toJson(dto), ApiRoute::groupCallLeave, std::move(target));
  co_await std::move(posting);
}

asio::awaitable<std::vector<GroupCallSendFailure>> GroupCallControlService::sendEnd(
    GroupCallEndDto dto, std::vector<common::Device> targets) {
  auto posting = postToAll(platform::json::toJson(dto), ApiRoute::groupCallEnd, std::move(targets),
                           DeviceCapability::groupCallV1);
  co_return co_await std::move(posting);
}

asio::awaitable<void> GroupCallControlService::sendMediaOffer(GroupCallMediaOfferDto dto,
                                                              common::Device target) {
  auto posting = postIfSupported(platform::json::toJson(dto), ApiRoute::groupCallMediaOffer,
                                 std::move(target));
  co_await std::move(posting);
}

asio::awaitable<void> GroupCallControlService::sendMediaAnswer(GroupCallMediaAnswerDto dto,
                                                               common::Device target) {
  auto posting = postIfSupported(platform::json::toJson(dto), ApiRoute::groupCallMediaAnswer,
                                 std::move(target));
  co_await std::move(posting);
}

// Nothing here queues messages: a caller that needs candidates to arrive after an offer must await
// the offer's send first.
asio::awaitable<void> GroupCallControlService::sendMediaCandidate(GroupCallMediaCandidateDto dto,
                                                                  common::Device target) {
  auto posting = postIfSupported(platform::json::toJson(dto), ApiRoute::groupCallMediaCandidate,
                                 std::move(target));
  co_await std::move(posting);
}

// Asks for the screen share capability, so a peer that supports group calls without it makes this
// throw.
asio::awaitable<void> GroupCallControlService::sendScreenClaim(GroupCallScreenClaimDto dto,
                                                               common::Device target) {
  auto posting = postIfSupported(platform::json::toJson(dto), ApiRoute::groupCallScreenClaim,
                                 std::move(target), DeviceCapability::groupCallScreenShareV1);
  co_await std::move(posting);
}

// Targets without the screen share capability are reported as failures too, so an entry need not
// mean a network error.
asio::awaitable<std::vector<GroupCallSendFailure>> GroupCallControlService::sendScreenRelease(
    GroupCallScreenReleaseDto dto, std::vector<common::Device> targets) {
  auto posting = postToAll(platform::json::toJson(dto), ApiRoute::groupCallScreenRelease,
                           std::move(targets), DeviceCapability::groupCallScreenShareV1);
  co_return co_await std::move(posting);
}

// The lambda holds the client by shared pointer, keeping it alive as long as the service's
// callable. Its coroutine reads client through that lambda, and route, target and body live in the
// coroutine's frame until the post ends.
std::shared_ptr<GroupCallControlService> makeGroupCallControlService(platform::state::Ref& ref) {
  std::shared_ptr<common::PeerHttpClient> client = ref.read(groupHttpClientProvider);
  return std::make_shared<GroupCallControlService>(
      [client](ApiRoute route, common::Device target, Json body) -> asio::awaitable<void> {
        auto posting = postToPeer(*client, route, target, body);
        co_await std::move(posting);
      });
}

}  // namespace zt::app
