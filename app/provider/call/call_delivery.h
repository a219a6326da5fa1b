#pragma once
// How call messages reach the peer's server when its port and scheme are known only roughly:
// an ordered list of endpoint candidates (port and scheme) is tried in turn. Call messages have
// their own time limits (3 s a probe, 8 s a message), not the discovery time-out. A delivery
// stops at the first HTTP answer: a refusal (409, 400, 403) is the peer's final word and is
// not sent on to the other candidates; only a failure to reach a candidate moves on.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/model/api_route.h"
#include "common/model/device.h"
#include "platform/crypto/stored_security_context.h"
#include "platform/json/codec.h"

namespace zt::common {
class PeerHttpClient;
}

namespace zt::app {

namespace asio = boost::asio;

inline constexpr std::chrono::seconds kCallProbeLimit{3};
inline constexpr std::chrono::seconds kCallMessageLimit{8};

struct CallEndpointCandidate {
  int port = 0;
  bool https = false;
  bool operator==(const CallEndpointCandidate&) const = default;
};

// The device's own port first (51516 when it is no valid port), then, when it lies in the
// program's range, the rest of 51516..51531; each port with its scheme, then the other one.
std::vector<CallEndpointCandidate> buildCallEndpointCandidates(int port, bool https);

class Translations;

// The user's text for a failed probe or delivery: the peer's own message when it answered
// with one (a busy refusal reads as the busy text), else what went wrong in general words.
std::string callErrorMessage(const std::exception_ptr& error, const Translations& table);
// An invitation that the HTTP client timed out reads as a busy peer (a callee taken up by
// another request holds it); anything else as callErrorMessage.
std::string callInviteErrorMessage(const std::exception_ptr& error, const Translations& table);

class CallDelivery {
 public:
  CallDelivery(asio::any_io_executor executor,
               const platform::crypto::StoredSecurityContext& identity);
  ~CallDelivery();

  // The device with the port and scheme of the first candidate whose info route answers.
  asio::awaitable<common::Device> resolveCallEndpoint(common::Device device);
  // POSTs body to the route; throws the answer's error (HttpStatusError) or, when no candidate
  // could be reached, the last candidate's error.
  asio::awaitable<void> postCallRoute(platform::json::Json body, common::ApiRoute route,
                                      common::Device device);

 private:
  std::shared_ptr<common::PeerHttpClient> _probeClient;
  std::shared_ptr<common::PeerHttpClient> _messageClient;
};

}  // namespace zt::app
