#pragma once
// An HTTP/1.1 or HTTPS server on the IPv4 any-address. Every request runs the one handler as a
// coroutine on the given executor; requests of one connection run in order, connections side
// by side. The executor must run on one thread (or be a strand): nothing here is locked.
//
//   auto server = HttpServer::bind(loop.get_executor(), {.port = 51516});
//   server.start([](HttpRequest& request, HttpResponse& response) -> asio::awaitable<void> {
//     co_await response.send(200, "text/plain", "hello");
//   });

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/http_request.h"
#include "platform/http/http_response.h"

namespace zt::platform::http {

namespace asio = boost::asio;

struct TlsIdentity {
  std::string privateKeyPem{};
  std::string certificatePem{};
};

struct BindOptions {
  std::uint16_t port = 0;  // 0: a free port chosen by the system
  std::optional<TlsIdentity> tls{};
  // Asks (never requires) a client certificate; any certificate is accepted at the TLS layer and
  // shown to handlers as HttpRequest::peerCertificate.
  bool requestClientCertificate = false;
  // A request body that delivers no byte for this long fails its read: a vanished sender must
  // not hold the connection, and the upload it belongs to, for ever.
  std::chrono::milliseconds bodyIdleTimeout{60'000};
  // A request's head, and a body read whole, must be in within this from the request's first
  // byte: a byte now and then does not keep a connection for ever.
  std::chrono::milliseconds requestDeadline{60'000};
  // Caps, so that peers cannot take every descriptor. Over the per-address cap the newest
  // connection is refused; past three quarters of maxConnections only addresses with fewer than
  // four connections (or known ones) are let in; a full table closes the connection that moved
  // a byte longest ago to let the newest in. 0: derived from the process's descriptor limit.
  std::size_t maxConnections = 0;
  std::size_t maxConnectionsPerAddress = 0;
  // Addresses of devices the program knows: an eighth of maxConnections is kept for them, and
  // a full table closes a stranger's connection for them. Asked once per accepted connection,
  // on the server's executor, so it must be quick. None: every address is a stranger.
  std::function<bool(const std::string& address)> isKnownAddress{};
};

class HttpServer {
 public:
  using Handler = std::function<asio::awaitable<void>(HttpRequest&, HttpResponse&)>;

  // Binds and listens at once. The port is exclusive to this server. A port in use throws
  // SocketError whose message contains "Address already in use"; an unusable key or
  // certificate throws TlsError.
  static HttpServer bind(asio::any_io_executor executor, BindOptions options);

  HttpServer(HttpServer&&) noexcept;
  HttpServer& operator=(HttpServer&&) noexcept;
  ~HttpServer();  // closes

  std::uint16_t port() const;
  bool tls() const;

  // Starts accepting; once per server.
  void start(Handler handler);

  // Stops listening and cuts every open connection: handlers still running see their reads and
  // writes fail and end on their own. Safe to call more than once.
  void close();

  // Connections not yet finished, including those whose handler is still unwinding after close
  // (but not those closed to make room).
  std::size_t openConnections() const;
  // Connections refused for being over a cap since the server was bound.
  std::uint64_t refusedConnections() const;
  // Connections closed to make room for a newer one since the server was bound.
  std::uint64_t evictedConnections() const;

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> _impl;
};

}  // namespace zt::platform::http
