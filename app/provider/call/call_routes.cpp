/*
 * Answers a peer's call messages over HTTP and passes the accepted ones on to the call service. A
 * handler reads the body into a record, checks that the request comes from the device or session
 * peer it concerns, and then calls the service. Invites and hang-ups are carried out before the OK
 * goes out, while answers and media messages are spawned, so that the response does not wait for
 * them and their failures end in the log. The state shared with the service is the active session
 * behind callProvider, which is read anew for each request.
 */
#include "app/provider/call/call_routes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/model/call/call_dtos.h"
#include "app/provider/call/call_service.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/server/request_ext.h"
#include "common/model/api_route.h"
#include "common/util/log_text.h"
#include "common/util/logger.h"
#include "platform/http/http_error.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace {

namespace state = platform::state;
using platform::json::Json;
using Request = http::HttpRequest;
using Response = http::HttpResponse;

constexpr std::string_view kBusy = "Call is busy";
constexpr std::string_view kNotFound = "Call not found";
constexpr std::string_view kNoPermission = "No permission";

const common::Logger& receiveLogger() {
  static const common::Logger logger("Zentrove.Receive");
  return logger;
}

// Escaped so that odd characters cannot break up the log line; a missing value prints as the word
// null.
std::string orNull(const std::optional<std::string>& text) {
  return text ? common::escapeLogText(*text) : "null";
}

// One instance serves one server start: _context tells whether that server speaks HTTPS, which
// decides how a requester is identified. The handlers are coroutines on this object, so it has to
// outlive the requests in progress.
class CallRoutes {
 public:
  CallRoutes(state::Container& container, RouteContext context)
      : _c(container), _context(std::move(context)) {}

  asio::awaitable<void> invite(Request& q, Response& r);
  asio::awaitable<void> answer(Request& q, Response& r);
  asio::awaitable<void> hangup(Request& q, Response& r);
  // The three media routes: checked and answered; the media session takes them over.
  asio::awaitable<void> media(Request& q, Response& r, const char* kind);

 private:
  // The record, or none after answering 400 (413 past the cap).
  template <typename Read>
  auto readDto(Request& q, Response& r, Read read) {
    // The cap is 256 * 1024 = 262144 bytes. An empty result means that the refusal has already
    // gone out, so the handlers return without writing to r again.
    return readPeerRecord(q, r, kMaxCallBodyBytes, std::move(read));
  }
  bool fromFingerprint(const Request& q, const std::string& fingerprint) const;
  // True when the body's session is not held, or when the request comes from its peer.
  bool fromSessionPeer(const Request& q, const std::string& sessionId) const;
  CallService& calls() { return _c.notifier(callProvider); }

  state::Container& _c;
  RouteContext _context;
};

// Compares the client certificate's fingerprint with the expected one. An empty expected
// fingerprint or a request without a certificate gives false, so two missing values do not count
// as a match.
bool CallRoutes::fromFingerprint(const Request& q, const std::string& fingerprint) const {
  const auto& certificate = q.peerCertificate();
  return !fingerprint.empty() && certificate &&
         http::sameFingerprint(certificate->fingerprint, fingerprint);
}

// A message about a session that is not held passes here, because the service looks the id up
// again and drops it; hangup answers 404 before it gets this far. For the held session over plain
// HTTP, a missing or empty stored address refuses the request.
bool CallRoutes::fromSessionPeer(const Request& q, const std::string& sessionId) const {
  const auto& active = _c.read(callProvider).activeSession;
  if (!active || active->sessionId != sessionId) return true;
  if (_context.https) return fromFingerprint(q, active->peerFingerprint);
  return active->peerIp && !active->peerIp->empty() && *active->peerIp == ip(q);
}

asio::awaitable<void> CallRoutes::invite(Request& q, Response& r) {
  const std::optional<CallInviteDto> dto = co_await readDto(
      q, r, [](const Json& j) { return platform::json::fromJson<CallInviteDto>(j); });
  if (!dto) co_return;
  const std::string remote = ip(q);
  // allDevices() builds its map afresh: keep a copy, not a pointer into it.
  std::optional<common::Device> found;
  // An empty callerFingerprint is skipped, otherwise it would match a listed device whose own
  // fingerprint is empty. The first match wins, and without one the caller counts as unknown.
  for (const auto& [key, device] : _c.read(nearbyDevicesProvider).allDevices()) {
    if (!dto->callerFingerprint.empty() && device.fingerprint == dto->callerFingerprint) {
      found = device;
      break;
    }
  }
  const common::Device* known = found ? &*found : nullptr;
  // The invite names its caller: over HTTPS the certificate proves it; over HTTP a device we
  // know under that fingerprint must be the one asking.
  const std::string knownIp = known != nullptr ? known->ip.value_or("") : "";
  const bool genuine = _context.https ? fromFingerprint(q, dto->callerFingerprint)
                                      : knownIp.empty() || knownIp == remote;
  if (!genuine) {
    receiveLogger().info("[CALL][INVITE] refused: callerIp=" + remote +
                         " does not prove callerFingerprint");
    co_await respondMessage(r, 403, kNoPermission);
    co_return;
  }
  // Busy with a call, or in a group call (the two exclude each other).
  if (calls().isBusy() || calls().inGroupCallNow()) {
    // Nothing suspends between this check and receiveIncomingCall below, so another coroutine on
    // the same thread cannot start a call in the gap. isBusy also counts an outgoing call still
    // being prepared, which the service's own check on the active session would not see.
    co_await respondMessage(r, 409, kBusy);
    co_return;
  }
  // What is known of the device wins over what the invite says, and the address falls back to the
  // one the request came from. An unknown caller that sends callerPort -1, as a device without a
  // running server does, fails the 1 to 65535 test and gets kDefaultCallPort, while 51516 would be
  // kept. The range test comes before the cast to int, so an oversized number is not narrowed.
  const std::string resolvedIp = knownIp.empty() ? remote : knownIp;
  const int resolvedPort = known != nullptr ? known->port
                           : dto->callerPort >= 1 && dto->callerPort <= 65535
                               ? static_cast<int>(dto->callerPort)
                               : kDefaultCallPort;
  const bool resolvedHttps = known != nullptr ? known->https : dto->callerHttps;
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  receiveLogger().info(
      "[CALL][INVITE] callerIp=" + remote +
      " callerAlias=" + common::escapeLogText(dto->callerAlias) +
      " dtoPort=" + std::to_string(dto->callerPort) + " dtoHttps=" + flag(dto->callerHttps) +
      " knownIp=" + (known != nullptr ? orNull(known->ip) : "null") +
      " knownPort=" + (known != nullptr ? std::to_string(known->port) : "null") + " knownHttps=" +
      (known != nullptr ? flag(known->https) : "null") + " resolvedIp=" + resolvedIp +
      " resolvedPort=" + std::to_string(resolvedPort) + " resolvedHttps=" + flag(resolvedHttps));
  // The service installs the session before the OK goes out, so a hang-up sent by the caller right
  // after reading it finds the session.
  calls().receiveIncomingCall(IncomingCall{.sessionId = dto->sessionId,
                                           .mediaType = callMediaTypeFromName(dto->mediaType),
                                           .callerAlias = dto->callerAlias,
                                           .callerFingerprint = dto->callerFingerprint,
                                           .ip = resolvedIp,
                                           .https = resolvedHttps,
                                           .port = resolvedPort,
                                           .callerVersion = dto->callerVersion});
  co_await respondOk(r);
}

asio::awaitable<void> CallRoutes::answer(Request& q, Response& r) {
  const std::optional<CallAnswerDto> dto = co_await readDto(
      q, r, [](const Json& j) { return platform::json::fromJson<CallAnswerDto>(j); });
  if (!dto) co_return;
  if (!fromSessionPeer(q, dto->sessionId)) {
    co_await respondMessage(r, 403, kNoPermission);
    co_return;
  }
  // The answer goes out first; the action runs on after it.
  auto handling = calls().receiveCallAnswer(dto->sessionId, dto->accepted, dto->reason);
  auto executor = co_await asio::this_coro::executor;
  // The coroutine was created with its own copies of the session id and the reason, so it can go
  // on after dto is gone with this frame.
  asio::co_spawn(executor, std::move(handling), [](std::exception_ptr e) {
    if (!e) return;
    receiveLogger().warning("[CALL][ANSWER] async handling failed", common::describeException(e),
                            common::currentStackTrace());
  });
  co_await respondOk(r);
}

asio::awaitable<void> CallRoutes::hangup(Request& q, Response& r) {
  const std::optional<CallHangupDto> dto = co_await readDto(
      q, r, [](const Json& j) { return platform::json::fromJson<CallHangupDto>(j); });
  if (!dto) co_return;
  // An id other than the active session's gets 404 here, so fromSessionPeer below is asked about a
  // held session and really compares the requester. active is a reference into the call state and
  // is used before anything on this path suspends.
  const auto& active = _c.read(callProvider).activeSession;
  if (!active || active->sessionId != dto->sessionId) {
    co_await respondMessage(r, 404, kNotFound);
    co_return;
  }
  if (!fromSessionPeer(q, dto->sessionId)) {
    co_await respondMessage(r, 403, kNoPermission);
    co_return;
  }
  calls().receiveRemoteHangup(dto->sessionId, dto->reason);
  co_await respondOk(r);
}

// One handler for three kinds, told apart by the literal the installer passes. The record is
// parsed first, because the session id to check is inside it.
asio::awaitable<void> CallRoutes::media(Request& q, Response& r, const char* kind) {
  const std::string type(kind);
  std::optional<std::string> sessionId;
  std::optional<asio::awaitable<void>> action;
  if (type == "candidate") {
    auto dto = co_await readDto(
        q, r, [](const Json& j) { return platform::json::fromJson<CallMediaCandidateDto>(j); });
    if (dto) {
      sessionId = dto->sessionId;
      // Creating the awaitable does not run it: Asio coroutines start when they are awaited or
      // spawned. A request refused below therefore drops the prepared action without touching the
      // call.
      action.emplace(calls().receiveCallMediaCandidate(std::move(*dto)));
    }
  } else {
    // The record starts out with the route's kind as its type, and the route, not the body, picks
    // the service method below.
    auto dto = co_await readDto(q, r, [&type](const Json& j) {
      return platform::json::fromJson(j, CallMediaDescriptionDto{.type = type});
    });
    if (dto) {
      sessionId = dto->sessionId;
      action.emplace(type == "offer" ? calls().receiveCallMediaOffer(std::move(*dto))
                                     : calls().receiveCallMediaAnswer(std::move(*dto)));
    }
  }
  // No session id means that readDto has already answered the request.
  if (!sessionId) co_return;
  if (!fromSessionPeer(q, *sessionId)) {
    co_await respondMessage(r, 403, kNoPermission);
    co_return;
  }
  // The answer goes out first; the media action runs on after it.
  std::string tag = type == "offer"    ? "[CALL][MEDIA_OFFER] async handling failed"
                    : type == "answer" ? "[CALL][MEDIA_ANSWER] async handling failed"
                                       : "[CALL][MEDIA_CANDIDATE] async handling failed";
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, std::move(*action), [tag](std::exception_ptr e) {
    if (!e) return;
    receiveLogger().warning(tag, common::describeException(e), common::currentStackTrace());
  });
  co_await respondOk(r);
}

}  // namespace

// The installer keeps a reference to container, so the container must outlive it. A run makes a
// fresh CallRoutes for that server's context, and the six route functions share its ownership.
RouteInstaller callRouteInstaller(state::Container& container) {
  return [&container](SimpleServerRouteBuilder& routes, const RouteContext& context) {
    auto handlers = std::make_shared<CallRoutes>(container, context);
    using common::ApiRoute;
    routes.addRoute(ApiRoute::callInvite,
                    [handlers](Request& q, Response& r) { return handlers->invite(q, r); });
    routes.addRoute(ApiRoute::callAnswer,
                    [handlers](Request& q, Response& r) { return handlers->answer(q, r); });
    routes.addRoute(ApiRoute::callHangup,
                    [handlers](Request& q, Response& r) { return handlers->hangup(q, r); });
    routes.addRoute(ApiRoute::callMediaOffer,
                    [handlers](Request& q, Response& r) { return handlers->media(q, r, "offer"); });
    routes.addRoute(ApiRoute::callMediaAnswer, [handlers](Request& q, Response& r) {
      return handlers->media(q, r, "answer");
    });
    routes.addRoute(ApiRoute::callMediaCandidate, [handlers](Request& q, Response& r) {
      return handlers->media(q, r, "candidate");
    });
  };
}

}  // namespace zt::app
