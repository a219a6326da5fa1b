#pragma once
// The client side of the single-instance hand-over: a second launch posts its arguments to the
// show route of the instance that runs on the same settings, and exits when that instance took
// them. Only the show route's own answer counts, so that another program on the port cannot
// make a launch quit: over HTTPS the answering server must present this device's own
// certificate, and the answer must be the route's JSON {}.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/stored_security_context.h"
#include "platform/http/http_client.h"

namespace zt::app {

namespace asio = boost::asio;

inline constexpr std::chrono::milliseconds kHandshakeTimeout{100};
// How long a launch that found the settings held by a running instance keeps trying to hand
// over: that instance may be busy, or still starting its server.
inline constexpr std::chrono::milliseconds kLockedHandOverLimit{5000};

struct HandshakeTarget {
  int port = 0;
  bool https = false;
  std::string showToken{};
  platform::crypto::StoredSecurityContext securityContext{};
};

// The hand-over's values read straight from a settings file that the running instance holds
// locked: the port (51516 when unset or outside 1..65535), the HTTPS flag (on when unset), the show
// token and the identity. Throws when the file cannot be read or lacks the token or the identity.
HandshakeTarget readHandshakeTarget(const std::filesystem::path& settingsFile);

// The client of the hand-over; TlsError when the stored identity is unusable (which ends the
// start like any failing step).
std::unique_ptr<platform::http::HttpClient> createHandshakeClient(
    asio::any_io_executor executor, const platform::crypto::StoredSecurityContext& identity,
    std::chrono::milliseconds timeout = kHandshakeTimeout);

// True when the running instance took the arguments. Every failure (refused, timed out, a
// foreign certificate, an error status, another answer) is false: no instance runs.
asio::awaitable<bool> handOverToRunningInstance(platform::http::HttpClient& client,
                                                HandshakeTarget target,
                                                std::vector<std::string> args);

// The hand-over of a launch whose settings another process holds: that instance runs, so the
// launch tries each port it may serve on (the configured port, then a fallback port of the own
// range) with growing time-outs until one takes the arguments or the limit has passed. Every
// try is one hand-over request as above. False when none took them.
asio::awaitable<bool> handOverToLockingInstance(HandshakeTarget target,
                                                std::vector<std::string> args,
                                                std::vector<int> ports,
                                                std::chrono::milliseconds limit);
// The ports a running instance on target's settings may serve on, in the order it binds them.
std::vector<int> handOverPorts(const HandshakeTarget& target);

// The show route's success answer: 2xx with the JSON object {}.
bool isShowRouteAnswer(const platform::http::Response& response);

}  // namespace zt::app
