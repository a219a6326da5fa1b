/*
 * Hands the launch arguments to an already running instance by posting them to its show route on
 * this machine. readHandshakeTarget takes the port, token and identity straight from the settings
 * file; handOverToRunningInstance makes one request and lets isShowRouteAnswer judge the reply.
 * handOverToLockingInstance repeats such tries over several ports until one is accepted or the
 * time limit is reached. A failed request counts as a plain false, whereas settings without a
 * token or identity throw.
 */
#include "app/provider/startup/single_instance.h"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/model/api_route.h"
#include "common/model/ports.h"
#include "common/util/logger.h"
#include "platform/async/sleep.h"
#include "platform/crypto/stored_security_context.h"
#include "platform/json/mapper.h"
#include "platform/prefs/preferences.h"

namespace zt::app {

namespace {

const common::Logger kLog("Zentrove.Init");

// Percent-encodes the bytes outside the unreserved set, writing the high and then the low four
// bits as hex digits. A space (0x20) becomes %20 and a plus (0x2B) becomes %2B, which a query
// could otherwise read as a space.
std::string urlEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a byte above 0x7F held in a signed char would be negative: out of range for
  // isalnum, and a negative index into kHex.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

HandshakeTarget readHandshakeTarget(const std::filesystem::path& settingsFile) {
  std::ifstream in(settingsFile, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + settingsFile.string());
  std::stringstream text;
  text << in.rdbuf();
  const platform::json::Json stored = platform::json::parseJson(text.str());
  // Returns a pointer into stored, or null when the key is missing or holds JSON null, so both
  // count as unset. The pointers end with stored, which is why the target gets copies.
  const auto value = [&](std::string_view key) -> const platform::json::Json* {
    const auto it =
        stored.find(std::string(platform::prefs::Preferences::kKeyPrefix) + std::string(key));
    return it == stored.end() || it->is_null() ? nullptr : &*it;
  };
  HandshakeTarget target;
  const auto* port = value("zt_port");
  // A missing or non-integer port is replaced by the default, and either one still passes through
  // usablePort.
  target.port = common::usablePort(port && port->is_number_integer() ? port->get<std::int64_t>()
                                                                     : common::kDefaultPort);
  const auto* https = value("zt_https");
  // HTTPS is assumed unless the settings hold a real boolean: the text "false" still gives true.
  target.https = https && https->is_boolean() ? https->get<bool>() : true;
  const auto* token = value("zt_show_token");
  const auto* identity = value("zt_security_context");
  // Unlike the port and the HTTPS flag, these two have no default to fall back on.
  if (!token || !token->is_string() || !identity || !identity->is_string())
    throw std::runtime_error("The settings hold no identity to hand over with");
  target.showToken = token->get<std::string>();
  // The identity is JSON kept as a string inside the JSON settings, hence the second parse.
  target.securityContext = platform::crypto::storedSecurityContextFromJson(
      platform::json::parseJson(identity->get<std::string>()));
  return target;
}

std::unique_ptr<platform::http::HttpClient> createHandshakeClient(
    asio::any_io_executor executor, const platform::crypto::StoredSecurityContext& identity,
    std::chrono::milliseconds timeout) {
  platform::http::ClientOptions options{.timeout = timeout,
                                        .certificatePem = identity.certificate,
                                        .privateKeyPem = identity.privateKey};
  return std::make_unique<platform::http::HttpClient>(std::move(executor), std::move(options));
}

// A success status alone does not tell who answered, so the body must be an empty object too: {}
// passes, while [], {"a":1} and text that does not parse are refused.
bool isShowRouteAnswer(const platform::http::Response& response) {
  if (!response.ok()) return false;
  try {
    const platform::json::Json body = platform::json::parseJson(response.body);
    return body.is_object() && body.empty();
  } catch (const std::exception&) {
    return false;
  }
}

// The client is held by reference, so the caller must keep it until the await ends. False covers
// both a failed request and a reply from some other program.
asio::awaitable<bool> handOverToRunningInstance(platform::http::HttpClient& client,
                                                HandshakeTarget target,
                                                std::vector<std::string> args) {
  platform::json::Json body = platform::json::Json::object();
  body["args"] = args;
  platform::http::RequestOptions request{
      .method = "POST",
      .url = common::targetRaw(common::ApiRoute::show, "127.0.0.1", target.port, target.https) +
             "?token=" + urlEncode(target.showToken),
      .body = body.dump(),
  };
  request.headers.set("Content-Type", "application/json; charset=utf-8");
  // Both instances read the same settings, so the running one serves this device's identity.
  if (target.https) request.expectedFingerprint = target.securityContext.certificateHash;
  try {
    const platform::http::Response response = co_await client.request(std::move(request));
    const bool accepted = isShowRouteAnswer(response);
    if (!accepted) kLog.fine("Another program answered on the port; starting this instance");
    co_return accepted;
  } catch (const std::exception& e) {
    kLog.fine(std::string("No running instance: ") + e.what());
    co_return false;
  }
}

// The result suits the ports parameter of handOverToLockingInstance, which tries them in the order
// given.
std::vector<int> handOverPorts(const HandshakeTarget& target) {
  return common::portProbeOrderFor(target.port);
}

// Goes through all ports with one time-out, then pauses and starts the next round with twice as
// much, up to kLongestTry. A first time-out of 300 ms would give 300, 600, 1000 and 1000. ports
// must not be empty, since the limit is checked while going through them.
asio::awaitable<bool> handOverToLockingInstance(HandshakeTarget target,
                                                std::vector<std::string> args,
                                                std::vector<int> ports,
                                                std::chrono::milliseconds limit) {
  // A loaded machine can miss the short time-out of a single try: each round waits longer.
  constexpr std::chrono::milliseconds kLongestTry{1000};
  constexpr std::chrono::milliseconds kPause{50};
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds timeout = kHandshakeTimeout;
  while (true) {
    for (const int port : ports) {
      // Rounded up: a truncated remainder gave up to a millisecond before the limit.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) co_return false;
      // The time-out is fixed when a client is made, so each try gets its own. It is cut to the
      // time left: with 120 ms to go, a 1000 ms round tries for 120.
      auto client =
          createHandshakeClient(executor, target.securityContext, std::min(timeout, left));
      // A copy, because the call consumes its target and the next port needs the token and
      // identity again.
      HandshakeTarget at = target;
      at.port = port;
      if (co_await handOverToRunningInstance(*client, std::move(at), args)) co_return true;
    }
    timeout = std::min(timeout * 2, kLongestTry);
    co_await platform::sleepFor(kPause);
  }
}

}  // namespace zt::app
