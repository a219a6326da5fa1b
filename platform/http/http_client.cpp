/*
 * Runs HTTP requests over pooled plain or TLS connections. request() validates the options, arms
 * the timeout and the cancel observer, and calls perform(), which takes an idle connection or
 * opens one with connect(), runs the exchange on it and parks it again if it can be reused. The
 * RequestState of a request ties these together: each step registers the resolver or socket it is
 * waiting on, and an abort stops whichever is registered. Such a stop surfaces as an ordinary
 * failure, which request() translates by the recorded reason.
 */
#include "platform/http/http_client.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include "platform/http/client_parts.h"
#include "platform/http/http_error.h"
#include "platform/http/tls_support.h"
#include "platform/http/url.h"

namespace zt::platform::http {
namespace {

using detail::BodyReader;
using detail::ClientConnection;
using detail::Clock;
using detail::Outcome;
using detail::PlainStream;
using detail::RequestState;
using detail::TlsStream;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// File bodies go out in pieces of this size, the block size of the receiver's saver.
constexpr std::size_t kFileChunkSize = 1024 * 1024;
// Idle connections are dropped well before servers usually close them.
constexpr auto kIdleLifetime = std::chrono::seconds(15);
// As many as a send session keeps uploads open to one peer: a connection dropped here is a new
// TLS handshake for the next upload.
constexpr std::size_t kMaxIdlePerPeer = 16;

// True when an idle connection has neither been closed by the server nor received anything
// unasked; reusing a half-closed one would lose the request.
bool looksReusable(ClientConnection& connection) {
  // Bytes left over from the last exchange would be taken for the start of the next answer.
  if (connection.buffer.size() != 0) return false;
  auto& socket = connection.lowest().socket();
  if (!socket.is_open()) return false;
  char byte = 0;
  // Peeks without blocking or consuming: 0 means the server closed, 1 means unread bytes are
  // waiting, and only "would block" describes a quiet, open connection. On TLS this sees raw
  // records, so unread protocol data rules the connection out too.
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Methods whose repetition has the same effect as sending them once. The comparison is
// case-sensitive, and a method not listed, such as POST, is not sent a second time.
bool isIdempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "PUT" ||
         method == "DELETE";
}

// Accepts the characters HTTP allows in a method name. A space or line break would change the
// shape of the request line, so "GE T" and the empty string are refused.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

namespace detail {

// A file is opened and measured here, so a missing or short one fails before perform() looks for a
// connection.
BodyReader::BodyReader(const RequestBody& body) : _body(body) {
  if (const auto* file = std::get_if<FileBody>(&_body)) openFile(*file);
}

// The view points into _piece and holds only until the following call, which reuses that buffer.
// Call it only while bytes are outstanding: the position never passes length().
asio::awaitable<std::string_view> BodyReader::next() {
  _started = true;
  const std::uint64_t remaining = length() - _position;
  if (auto* stream = std::get_if<StreamBody>(&_body)) {
    // The previous piece has been written by now, so its buffer goes back to the source for reuse.
    if (stream->recycle && !_piece.empty()) stream->recycle(std::exchange(_piece, std::string()));
    _piece = co_await stream->next();
    // An empty piece is the source's end mark; arriving early, it would leave the server waiting
    // for the declared length.
    if (_piece.empty()) {
      throw HttpError("Request body ended after " + std::to_string(_position) + " of " +
                      std::to_string(length()) + " bytes");
    }
    // Bytes beyond the declared Content-Length would be read by the server as the start of another
    // request.
    if (_piece.size() > remaining) {
      throw HttpError("Request body is longer than its declared " + std::to_string(length()) +
                      " bytes");
    }
    _position += _piece.size();
    co_return std::string_view(_piece);
  }
  // File: pread at the position, so that a rewind needs no seek.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kFileChunkSize));
  _piece.resize(want);
  std::size_t got = 0;
  // pread may return less than asked or be interrupted by a signal, so it repeats until the piece
  // is full.
  while (got < want) {
    const ssize_t n = ::pread(_fd.get(), _piece.data() + got, want - got,
                              static_cast<off_t>(_fileOffset + _position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw HttpError("Cannot read " + _path + ": " + std::strerror(errno));
    // The file shrank after openFile() measured it; the declared length can no longer be met.
    if (n == 0) {
      throw HttpError("File " + _path + " ended after " + std::to_string(_position + got) + " of " +
                      std::to_string(length()) + " bytes");
    }
    got += static_cast<std::size_t>(n);
  }
  _position += got;
  co_return std::string_view(_piece);
}

void BodyReader::openFile(const FileBody& file) {
  _path = file.path.string();
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw HttpError("Cannot open " + _path + ": " + std::strerror(errno));
  _fd.reset(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    throw HttpError("Cannot read " + _path + ": " + std::strerror(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Checked first, so that the unsigned size - offset below cannot wrap around. For a file of 100
  // bytes and offset 40, an absent length becomes 60 and a given length of 61 is refused.
  if (file.offset > size) {
    throw HttpError("Offset " + std::to_string(file.offset) + " lies beyond the end of " + _path);
  }
  _fileOffset = file.offset;
  _fileLength = file.length.value_or(size - file.offset);
  if (_fileLength > size - file.offset) {
    throw HttpError("File " + _path + " is shorter than the " + std::to_string(_fileLength) +
                    " bytes to send");
  }
}

}  // namespace detail

namespace {

// Carries the fingerprint check out of the TLS verify callback, which can only answer yes or no,
// to connect(), which words the error.
struct PeerCheck {
  std::optional<std::string> expected;
  std::string presented;
  bool mismatch = false;
};

}  // namespace

struct HttpClient::Impl {
  Impl(asio::any_io_executor executor, ClientOptions options)
      : executor(std::move(executor)), options(std::move(options)), tls(ssl::context::tls_client) {
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3);
    // Either both halves are given or neither. The member is named through this-> because the
    // parameter of the same name has been moved from.
    if (this->options.certificatePem.has_value() != this->options.privateKeyPem.has_value()) {
      throw TlsError("A client certificate needs both the certificate and its private key");
    }
    if (this->options.certificatePem) {
      detail::useIdentity(tls, *this->options.certificatePem, *this->options.privateKeyPem);
    }
  }

  // Tries the most recently parked connection first, as the likeliest to be still open. Those that
  // fail the checks are destroyed on the way, and an emptied list leaves the map, so
  // idleConnections() counts only what is parked.
  std::unique_ptr<ClientConnection> takeIdle(const std::string& key) {
    const auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    auto& list = it->second;
    while (!list.empty()) {
      std::unique_ptr<ClientConnection> connection = std::move(list.back());
      list.pop_back();
      if (Clock::now() - connection->idleSince < kIdleLifetime && looksReusable(*connection)) {
        if (list.empty()) idle.erase(it);
        return connection;
      }
    }
    idle.erase(it);
    return nullptr;
  }

  // New ones join at the back, so the front is the longest idle: parking a 17th for the same key
  // drops that one.
  void putIdle(const std::string& key, std::unique_ptr<ClientConnection> connection) {
    connection->idleSince = Clock::now();
    auto& list = idle[key];
    if (list.size() >= kMaxIdlePerPeer) list.pop_front();
    list.push_back(std::move(connection));
  }

  asio::awaitable<std::unique_ptr<ClientConnection>> connect(
      const Url& url, PeerCheck& check, RequestState& state,
      std::optional<std::chrono::milliseconds> limit);
  asio::awaitable<Response> perform(const Url& url, const RequestOptions& options,
                                    RequestState& state);

  asio::any_io_executor executor;
  ClientOptions options;
  ssl::context tls;
  std::map<std::string, std::deque<std::unique_ptr<ClientConnection>>> idle;
};

// Opens the TCP connection, under the connect limit if there is one, and adds TLS when the URL
// asks for it. The connection is returned only when ready for an exchange; each failure leaves as
// an exception.
asio::awaitable<std::unique_ptr<ClientConnection>> HttpClient::Impl::connect(
    const Url& url, PeerCheck& check, RequestState& state,
    std::optional<std::chrono::milliseconds> limit) {
  // The TLS layer (its session and buffers, some tens of KiB) only once the TCP connection
  // stands: a scan of the subnet holds hundreds of attempts at once, most of which never answer.
  auto connection = std::make_unique<ClientConnection>();
  connection->plain = std::make_unique<PlainStream>(executor);
  beast::tcp_stream& lowest = *connection->plain;
  const std::string where = url.hostHeader();
  // A failed connection is destroyed on the way out: the abort must not reach its socket.
  struct Detach {
    RequestState& state;
    // Locals are destroyed in reverse order, so this runs while the connection still exists. It
    // runs on success too, which is why perform() registers the socket again.
    ~Detach() {
      state.socket = nullptr;
      state.resolver = nullptr;
    }
  } detach{state};

  // The connect limit stops the resolver or the socket the way an abort does; it is over once
  // the TCP connection stands (the guard runs before the connection can be destroyed).
  struct ConnectWatch {
    RequestState* state;
    bool expired = false;
    // Cancelling the timer cannot recall a handler already queued as expired. The handler shares
    // ownership of the watch and tests this flag before touching the request state, which may be
    // gone by then.
    bool over = false;
  };
  auto watch = std::make_shared<ConnectWatch>(ConnectWatch{.state = &state});
  asio::steady_timer limitTimer(executor);
  struct EndWatch {
    ConnectWatch& watch;
    asio::steady_timer& timer;
    void end() {
      watch.over = true;
      timer.cancel();
    }
    ~EndWatch() { end(); }
  } endWatch{*watch, limitTimer};
  // Without a limit only the timeout of the whole request bounds the connecting.
  if (limit) {
    limitTimer.expires_after(*limit);
    limitTimer.async_wait([watch](const boost::system::error_code& error) {
      if (error || watch->over) return;
      watch->expired = true;
      if (watch->state->resolver) watch->state->resolver->cancel();
      if (watch->state->socket) watch->state->socket->close();
    });
  }
  // Must come before the plain error checks: when the limit closed the socket or cancelled the
  // resolver, their error would hide the timeout.
  const auto checkLimit = [&] {
    if (watch->expired) {
      throw RequestTimeoutError("Connecting to " + where + " timed out after " +
                                std::to_string(limit->count()) + " ms");
    }
  };

  boost::system::error_code error;
  if (url.hostIsIpLiteral()) {
    const tcp::endpoint endpoint(asio::ip::make_address(url.host), url.port);
    state.socket = &lowest;
    std::tie(error) = co_await lowest.async_connect(endpoint, kNoThrow);
  } else {
    tcp::resolver resolver(executor);
    state.resolver = &resolver;
    auto [resolveError, endpoints] =
        co_await resolver.async_resolve(url.host, std::to_string(url.port), kNoThrow);
    state.resolver = nullptr;
    checkLimit();
    // An abort during the lookup found no socket to close, so without this test the connect would
    // still start. request() replaces the message by the abort's reason.
    if (state.aborted()) throw ConnectionError("Aborted");
    if (resolveError)
      throw ConnectionError("Cannot resolve " + url.host + ": " + resolveError.message());
    state.socket = &lowest;
    // Given the whole list of resolved addresses, it tries them in turn until one accepts.
    std::tie(error, std::ignore) = co_await lowest.async_connect(endpoints, kNoThrow);
  }
  checkLimit();
  // The limit covers lookup and TCP connect; the TLS handshake below has only the request's
  // timeout.
  endWatch.end();
  if (error) throw ConnectionError("Cannot connect to " + where + ": " + error.message());
  // Small writes go out at once. A failure here costs only speed, so the error is not looked at.
  lowest.socket().set_option(tcp::no_delay(true), error);

  if (url.tls()) {
    // The TCP stream moves into the TLS stream and the old object is destroyed, so the reference
    // "lowest" is dead after the reset and the abort target must be set anew.
    connection->tls = std::make_unique<TlsStream>(std::move(*connection->plain), tls);
    connection->plain.reset();
    state.socket = &connection->lowest();
    TlsStream& stream = *connection->tls;
    // Server names are for DNS names only; IP literals are not sent.
    if (!url.hostIsIpLiteral()) SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str());
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback([&check](bool, ssl::verify_context& context) {
      X509_STORE_CTX* store = context.native_handle();
      // Certificates above the peer's own are not ours to judge: no authority is trusted.
      if (X509_STORE_CTX_get_error_depth(store) != 0) return true;
      X509* certificate = X509_STORE_CTX_get_current_cert(store);
      if (!certificate) return false;
      try {
        // An exception must not travel through the TLS library's C code; a certificate that cannot
        // be hashed is refused.
        check.presented = detail::fingerprintOf(certificate);
      } catch (...) {
        return false;
      }
      if (check.expected && !sameFingerprint(*check.expected, check.presented)) {
        check.mismatch = true;
        return false;
      }
      return true;
    });
    auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client, kNoThrow);
    // Refusing the certificate fails the handshake as well, so the mismatch is reported first,
    // with both fingerprints.
    if (check.mismatch) {
      throw TlsError("Certificate of " + where + " has the fingerprint " + check.presented +
                     ", expected " + *check.expected);
    }
    if (handshakeError) {
      throw TlsError("TLS handshake with " + where + " failed: " + handshakeError.message());
    }
    if (check.expected && check.presented.empty()) {
      throw TlsError(where + " presented no certificate");
    }
  }
  co_return connection;
}

// Sends the request at most twice: once on an idle connection if there is one, and again on a new
// connection if that one proved dead.
asio::awaitable<Response> HttpClient::Impl::perform(const Url& url, const RequestOptions& options,
                                                    RequestState& state) {
  BodyReader body(options.body);
  PeerCheck check;
  if (url.tls()) check.expected = options.expectedFingerprint;
  // Connections are shared only between requests with the same scheme, host, port and expected
  // fingerprint, for example "https|host|8443|AB12". Otherwise a request could get a connection
  // checked against another fingerprint. Upper case lets "ab12" match as well.
  std::string key = url.scheme + "|" + url.host + "|" + std::to_string(url.port) + "|";
  if (check.expected) {
    for (const char c : *check.expected) key.push_back(static_cast<char>(std::toupper(c)));
  }

  for (int attempt = 0;; ++attempt) {
    // Only the first attempt may use the pool, so "reused" is false on the second and the loop
    // cannot go on.
    std::unique_ptr<ClientConnection> connection = attempt == 0 ? takeIdle(key) : nullptr;
    const bool reused = connection != nullptr;
    if (!connection) connection = co_await connect(url, check, state, options.connectTimeout);
    state.socket = &connection->lowest();
    // Catches an abort that came while no socket was registered and so closed nothing.
    if (state.aborted()) throw ConnectionError("Aborted");

    Outcome outcome;
    if (connection->tls) {
      outcome = co_await detail::exchange(*connection->tls, *connection, url, options, body, state);
    } else {
      outcome =
          co_await detail::exchange(*connection->plain, *connection, url, options, body, state);
    }
    // Cleared before the connection is parked or destroyed, so that a late abort cannot close one
    // that another request has taken over.
    state.socket = nullptr;
    if (outcome.response) {
      if (outcome.reusable) putIdle(key, std::move(connection));
      co_return std::move(*outcome.response);
    }
    // A kept connection the server had just closed: the request never arrived, send it anew.
    if (reused && outcome.retryable && body.replayable() && isIdempotent(options.method) &&
        !state.aborted()) {
      // Back to position 0, so that the second attempt sends the whole body.
      body.rewind();
      continue;
    }
    std::rethrow_exception(outcome.error);
  }
}

const Response& Response::ensureSuccess() const& {
  if (!ok()) throw HttpStatusError(status, body, url);
  return *this;
}

// For temporaries: body and URL are moved, into the exception or the returned value, rather than
// copied.
Response Response::ensureSuccess() && {
  if (!ok()) throw HttpStatusError(status, std::move(body), std::move(url));
  return std::move(*this);
}

HttpClient::HttpClient(asio::any_io_executor executor, ClientOptions options)
    : _impl(std::make_shared<Impl>(std::move(executor), std::move(options))) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::size_t HttpClient::idleConnections() const {
  std::size_t count = 0;
  // A moved-from client has no Impl and reports 0.
  if (_impl) {
    for (const auto& [key, list] : _impl->idle) count += list.size();
  }
  return count;
}

// The options are taken by value, so they live in this coroutine's frame, and perform() and the
// exchange can refer to them until the request ends.
asio::awaitable<Response> HttpClient::request(RequestOptions options) {
  const std::shared_ptr<Impl> impl = _impl;  // the client may go away while this runs
  // Method, URL and an earlier cancel are checked before a timer or connection exists.
  if (!isToken(options.method)) throw HttpError("Invalid method \"" + options.method + "\"");
  const Url url = Url::parse(options.url);
  const auto describe = [&] { return options.method + " " + options.url; };
  if (options.cancel.isCancelled()) throw RequestCancelledError("Request cancelled: " + describe());

  auto state = std::make_shared<RequestState>();
  // One deadline for the whole request: lookup, handshake, body, answer and a second attempt all
  // draw on it.
  asio::steady_timer watchdog(impl->executor, impl->options.timeout);
  // The weak pointer lets a handler that runs after the request ended find nothing to abort; an
  // error means the timer was cancelled.
  watchdog.async_wait([weak = std::weak_ptr(state)](const boost::system::error_code& error) {
    if (auto state = weak.lock(); state && !error) state->abort(RequestState::Abort::timeout);
  });
  struct Cleanup {
    asio::steady_timer& watchdog;
    ~Cleanup() { watchdog.cancel(); }
  } cleanup{watchdog};
  // Posted: the cancel may come from any thread, the abort touches this loop's sockets.
  const CancelRegistration registration =
      options.cancel.onCancel([weak = std::weak_ptr(state), executor = impl->executor] {
        asio::post(executor, [weak] {
          if (auto state = weak.lock()) state->abort(RequestState::Abort::cancelled);
        });
      });
  // Cancelled between the check above and the registration.
  if (options.cancel.isCancelled()) throw RequestCancelledError("Request cancelled: " + describe());

  std::exception_ptr failure;
  try {
    // A finished answer is returned even if an abort came in at the last moment; the reason
    // matters only after a failure.
    co_return co_await impl->perform(url, options, *state);
  } catch (...) {
    failure = std::current_exception();
  }
  // An abort shows up below as a closed socket or cancelled lookup, so the recorded reason chooses
  // the exception. With none, the failure passes on unchanged, including the connect limit's own
  // timeout error.
  switch (state->reason) {
    case RequestState::Abort::timeout:
      throw RequestTimeoutError("Request timed out after " +
                                std::to_string(impl->options.timeout.count()) +
                                " ms: " + describe());
    case RequestState::Abort::cancelled:
      throw RequestCancelledError("Request cancelled: " + describe());
    case RequestState::Abort::none:
      break;
  }
  std::rethrow_exception(failure);
}

}  // namespace zt::platform::http
