#pragma once
// GroupCallControlService: posts the group-call messages to other devices. A target that does
// not advertise the capability a message needs fails at once without traffic. List sends go to
// every target at the same time and report each failure, so one silent participant holds up
// nobody else.

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/group_call/group_call_dtos.h"
#include "app/model/nearby/device_capability.h"
#include "common/model/api_route.h"
#include "common/model/device.h"
#include "platform/json/codec.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

// "Peer does not support groupCallV1" (the value name, not the wire name).
std::string groupCallUnsupportedText(DeviceCapability capability);

struct GroupCallSendFailure {
  std::string fingerprint{};
  std::exception_ptr error{};
};

class GroupCallControlService {
 public:
  // POSTs a JSON body to a route of a device; throws for a status outside 200..299 and for the
  // client's errors.
  using Post = std::function<asio::awaitable<void>(common::ApiRoute route, common::Device target,
                                                   platform::json::Json body)>;

  explicit GroupCallControlService(Post post) : _post(std::move(post)) {}

  asio::awaitable<void> sendInvite(GroupCallInviteDto dto, common::Device target);
  // The same invitation to every device at once.
  asio::awaitable<std::vector<GroupCallSendFailure>> sendInviteToAll(
      GroupCallInviteDto dto, std::vector<common::Device> targets);
  asio::awaitable<void> sendInviteAnswer(GroupCallInviteAnswerDto dto, common::Device target);
  asio::awaitable<std::vector<GroupCallSendFailure>> sendRoomSync(
      GroupCallRoomSyncDto dto, std::vector<common::Device> targets);
  asio::awaitable<void> sendLeave(GroupCallLeaveDto dto, common::Device target);
  asio::awaitable<std::vector<GroupCallSendFailure>> sendEnd(GroupCallEndDto dto,
                                                             std::vector<common::Device> targets);
  asio::awaitable<void> sendMediaOffer(GroupCallMediaOfferDto dto, common::Device target);
  asio::awaitable<void> sendMediaAnswer(GroupCallMediaAnswerDto dto, common::Device target);
  asio::awaitable<void> sendMediaCandidate(GroupCallMediaCandidateDto dto, common::Device target);
  asio::awaitable<void> sendScreenClaim(GroupCallScreenClaimDto dto, common::Device target);
  asio::awaitable<std::vector<GroupCallSendFailure>> sendScreenRelease(
      GroupCallScreenReleaseDto dto, std::vector<common::Device> targets);

 private:
  asio::awaitable<void> postIfSupported(platform::json::Json body, common::ApiRoute route,
                                        common::Device target,
                                        DeviceCapability required = DeviceCapability::groupCallV1);
  // Every target at once; waits for all of them.
  asio::awaitable<std::vector<GroupCallSendFailure>> postToAll(platform::json::Json body,
                                                               common::ApiRoute route,
                                                               std::vector<common::Device> targets,
                                                               DeviceCapability required);

  Post _post;
};

// The group requests' client (this device's certificate, the peer's pinned over HTTPS).
std::shared_ptr<GroupCallControlService> makeGroupCallControlService(platform::state::Ref& ref);

inline const platform::state::Provider<std::shared_ptr<GroupCallControlService>>
    groupCallControlProvider{makeGroupCallControlService};

}  // namespace zt::app
