#pragma once
// GroupControlService: the client side of group replication. The owner pushes whole copies to
// members (group-upsert), a member tells the owner that it leaves (group-leave) or asks it for
// the current copy (group-sync). Every request pins the addressed member's certificate where
// HTTPS is on, gives up on a member it cannot reach within kGroupConnectLimit and ends within
// kGroupRequestLimit, so one silent member holds a push up for seconds, not for the client's
// 30-day limit.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/group/group.h"
#include "common/model/api_route.h"
#include "common/model/device.h"
#include "platform/http/http_client.h"
#include "platform/json/codec.h"
#include "platform/state/container.h"

namespace zt::common {
class PeerHttpClient;
}

namespace zt::app {

namespace asio = boost::asio;

inline constexpr std::chrono::seconds kGroupRequestLimit{10};
inline constexpr std::chrono::seconds kGroupConnectLimit{5};

// Who took a push, and why the others did not (fingerprint to error text).
struct GroupDispatchResult {
  std::vector<std::string> reached{};
  std::map<std::string, std::string> failures{};
};

// POSTs body as JSON to route on device, pinning its fingerprint over HTTPS and giving up after
// kGroupConnectLimit without a connection; the answer when its status is 200..299, else
// HttpStatusError (and the client's other errors).
asio::awaitable<platform::http::Response> postToPeer(common::PeerHttpClient& client,
                                                     common::ApiRoute route,
                                                     const common::Device& device,
                                                     const platform::json::Json& body);

class GroupControlService {
 public:
  explicit GroupControlService(std::shared_ptr<common::PeerHttpClient> client)
      : _client(std::move(client)) {}

  // Never throws for a target: the sender is passed over, a target without group_chat_v1 and
  // every failing one are recorded as failures, and the next target is tried.
  asio::awaitable<GroupDispatchResult> pushGroupToMembers(Group group,
                                                          std::string senderFingerprint,
                                                          std::vector<common::Device> targets);
  // Nothing is sent to an owner without group_chat_v1; errors reach the caller.
  asio::awaitable<void> notifyLeave(std::string groupId, std::string memberFingerprint,
                                    common::Device owner);
  // None when the owner lacks group_chat_v1. The answer must be a valid copy of the asked
  // group (std::invalid_argument otherwise); errors reach the caller.
  asio::awaitable<std::optional<Group>> syncGroupFromPeer(std::string groupId, common::Device owner,
                                                          std::string requesterFingerprint);

 private:
  std::shared_ptr<common::PeerHttpClient> _client;
};

// This device's certificate, the group requests' time limit.
std::shared_ptr<common::PeerHttpClient> makeGroupHttpClient(platform::state::Ref& ref);
inline const platform::state::Provider<std::shared_ptr<common::PeerHttpClient>>
    groupHttpClientProvider{makeGroupHttpClient};

inline const platform::state::Provider<std::shared_ptr<GroupControlService>> groupControlProvider{
    [](platform::state::Ref& ref) {
      return std::make_shared<GroupControlService>(ref.read(groupHttpClientProvider));
    }};

}  // namespace zt::app
