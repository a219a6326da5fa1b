#pragma once
// The HTTP and HTTPS client every request to a peer goes through. Each request has one overall
// time-out and may set a shorter limit on reaching the peer; bodies can be streamed from a callback
// or a file with progress reports; a request can be cancelled. Peers present self-signed
// certificates, so there is no authority check: when the caller names the fingerprint of the device
// it addresses, the TLS handshake fails unless the presented certificate has that SHA-256, before
// any byte of the request is sent. Idle connections are kept for reuse per scheme, host, port and
// expected fingerprint.
//
// Statuses outside 200..299 are answers, not failures; Response::ensureSuccess turns them into
// HttpStatusError. Failures: RequestTimeoutError, RequestCancelledError, TlsError, ConnectionError,
// HttpError. Use one client on one thread: the executor's.
//
// With GCC 12, build RequestOptions in a variable: a braced temporary passed straight into a
// co_await expression (co_await client.request({...})) is destroyed twice.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/async/cancel_token.h"
#include "platform/http/http_headers.h"

namespace zt::platform::http {

namespace asio = boost::asio;

// A body produced piece by piece. The pieces must add up to length exactly, otherwise the
// request fails (the receiver would see a truncated or overlong body).
struct StreamBody {
  std::uint64_t length = 0;
  // The next piece; an empty one ends the body.
  std::function<asio::awaitable<std::string>()> next{};
  // Optional: takes back each piece once it is written, so that its buffer can carry a later
  // one instead of a fresh allocation per piece.
  std::function<void(std::string)> recycle{};
};

// A body read from a file, from offset to the end of the file or for length bytes.
struct FileBody {
  std::filesystem::path path{};
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length{};
};

// No body, a text, a stream or a file. A text is sent with Content-Length even when empty.
using RequestBody = std::variant<std::monostate, std::string, StreamBody, FileBody>;

struct RequestOptions {
  std::string method = "GET";
  std::string url{};
  HttpHeaders headers{};  // Host, Content-Length and Transfer-Encoding are the client's own
  RequestBody body{};
  // SHA-256 of the peer's DER certificate in hex, either letter case; https only.
  std::optional<std::string> expectedFingerprint{};
  // Limit on resolving and opening the TCP connection (a kept connection needs none), inside
  // the client's overall time-out: a peer that has gone away fails fast, a slow answer does not.
  std::optional<std::chrono::milliseconds> connectTimeout{};
  // Bytes of the body written so far and the body's size, after every piece.
  std::function<void(std::uint64_t sent, std::uint64_t total)> onProgress{};
  // A request that sees it cancelled fails with RequestCancelledError; one that starts after it
  // fails at once without connecting.
  CancelToken cancel{};
};

struct Response {
  int status = 0;
  HttpHeaders headers{};
  std::string body{};
  std::string url{};  // of the request

  bool ok() const { return status >= 200 && status <= 299; }
  // Throws HttpStatusError (status, body, URL) unless ok().
  const Response& ensureSuccess() const&;
  Response ensureSuccess() &&;
};

struct ClientOptions {
  std::chrono::milliseconds timeout{30'000};  // the whole request: connect, send, answer
  // This device's certificate and key (PEM), presented when a server asks; both or neither.
  std::optional<std::string> certificatePem{};
  std::optional<std::string> privateKeyPem{};
};

class HttpClient {
 public:
  // TlsError when the client certificate or key is unusable.
  HttpClient(asio::any_io_executor executor, ClientOptions options);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // HttpError before anything is sent for a malformed URL or an unreadable file body.
  asio::awaitable<Response> request(RequestOptions options);

  std::size_t idleConnections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> _impl;
};

}  // namespace zt::platform::http
