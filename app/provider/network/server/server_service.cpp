/*
 * Runs the life cycle of the one server: it binds a port, installs the routes, listens, and
 * publishes a ServerState that exists only while the server runs. That state is the shared centre:
 * the controllers reach it through the functions in _utils, and every change goes through
 * replaceState, which tells the delegate. A start does nothing while a state is held, so a restart
 * has to stop first. Session calls are passed on to the receive controller.
 */
#include "app/provider/network/server/server_service.h"

#include <algorithm>
#include <stdexcept>

#include "app/provider/avatar/avatar_hash.h"
#include "app/provider/network/receive/file_saver.h"
#include "app/util/default_alias.h"
#include "common/model/ports.h"
#include "common/util/logger.h"
#include "platform/codec/bytes.h"
#include "platform/crypto/digest.h"
#include "platform/http/http_error.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Server");

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An avatar that is empty after trimming counts as none, so state and hash treat both alike.
std::optional<std::string> trimmedAvatar(const std::optional<std::string>& avatar) {
  if (!avatar) return std::nullopt;
  std::string text = trimmed(*avatar);
  if (text.empty()) return std::nullopt;
  return text;
}
}  // namespace

ServerService::ServerService(asio::any_io_executor executor,
                             std::shared_ptr<ServerDelegate> delegate, ReceiveOptions options)
    : Notifier(std::nullopt),
      _executor(std::move(executor)),
      _requestDeadline(options.requestDeadline),
      _delegate(delegate ? std::move(delegate) : std::make_shared<NullServerDelegate>()) {
  // These functions are set before the controllers are built because both are given _utils. They
  // capture this, so the service must stay at its address. The pointer leads into the held state,
  // not to a copy, and must not be kept across a stop.
  _utils.getStateOrNull = [this]() -> const ServerState* { return state() ? &*state() : nullptr; };
  _utils.getState = [this]() -> const ServerState& {
    if (!state()) throw std::logic_error("Server is not running");
    return *state();
  };
  // No copy of the new state is kept or handed back: a receive changes it at every file.
  _utils.setState = [this](const ServerUtils::Update& update) {
    // A late update, such as one from a receive still winding down, is dropped once the server has
    // stopped and cannot bring the state back.
    if (!state()) return false;
    replaceState(update(*state()));
    return true;
  };
  _receiveController =
      std::make_unique<ReceiveController>(_executor, _utils, *_delegate, _progress, options);
  _sendController = std::make_unique<SendController>(_utils, *_delegate);
}

// Closes the listener but leaves the state alone, so the delegate gets no onStateChanged at
// destruction.
ServerService::~ServerService() {
  if (state() && state()->httpServer) state()->httpServer->close();
}

void ServerService::replaceState(std::optional<ServerState> next) {
  // The delegate hears of a change only when setState returns true. It is given state() because
  // next has been moved from.
  if (setState(std::move(next))) _delegate->onStateChanged(state());
}

// Both ends of the range count. A port outside it, 0 included, is tried alone and never swapped
// for another.
bool ServerService::shouldUseOwnedPortFallback(int port) {
  return port >= common::kOwnPortRangeFirst && port <= common::kOwnPortRangeLast;
}

// Installers run during startServer and are kept across stops, so one added while the server runs
// takes effect at the next start.
void ServerService::addRouteInstaller(RouteInstaller installer) {
  _installers.push_back(std::move(installer));
}

asio::awaitable<std::optional<ServerState>> ServerService::startServerFromSettings() {
  const ServerSettings settings = _delegate->readSettings();
  co_return co_await startServer(settings.alias, settings.avatarBase64, settings.https,
                                 settings.port);
}

// Tries the candidates in order and returns the first that binds, with its port. The port must lie
// within 0 to 65535, as it is narrowed to 16 bits below; startServer sees to that.
std::pair<int, std::shared_ptr<SimpleServer>> ServerService::bindServer(
    bool https, int port, const ServerSettings& settings) {
  const bool fallback = shouldUseOwnedPortFallback(port);
  // Port 0 asks the system for any free port.
  std::vector<int> order =
      port == 0 ? std::vector<int>{0} : common::buildZentrovePortProbeOrder(port, fallback);
  std::exception_ptr last;
  for (const int candidate : order) {
    http::BindOptions options{.port = static_cast<std::uint16_t>(candidate),
                              .requestDeadline = _requestDeadline};
    // Devices the program knows keep places that a flood from strangers cannot fill.
    options.isKnownAddress = [delegate = _delegate](const std::string& ip) {
      return delegate->isKnownPeer(ip);
    };
    if (https) {
      options.tls = http::TlsIdentity{.privateKeyPem = settings.securityContext.privateKey,
                                      .certificatePem = settings.securityContext.certificate};
      // Asked, never required: a claimed identity is checked against it by the routes.
      options.requestClientCertificate = true;
    }
    try {
      auto server = std::make_shared<SimpleServer>(http::HttpServer::bind(_executor, options));
      // Braced initialisers are evaluated left to right, so the port is read before server is
      // moved away. It comes from the server and not from candidate, which is 0 when the system
      // chooses.
      return {server->port(), std::move(server)};
    } catch (const http::SocketError& e) {
      const std::string message = lower(e.what());
      const bool inUse = message.find("only one usage") != std::string::npos ||
                         message.find("address already in use") != std::string::npos;
      // Only a port in use moves on to the next candidate; any other socket error ends the search
      // at once. The cause is recognised by the system's message text, lowercased above to match
      // these phrases.
      if (!fallback || !inUse) throw;
      last = std::current_exception();
    }
  }
  // With every candidate in use, the caller gets the last bind error; the line after it is reached
  // only when there was no candidate at all.
  if (last) std::rethrow_exception(last);
  throw http::SocketError("Unable to bind any Zentrove port in range 51516-51531.",
                          std::make_error_code(std::errc::address_in_use));
}

namespace {
// What a crash during a receive left behind; receiving goes on whatever this finds.
void removeInterruptedReceivesIn(const std::optional<std::string>& destination) {
  try {
    removeInterruptedReceives(receiveDestination(destination));
  } catch (const std::exception& e) {
    kLog.warning("Could not look for interrupted receives", e.what());
  }
}
}  // namespace

// Gives none when a server already runs, and throws when no port can be bound. The state is set
// last, so a failed bind leaves the service stopped and ready for another try.
asio::awaitable<std::optional<ServerState>> ServerService::startServer(
    std::string alias, std::optional<std::string> avatarBase64, bool https, int port) {
  if (state()) {
    kLog.info("Server already running.");
    co_return std::nullopt;
  }
  const ServerSettings settings = _delegate->readSettings();
  alias = trimmed(alias);
  if (alias.empty()) alias = generateDefaultAlias(settings.deviceModel);
  // A port such as 70000 becomes the default, while 0 passes through and means any free port.
  if (port < 0 || port > 65535) port = common::kDefaultPort;
  kLog.info("Starting server...");
  // Binding comes before the routes because they carry the real port: if 51516 is taken and 51517
  // binds, they must say 51517. It also comes before the clean-up, so a start that cannot bind
  // removes no files.
  auto [boundPort, server] = bindServer(https, port, settings);
  removeInterruptedReceivesIn(settings.destination);

  const std::string fingerprint = settings.securityContext.certificateHash;
  SimpleServerRouteBuilder routes;
  ReceiveRouteValues values{
      .alias = alias,
      .fingerprint = fingerprint,
      .https = https,
      .port = boundPort,
      .showToken = settings.showToken,
      .deviceModel = settings.deviceModel,
      .deviceType = settings.deviceType,
      .destination = settings.destination,
  };
  _receiveController->installRoutes(values, routes);
  const RouteContext context{.alias = alias,
                             .fingerprint = fingerprint,
                             .https = https,
                             .port = boundPort,
                             .utils = _utils};
  for (const auto& installer : _installers) installer(routes, context);
  _sendController->installRoutes(fingerprint, settings.deviceModel, settings.deviceType, routes);

  if (boundPort != port && port != 0) {
    kLog.info("Preferred port " + std::to_string(port) +
              " occupied. Bound Zentrove server to fallback port " + std::to_string(boundPort) +
              ".");
  }
  kLog.info("Server started. (Port: " + std::to_string(boundPort) + ", " +
            (https ? "HTTPS" : "HTTP") + " only)");
  // Until replaceState below has run, _utils.getState throws for a route that asks. Nothing
  // suspends this coroutine in between; keep it that way.
  server->listen(std::move(routes));

  const std::optional<std::string> avatar = trimmedAvatar(avatarBase64);
  ServerState next{
      .httpServer = server,
      .alias = alias,
      .avatarBase64 = avatar,
      .avatarHash = computeAvatarHash(avatar),
      .port = boundPort,
      .https = https,
  };
  replaceState(next);
  co_return next;
}

asio::awaitable<void> ServerService::stopServer() {
  kLog.info("Stopping server...");
  // The receive controller stops while the state still exists; after replaceState(nullopt) its
  // updates through _utils would be dropped.
  _receiveController->stop();
  if (state() && state()->httpServer) state()->httpServer->close();
  replaceState(std::nullopt);
  kLog.info("Server stopped.");
  co_return;
}

asio::awaitable<std::optional<ServerState>> ServerService::restartServer(std::string alias,
                                                                         bool https, int port) {
  co_await stopServer();
  // The avatar is read from the settings because stopServer has already cleared the state that
  // held it.
  const std::optional<std::string> avatar = _delegate->readSettings().avatarBase64;
  co_return co_await startServer(std::move(alias), avatar, https, port);
}

void ServerService::updateProfile(std::string alias, std::optional<std::string> avatarBase64) {
  alias = trimmed(alias);
  const std::optional<std::string> avatar = trimmedAvatar(avatarBase64);
  if (!state()) return;
  // The lambda may capture by reference because setState runs it before returning. Copying the
  // current state first keeps the listener, port and any web share. The announcement follows the
  // change, and none is sent when the server is stopped.
  _utils.setState([&](const ServerState& current) {
    ServerState next = current;
    next.alias = alias;
    next.avatarBase64 = avatar;
    next.avatarHash = computeAvatarHash(avatar);
    return next;
  });
  _delegate->sendMulticastAnnouncement();
}

void ServerService::closeSession(const std::optional<std::string>& sessionId) {
  _receiveController->closeSession(sessionId);
}

void ServerService::declineFileRequest(const std::string& sessionId) {
  _receiveController->declineFileRequest(sessionId);
}

void ServerService::acceptFileRequest(const std::string& sessionId,
                                      ReceiveResponseChannel::Selection names) {
  _receiveController->acceptFileRequest(sessionId, std::move(names));
}

void ServerService::cancelSession(const std::optional<std::string>& sessionId) {
  _receiveController->cancelSession(sessionId);
}

}  // namespace zt::app
