#include "platform/http/http_server.h"

#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "platform/http/server_connection.h"
#include "platform/os/descriptor_limit.h"

namespace zt::platform::http {
namespace detail {

std::string addressText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

bool isQuietEnd(const boost::system::error_code& error) {
  return error == bhttp::error::end_of_stream || error == bhttp::error::partial_message ||
         error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::error::operation_aborted || error == beast::error::timeout ||
         error == ssl::error::stream_truncated;
}

std::string errorJson(const std::string& message) {
  return nlohmann::ordered_json{{"message", message}}.dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A handler may end the connection after its answer with "Connection: close".
bool asksToClose(const HttpHeaders& headers) {
  for (const std::string& value : headers.getAll("Connection")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view token = rest.substr(0, comma);
      while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
      while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
      if (equalsIgnoreCase(token, "close")) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

bool statusHasBody(int status) {
  return status != 204 && status != 304;
}

void serve(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, std::string address,
           bool known) {
  auto connection =
      std::make_shared<Connection>(server, std::move(socket), std::move(address), known);
  asio::co_spawn(server->executor, Connection::serve(std::move(connection)), asio::detached);
}

}  // namespace detail

namespace {

using namespace detail;

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
// Descriptors left to the rest of the program whatever peers do: worker and multicast sockets,
// files being received, the client's connections.
constexpr std::uint64_t kReservedDescriptors = 256;
constexpr std::size_t kMaxConnections = 512;
constexpr std::size_t kMinConnections = 16;
// Far more than one device uses (two upload workers, chat, calls, a browser's six), far fewer
// than it takes to starve everyone else.
constexpr std::size_t kMaxConnectionsPerAddress = 64;

std::size_t defaultMaxConnections() {
  const std::uint64_t soft = os::descriptorLimit().soft;
  const std::uint64_t budget = soft > kReservedDescriptors ? soft - kReservedDescriptors : 0;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(budget, kMinConnections, kMaxConnections));
}

// Once three quarters of the connections are taken, only addresses holding fewer than this get
// in (known ones aside): a flood from a few addresses fills the server to that point, and a
// device that asks for its first connection still reaches it.
constexpr std::size_t kFewConnections = 4;
// The share of the table kept for devices the program knows, when it can tell them.
constexpr std::size_t kKnownReserveDivisor = 8;

// The connection that moved a byte longest ago: an idle one, or the slowest trickle. Strangers
// go before known devices; with strangersOnly, only a stranger.
ConnectionBase* idlest(const HttpServer::Impl& server, bool strangersOnly) {
  ConnectionBase* found = nullptr;
  for (ConnectionBase* connection : server.connections) {
    if (strangersOnly && connection->known) continue;
    if (!found || (found->known && !connection->known) ||
        (found->known == connection->known && connection->lastActivity < found->lastActivity)) {
      found = connection;
    }
  }
  return found;
}

// Over the per-address cap the newest connection goes, so one address cannot push the others
// out. A full table closes its idlest connection for the newcomer instead of refusing it:
// a flood from many addresses would otherwise lock every other device out. Strangers never
// take the places kept for known devices, and a known device gets in at a stranger's cost.
bool admit(HttpServer::Impl& server, const std::string& address, bool known) {
  const std::size_t open = server.connections.size();
  const auto it = server.connectionsPerAddress.find(address);
  const std::size_t held = it == server.connectionsPerAddress.end() ? 0 : it->second;
  if (held >= server.maxConnectionsPerAddress) return false;
  const bool crowded = open >= server.maxConnections - server.maxConnections / 4;
  if (crowded && !known && held >= kFewConnections) return false;
  const bool full = open >= server.maxConnections ||
                    (!known && server.strangers >= server.maxConnections - server.knownReserve);
  if (!full) return true;
  ConnectionBase* victim = idlest(server, !known);
  if (!victim) return false;
  server.remove(victim);
  victim->forceClose();
  ++server.evicted;
  return true;
}

bool isKnown(const HttpServer::Impl& server, const std::string& address) {
  if (!server.isKnownAddress) return false;
  try {
    return server.isKnownAddress(address);
  } catch (...) {
    return false;  // a stranger, as far as the server can tell
  }
}

asio::awaitable<void> acceptLoop(std::shared_ptr<HttpServer::Impl> server) {
  for (;;) {
    auto [error, socket] = co_await server->acceptor.async_accept(kNoThrow);
    if (server->closed || error == asio::error::operation_aborted) co_return;
    if (error) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      asio::steady_timer timer(server->executor, kAcceptRetryDelay);
      co_await timer.async_wait(kNoThrow);
      continue;
    }
    boost::system::error_code ignored;
    const tcp::endpoint remote = socket.remote_endpoint(ignored);
    if (ignored) continue;  // gone already
    std::string address = addressText(remote.address());
    const bool known = isKnown(*server, address);
    if (!admit(*server, address, known)) {
      ++server->refused;
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    serve(server, std::move(socket), std::move(address), known);
  }
}

ssl::context makeServerContext(const TlsIdentity& identity, bool requestClientCertificate) {
  ssl::context context(ssl::context::tls_server);
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3);
  detail::useIdentity(context, identity.certificatePem, identity.privateKeyPem);
  if (requestClientCertificate) {
    // Asked, not required; every device's certificate is self-signed, so any is let through
    // and the route decides by its fingerprint.
    context.set_verify_mode(ssl::verify_peer);
    context.set_verify_callback([](bool, ssl::verify_context&) { return true; });
    // Resumed sessions with client certificates need a session id context.
    static constexpr unsigned char kSessionContext[] = "zentrove";
    SSL_CTX_set_session_id_context(context.native_handle(), kSessionContext,
                                   sizeof kSessionContext - 1);
  } else {
    context.set_verify_mode(ssl::verify_none);
  }
  return context;
}

[[noreturn]] void throwSocketError(std::string_view what, std::uint16_t port,
                                   const boost::system::error_code& error) {
  throw SocketError(std::string(what) + " 0.0.0.0:" + std::to_string(port) + ": " + error.message(),
                    error);
}

}  // namespace

HttpServer HttpServer::bind(asio::any_io_executor executor, BindOptions options) {
  auto impl = std::make_shared<Impl>(executor);
  if (options.tls)
    impl->tls.emplace(makeServerContext(*options.tls, options.requestClientCertificate));

  const tcp::endpoint endpoint(asio::ip::address_v4::any(), options.port);
  boost::system::error_code error;
  impl->acceptor.open(endpoint.protocol(), error);
  if (error) throwSocketError("Cannot open a socket for", options.port, error);
  // Lets a restarted server take its port back while old connections sit in TIME_WAIT; Linux
  // still refuses a second listener on the port, so it stays exclusive.
  impl->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  impl->acceptor.bind(endpoint, error);
  if (error) throwSocketError("Cannot bind", options.port, error);
  impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throwSocketError("Cannot listen on", options.port, error);
  impl->port = impl->acceptor.local_endpoint().port();
  impl->bodyIdleTimeout = options.bodyIdleTimeout;
  impl->requestDeadline = options.requestDeadline;
  impl->maxConnections = options.maxConnections ? options.maxConnections : defaultMaxConnections();
  impl->maxConnectionsPerAddress = options.maxConnectionsPerAddress
                                       ? options.maxConnectionsPerAddress
                                       : std::min(kMaxConnectionsPerAddress, impl->maxConnections);
  impl->isKnownAddress = std::move(options.isKnownAddress);
  // Without a way to tell known devices, nobody could use their places.
  if (impl->isKnownAddress) impl->knownReserve = impl->maxConnections / kKnownReserveDivisor;
  return HttpServer(std::move(impl));
}

HttpServer::HttpServer(std::shared_ptr<Impl> impl) : _impl(std::move(impl)) {}
HttpServer::HttpServer(HttpServer&&) noexcept = default;
HttpServer& HttpServer::operator=(HttpServer&& other) noexcept {
  if (this != &other) {
    close();
    _impl = std::move(other._impl);
  }
  return *this;
}
HttpServer::~HttpServer() {
  close();
}

std::uint16_t HttpServer::port() const {
  return _impl->port;
}
bool HttpServer::tls() const {
  return _impl->tls.has_value();
}

void HttpServer::start(Handler handler) {
  if (_impl->closed) throw HttpError("Server is closed");
  if (_impl->started) throw HttpError("Server already started");
  _impl->started = true;
  _impl->handler = std::move(handler);
  asio::co_spawn(_impl->executor, acceptLoop(_impl), asio::detached);
}

void HttpServer::close() {
  if (!_impl || _impl->closed) return;
  _impl->closed = true;
  boost::system::error_code ignored;
  _impl->acceptor.close(ignored);
  const std::vector<ConnectionBase*> open(_impl->connections.begin(), _impl->connections.end());
  for (ConnectionBase* connection : open) connection->forceClose();
}

std::size_t HttpServer::openConnections() const {
  return _impl ? _impl->connections.size() : 0;
}

std::uint64_t HttpServer::refusedConnections() const {
  return _impl ? _impl->refused : 0;
}

std::uint64_t HttpServer::evictedConnections() const {
  return _impl ? _impl->evicted : 0;
}

}  // namespace zt::platform::http