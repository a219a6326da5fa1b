/*
 * Builds the group requests as JSON and posts them to other devices over one shared client. The
 * three service methods check the peer's capability before they post, and all of them go through
 * postToPeer, which sets the headers, the certificate pin and the connect limit in one place. The
 * push gathers errors by target, while leaving and syncing let them through to the caller. Nothing
 * here stores a group: a synced copy is only checked and returned.
 */
#include "app/provider/group/group_control_service.h"

#include "app/model/group/group_dtos.h"
#include "app/model/nearby/device_capability.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/util/group/group_log.h"
#include "common/src/isolate/peer_http_client.h"
#include "common/util/logger.h"
#include "platform/crypto/uuid.h"
#include "platform/json/mapper.h"
#include "platform/state/container.h"

namespace zt::app {

namespace http = platform::http;
using platform::json::Json;

std::shared_ptr<common::PeerHttpClient> makeGroupHttpClient(platform::state::Ref& ref) {
  // The time limit belongs to the client, so it covers whatever is sent through it, group texts
  // included; the connect limit is set on each request.
  return common::createHttpClient(ref.home().executor(), kGroupRequestLimit,
                                  ref.read(persistenceProvider).get().securityContext());
}

asio::awaitable<http::Response> postToPeer(common::PeerHttpClient& client, common::ApiRoute route,
                                           const common::Device& device, const Json& body) {
  http::RequestOptions options;
  options.method = "POST";
  options.url = common::target(route, device);
  options.headers.set("Content-Type", "application/json; charset=utf-8");
  options.body = body.dump();
  // The member's certificate, before any byte of the group leaves this device.
  if (device.https && !device.fingerprint.empty()) options.expectedFingerprint = device.fingerprint;
  options.connectTimeout = kGroupConnectLimit;
  auto sending = client.request(std::move(options));
  co_return co_await std::move(sending);
}

asio::awaitable<GroupDispatchResult> GroupControlService::pushGroupToMembers(
    Group group, std::string senderFingerprint, std::vector<common::Device> targets) {
  // One trace id marks the log lines of this push, so they can be told apart from those of
  // another.
  const std::string trace = newGroupTraceId();
  GroupDispatchResult result;
  // Built before the loop: the targets all get the same request id and the same copy of the group.
  const Json body =
      platform::json::toJson(GroupUpsertDto{.requestId = platform::crypto::generateUuidV4(),
                                            .senderFingerprint = senderFingerprint,
                                            .group = group});
  for (const common::Device& device : targets) {
    // The sender is neither reached nor failed, so both counts together can be lower than the
    // number of targets.
    if (device.fingerprint == senderFingerprint) continue;
    if (!supportsDeviceCapability(device, DeviceCapability::groupChatV1)) {
      result.failures[device.fingerprint] = "Peer does not support group_chat_v1.";
      groupLogger().info(withGroupTrace(
          trace, "skip unsupported peer=" + device.alias + "(" + device.fingerprint + ")"));
      continue;
    }
    std::string failure;
    try {
      auto posting = postToPeer(*_client, common::ApiRoute::groupUpsert, device, body);
      co_await std::move(posting);
      result.reached.push_back(device.fingerprint);
    } catch (const std::exception& e) {
      failure = e.what();
      // An empty text means success further down. Without this replacement, an exception with an
      // empty message would leave the target in neither list.
      if (failure.empty()) failure = "unknown error";
    }
    // Keyed by fingerprint, so a target listed twice keeps only its last error. For the sender,
    // one member that answers and one without the capability, the log says success=1 failed=1.
    if (!failure.empty()) result.failures[device.fingerprint] = failure;
  }
  groupLogger().info(withGroupTrace(
      trace, "push group=" + group.id + " success=" + std::to_string(result.reached.size()) +
                 " failed=" + std::to_string(result.failures.size())));
  co_return result;
}

asio::awaitable<void> GroupControlService::notifyLeave(std::string groupId,
                                                       std::string memberFingerprint,
                                                       common::Device owner) {
  // Returns as if sent: the caller cannot tell from the result that the owner was never told.
  if (!supportsDeviceCapability(owner, DeviceCapability::groupChatV1)) co_return;
  const Json body =
      platform::json::toJson(GroupLeaveDto{.requestId = platform::crypto::generateUuidV4(),
                                           .groupId = groupId,
                                           .memberFingerprint = memberFingerprint});
  auto posting = postToPeer(*_client, common::ApiRoute::groupLeave, owner, body);
  co_await std::move(posting);
}

asio::awaitable<std::optional<Group>> GroupControlService::syncGroupFromPeer(
    std::string groupId, common::Device owner, std::string requesterFingerprint) {
  if (!supportsDeviceCapability(owner, DeviceCapability::groupChatV1)) co_return std::nullopt;
  // The requester names itself by fingerprint, and the answer carries the whole group.
  const Json body = platform::json::toJson(
      GroupSyncRequestDto{.groupId = groupId, .requesterFingerprint = requesterFingerprint});
  auto posting = postToPeer(*_client, common::ApiRoute::groupSync, owner, body);
  const http::Response answer = co_await std::move(posting);
  // An answer that cannot be parsed throws here, before there is a group to return.
  Group group = platform::json::fromJson<GroupSyncResponseDto>(Json::parse(answer.body)).group;
  // The owner's answer replaces the local copy whole: it must be the group that was asked for.
  if (group.id != groupId) throw std::invalid_argument("group-sync answered another group");
  // The last step before the copy is handed out, so a caller holds a group only once both checks
  // have passed.
  validateReceivedGroup(group);
  co_return group;
}

}  // namespace zt::app
