/*
 * Reaches a peer whose port or scheme may differ from the known one, and turns failed calls into
 * text for the user. Both network methods walk the same ordered candidates: resolveCallEndpoint
 * probes the info route until a request succeeds, while postCallRoute sends the message itself and
 * stops at the first HTTP answer, even a refusal. Probes and messages go through separate clients
 * with their own limits. The message functions sort an exception by type, status and body.
 */
#include "app/provider/call/call_delivery.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "app/provider/call/call_texts.h"
#include "app/provider/locale/translations.h"
#include "common/model/ports.h"
#include "common/src/isolate/peer_http_client.h"
#include "common/util/log_text.h"
#include "common/util/logger.h"
#include "platform/http/http_error.h"

namespace zt::app {

namespace {

namespace http = platform::http;

// The bounds are inclusive, so the range holds 16 ports.
constexpr int kRangeFirst = 51516;
constexpr int kRangeLast = 51531;
constexpr std::string_view kOffline = "Target device is offline.";
constexpr std::string_view kUnreachable =
    "Could not reach remote call endpoint. Ensure both devices are on the same LAN and peer is "
    "discoverable by IP. last=";

const common::Logger& callLogger() {
  static const common::Logger logger("Zentrove.CallService");
  return logger;
}

std::string errorText(const std::exception_ptr& e) {
  return common::describeException(e);
}

// An absent address would give a URL without a host, so both callers reject such a device first.
http::RequestOptions requestTo(const common::Device& device, const CallEndpointCandidate& c,
                               common::ApiRoute route) {
  http::RequestOptions options;
  options.method = std::string(common::apiRouteMethod(route));
  options.url = common::targetRaw(route, device.ip.value_or(""), c.port, c.https);
  // The peer's certificate, before any byte of the call leaves this device.
  if (c.https && !device.fingerprint.empty()) options.expectedFingerprint = device.fingerprint;
  return options;
}

}  // namespace

// Lists both schemes of a port before going to the next port, the known scheme first. If the probe
// order begins 51516, 51517 and https is true, the list begins 51516 with HTTPS, 51516 without,
// 51517 with HTTPS.
std::vector<CallEndpointCandidate> buildCallEndpointCandidates(int port, bool https) {
  // A port that cannot exist, such as 0 or 70000, is replaced by 51516, which then counts as in
  // range.
  if (port < 1 || port > 65535) port = kRangeFirst;
  const bool inRange = port >= kRangeFirst && port <= kRangeLast;
  std::vector<CallEndpointCandidate> out;
  for (const int p : common::buildZentrovePortProbeOrder(port, inRange)) {
    if (p <= 0) continue;
    for (const bool h : {https, !https}) {
      const CallEndpointCandidate c{p, h};
      // A pair keeps its first place in the list; a repeat would only cost another attempt at the
      // same endpoint.
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
  }
  return out;
}

// Rethrows the error to choose a text by its type; whatever returns nothing on the way ends at the
// general call-failed text. `error` must hold an exception, since rethrowing a null pointer is
// undefined.
std::string callErrorMessage(const std::exception_ptr& error, const Translations& table) {
  try {
    std::rethrow_exception(error);
  } catch (const http::RequestTimeoutError&) {
    return std::string(table.general.shortMessages.requestTimedOut());
  } catch (const http::HttpStatusError& e) {
    // Decided before the body is read, so a message sent along with a 404 is not shown.
    if (e.status() == 404) return std::string(table.general.shortMessages.unsupportedVersion());
    std::optional<std::string> message;
    // Needs its own try: an exception thrown inside a handler is not caught by the handlers beside
    // it, so a body that is not JSON would otherwise escape from this function.
    try {
      const platform::json::Json body = platform::json::Json::parse(e.body());
      if (body.is_object() && body.contains("message") && body["message"].is_string()) {
        message = body["message"].get<std::string>();
      }
    } catch (const std::exception&) {
    }
    // A 409 gets the translated busy text only if its message says busy. With any other message it
    // is treated like the remaining statuses: the peer's own words are shown, or the general text
    // when there are none.
    if (e.status() == 409 && message && isBusyMessage(*message)) {
      return std::string(table.sendPage.busy());
    }
    if (message && !message->empty()) return *message;
  } catch (const http::ConnectionError&) {
    return std::string(table.general.shortMessages.networkFailed());
  } catch (const http::SocketError&) {
    return std::string(table.general.shortMessages.networkFailed());
  } catch (...) {
  }
  return std::string(table.chatCall.shortMessages.callFailed());
}

// Differs from callErrorMessage in one case: a timeout whose text names call-invite, in any letter
// case, is shown as busy. Other errors, and timeouts of other requests, are passed on with the
// same pointer.
std::string callInviteErrorMessage(const std::exception_ptr& error, const Translations& table) {
  try {
    std::rethrow_exception(error);
  } catch (const http::RequestTimeoutError& e) {
    std::string text = e.what();
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text.find("call-invite") != std::string::npos) return std::string(table.sendPage.busy());
  } catch (...) {
  }
  return callErrorMessage(error, table);
}

CallDelivery::CallDelivery(asio::any_io_executor executor,
                           const platform::crypto::StoredSecurityContext& identity)
    : _probeClient(common::createHttpClient(executor, kCallProbeLimit, identity)),
      _messageClient(common::createHttpClient(executor, kCallMessageLimit, identity)) {}

CallDelivery::~CallDelivery() = default;

// Works on its own copy of the device and returns it with the port and scheme that answered, so
// the caller must go on with the result. Candidates are tried one after another, so an unreachable
// peer can cost the probe limit once for each of them.
asio::awaitable<common::Device> CallDelivery::resolveCallEndpoint(common::Device device) {
  if (!device.ip || device.ip->empty()) throw std::runtime_error(std::string(kOffline));
  const std::string alias = common::escapeLogText(device.alias);
  std::string last;
  for (const CallEndpointCandidate& c : buildCallEndpointCandidates(device.port, device.https)) {
    http::RequestOptions options = requestTo(device, c, common::ApiRoute::info);
    const std::string url = options.url;
    callLogger().info("[CALL][PROBE] alias=" + alias + " endpoint=" + url);
    std::exception_ptr failure;
    try {
      auto probing = _probeClient->request(std::move(options));
      co_await std::move(probing);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      callLogger().info("[CALL][PROBE] alias=" + alias + " reachable endpoint=" + url);
      device.port = c.port;
      device.https = c.https;
      co_return device;
    }
    last = errorText(failure);
    callLogger().warning("[CALL][PROBE] alias=" + alias + " failed endpoint=" + url +
                         " error=" + last);
  }
  // Carries the error of the last candidate only; the earlier ones are in the log. As a plain
  // runtime_error it gets the general call-failed text from callErrorMessage.
  throw std::runtime_error(std::string(kUnreachable) + last);
}

asio::awaitable<void> CallDelivery::postCallRoute(platform::json::Json body, common::ApiRoute route,
                                                  common::Device device) {
  if (!device.ip || device.ip->empty()) throw std::runtime_error(std::string(kOffline));
  const std::string session = body.contains("sessionId") && body["sessionId"].is_string()
                                  ? body["sessionId"].get<std::string>()
                                  : "";
  const std::string tag = "[CALL][SEND] route=" + std::string(common::apiRouteName(route)) +
                          " session=" + common::escapeLogText(session);
  // Serialized once and copied into each attempt, because the options are moved into the request.
  const std::string text = body.dump();
  std::exception_ptr last;
  int attempt = 0;
  for (const CallEndpointCandidate& c : buildCallEndpointCandidates(device.port, device.https)) {
    ++attempt;
    http::RequestOptions options = requestTo(device, c, route);
    options.headers.set("Content-Type", "application/json; charset=utf-8");
    options.body = text;
    callLogger().info(tag + " attempt=" + std::to_string(attempt) + " url=" + options.url);
    bool answered = false;
    std::exception_ptr failure;
    try {
      auto sending = _messageClient->request(std::move(options));
      co_await std::move(sending);
      answered = true;
    } catch (const http::HttpStatusError&) {
      failure = std::current_exception();
      // A status error still proves that the peer got the message, so trying the next candidate
      // could deliver it twice. A 409 on the first attempt therefore ends the loop, while a
      // refused connection leads to attempt 2, and so does a timeout.
      answered = true;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      callLogger().info(tag + " success attempt=" + std::to_string(attempt));
      co_return;
    }
    last = failure;
    callLogger().warning(tag + " failed attempt=" + std::to_string(attempt) +
                         " error=" + errorText(failure));
    if (answered) break;  // the peer's answer is final
  }
  // Rethrown with its original type, which callErrorMessage needs to tell a timeout, a status and
  // a network failure apart. The throw after it is reached only when there was no candidate to
  // try.
  if (last) std::rethrow_exception(last);
  throw std::runtime_error(std::string(kOffline));
}

}  // namespace zt::app
