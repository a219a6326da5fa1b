#include "platform/http/http_client.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include "platform/http/http_error.h"
#include "platform/http/io_support.h"
#include "platform/http/tls_support.h"
#include "platform/http/url.h"

namespace zt::platform::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// File bodies go out in pieces of this size, the block size of the receiver's saver.
constexpr std::size_t kFileChunkSize = 1024 * 1024;
// Answers are small JSON documents; the bound keeps a misbehaving peer from filling memory.
constexpr std::uint64_t kMaxResponseBody = 64 * 1024 * 1024;
// Idle connections are dropped well before servers usually close them.
constexpr auto kIdleLifetime = std::chrono::seconds(15);
constexpr std::size_t kMaxIdlePerPeer = 4;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

struct ClientConnection {
  std::unique_ptr<PlainStream> plain;
  std::unique_ptr<TlsStream> tls;
  beast::flat_buffer buffer;
  Clock::time_point idleSince;

  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }
};

// True when an idle connection has neither been closed by the server nor received anything
// unasked; reusing a half-closed one would lose the request.
bool looksReusable(ClientConnection& connection) {
  if (connection.buffer.size() != 0) return false;
  auto& socket = connection.lowest().socket();
  if (!socket.is_open()) return false;
  char byte = 0;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool isIdempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "PUT" ||
         method == "DELETE";
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Why a request was stopped from outside, and what to stop: the resolver or the socket of the
// step under way.
struct RequestState {
  enum class Abort { none, timeout, cancelled };

  Abort reason = Abort::none;
  tcp::resolver* resolver = nullptr;
  beast::tcp_stream* socket = nullptr;

  void abort(Abort why) {
    if (reason != Abort::none) return;
    reason = why;
    if (resolver) resolver->cancel();
    if (socket) socket->close();
  }
  bool aborted() const { return reason != Abort::none; }
};

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : _fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(_fd, other._fd);
    return *this;
  }
  ~FileDescriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  int get() const { return _fd; }

 private:
  int _fd = -1;
};

// The request body as the writer consumes it, piece by piece, checking its declared length.
class BodyReader {
 public:
  explicit BodyReader(const RequestBody& body) : _body(body) {
    if (const auto* file = std::get_if<FileBody>(&_body)) openFile(*file);
  }

  bool present() const { return !std::holds_alternative<std::monostate>(_body); }
  const std::string* text() const { return std::get_if<std::string>(&_body); }
  std::uint64_t length() const {
    if (const auto* s = text()) return s->size();
    if (const auto* stream = std::get_if<StreamBody>(&_body)) return stream->length;
    return _fileLength;
  }
  bool replayable() const { return !_started || !std::holds_alternative<StreamBody>(_body); }
  void rewind() {
    _started = false;
    _position = 0;
  }

  // The next piece, never empty while length() bytes have not been given.
  asio::awaitable<std::string_view> next() {
    _started = true;
    const std::uint64_t remaining = length() - _position;
    if (auto* stream = std::get_if<StreamBody>(&_body)) {
      if (stream->recycle && !_piece.empty()) stream->recycle(std::exchange(_piece, std::string()));
      _piece = co_await stream->next();
      if (_piece.empty()) {
        throw HttpError("Request body ended after " + std::to_string(_position) + " of " +
                        std::to_string(length()) + " bytes");
      }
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
    while (got < want) {
      const ssize_t n = ::pread(_fd.get(), _piece.data() + got, want - got,
                                static_cast<off_t>(_fileOffset + _position + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw HttpError("Cannot read " + _path + ": " + std::strerror(errno));
      if (n == 0) {
        throw HttpError("File " + _path + " ended after " + std::to_string(_position + got) +
                        " of " + std::to_string(length()) + " bytes");
      }
      got += static_cast<std::size_t>(n);
    }
    _position += got;
    co_return std::string_view(_piece);
  }

 private:
  void openFile(const FileBody& file) {
    _path = file.path.string();
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw HttpError("Cannot open " + _path + ": " + std::strerror(errno));
    _fd = FileDescriptor(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
      throw HttpError("Cannot read " + _path + ": " + std::strerror(errno));
    const auto size = static_cast<std::uint64_t>(info.st_size);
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

  const RequestBody& _body;
  FileDescriptor _fd;
  std::string _path;
  std::uint64_t _fileOffset = 0;
  std::uint64_t _fileLength = 0;
  std::uint64_t _position = 0;
  bool _started = false;
  std::string _piece;
};

struct Outcome {
  std::optional<Response> response;
  bool reusable = false;
  bool retryable = false;  // failed before anything of an answer came back
  std::exception_ptr error;
};

// One request and its answer on an open connection. The body is written while the answer is
// read, so that an early answer (a refusal before the body was read) reaches the caller even
// when the server stops reading.
template <class Stream>
class Exchange {
 public:
  Exchange(Stream& stream, ClientConnection& connection, const Url& url,
           const RequestOptions& options, BodyReader& body, RequestState& state)
      : _stream(stream),
        _connection(connection),
        _url(url),
        _options(options),
        _body(body),
        _state(state) {}

  asio::awaitable<Outcome> run() {
    using namespace asio::experimental::awaitable_operators;
    const auto [written, answered] = co_await (write() && read());
    Outcome outcome;
    if (answered) {
      const auto& message = _parser->get();
      Response response;
      response.status = static_cast<int>(message.result_int());
      for (const auto& field : message) {
        response.headers.add(std::string(field.name_string()), std::string(field.value()));
      }
      response.body = std::move(_parser->get().body());
      response.url = _options.url;
      outcome.reusable = written && !_earlyAnswer && _requestKeepAlive && message.keep_alive() &&
                         !_state.aborted();
      outcome.response = std::move(response);
      co_return outcome;
    }
    outcome.error = (_sourceFailed || !_readError) ? _writeError : _readError;
    outcome.retryable = !_received && !_sourceFailed;
    co_return outcome;
  }

 private:
  template <class Body>
  void fillHead(bhttp::request<Body>& request) {
    const bhttp::verb verb = bhttp::string_to_verb(_options.method);
    if (verb == bhttp::verb::unknown) {
      request.method_string(_options.method);
    } else {
      request.method(verb);
    }
    request.target(_url.target);
    request.version(11);
    for (const auto& [name, value] : _options.headers) {
      if (equalsIgnoreCase(name, "content-length") || equalsIgnoreCase(name, "transfer-encoding") ||
          equalsIgnoreCase(name, "host")) {
        continue;
      }
      request.insert(name, value);
    }
    request.set(bhttp::field::host, _url.hostHeader());
    if (_body.present()) request.content_length(_body.length());
    _requestKeepAlive = request.keep_alive();
  }

  void progress(std::uint64_t sent) {
    if (_options.onProgress) _options.onProgress(sent, _body.length());
  }

  void stopReader() {
    boost::system::error_code ignored;
    _connection.lowest().socket().close(ignored);
  }

  ConnectionError socketFailure(std::string_view step, const boost::system::error_code& error) {
    return ConnectionError("Request to " + _options.url + " failed while " + std::string(step) +
                           ": " + error.message());
  }

  asio::awaitable<bool> write() {
    try {
      if (const std::string* text = _body.text(); text || !_body.present()) {
        bhttp::request<bhttp::span_body<const char>> request;
        fillHead(request);
        if (text) request.body() = {text->data(), text->size()};
        auto [error, n] = co_await bhttp::async_write(_stream, request, kNoThrow);
        if (error) throw socketFailure("sending", error);
        if (text) progress(text->size());
      } else {
        bhttp::request<bhttp::empty_body> request;
        fillHead(request);
        bhttp::request_serializer<bhttp::empty_body> serializer{request};
        auto [error, n] = co_await bhttp::async_write_header(_stream, serializer, kNoThrow);
        if (error) throw socketFailure("sending", error);
        std::uint64_t sent = 0;
        if (_body.length() == 0) progress(0);
        while (sent < _body.length() && !_earlyAnswer) {
          std::string_view piece;
          try {
            piece = co_await _body.next();
          } catch (...) {
            _sourceFailed = true;
            throw;
          }
          if (_earlyAnswer) break;
          auto [writeError, written] = co_await asio::async_write(
              _stream, asio::buffer(piece.data(), piece.size()), detail::TransferWhole(), kNoThrow);
          if (writeError) throw socketFailure("sending", writeError);
          sent += piece.size();
          try {
            progress(sent);
          } catch (...) {
            _sourceFailed = true;
            throw;
          }
        }
      }
      _writeDone = true;
      co_return true;
    } catch (...) {
      _writeError = std::current_exception();
      // The server waits for the rest of the body; without a socket the reader gives up too.
      if (_sourceFailed) stopReader();
      co_return false;
    }
  }

  asio::awaitable<bool> read() {
    try {
      for (;;) {
        _parser.emplace();
        _parser->body_limit(kMaxResponseBody);
        if (_options.method == "HEAD") _parser->skip(true);
        auto [error, n] =
            co_await bhttp::async_read(_stream, _connection.buffer, *_parser, kNoThrow);
        if (n > 0 || _parser->got_some()) _received = true;
        if (error == bhttp::error::body_limit) {
          throw HttpError("Answer of " + _options.url + " exceeds " +
                          std::to_string(kMaxResponseBody) + " bytes");
        }
        if (error == bhttp::error::end_of_stream || error == asio::error::eof) {
          throw ConnectionError("Connection closed by " + _url.hostHeader() +
                                " before it answered " + _options.url);
        }
        if (error &&
            error.category() == bhttp::make_error_code(bhttp::error::bad_target).category()) {
          throw HttpError("Malformed answer of " + _options.url + ": " + error.message());
        }
        if (error) throw socketFailure("reading the answer", error);
        const unsigned status = _parser->get().result_int();
        if (status >= 100 && status < 200 && status != 101) continue;  // interim
        break;
      }
      if (!_writeDone) {
        // Answered before the body was taken: the rest is not wanted, the connection is spent.
        _earlyAnswer = true;
        stopReader();
      }
      co_return true;
    } catch (...) {
      _readError = std::current_exception();
      co_return false;
    }
  }

  Stream& _stream;
  ClientConnection& _connection;
  const Url& _url;
  const RequestOptions& _options;
  BodyReader& _body;
  RequestState& _state;
  std::optional<bhttp::response_parser<bhttp::string_body>> _parser;
  bool _requestKeepAlive = true;
  bool _writeDone = false;
  bool _earlyAnswer = false;
  bool _sourceFailed = false;
  bool _received = false;
  std::exception_ptr _writeError;
  std::exception_ptr _readError;
};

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
    if (this->options.certificatePem.has_value() != this->options.privateKeyPem.has_value()) {
      throw TlsError("A client certificate needs both the certificate and its private key");
    }
    if (this->options.certificatePem) {
      detail::useIdentity(tls, *this->options.certificatePem, *this->options.privateKeyPem);
    }
  }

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

  void putIdle(const std::string& key, std::unique_ptr<ClientConnection> connection) {
    connection->idleSince = Clock::now();
    auto& list = idle[key];
    if (list.size() >= kMaxIdlePerPeer) list.pop_front();
    list.push_back(std::move(connection));
  }

  asio::awaitable<std::unique_ptr<ClientConnection>> connect(const Url& url, PeerCheck& check,
                                                             RequestState& state);
  asio::awaitable<Response> perform(const Url& url, const RequestOptions& options,
                                    RequestState& state);

  asio::any_io_executor executor;
  ClientOptions options;
  ssl::context tls;
  std::map<std::string, std::deque<std::unique_ptr<ClientConnection>>> idle;
};

asio::awaitable<std::unique_ptr<ClientConnection>> HttpClient::Impl::connect(const Url& url,
                                                                             PeerCheck& check,
                                                                             RequestState& state) {
  auto connection = std::make_unique<ClientConnection>();
  if (url.tls()) {
    connection->tls = std::make_unique<TlsStream>(executor, tls);
  } else {
    connection->plain = std::make_unique<PlainStream>(executor);
  }
  beast::tcp_stream& lowest = connection->lowest();
  const std::string where = url.hostHeader();
  // A failed connection is destroyed on the way out: the abort must not reach its socket.
  struct Detach {
    RequestState& state;
    ~Detach() {
      state.socket = nullptr;
      state.resolver = nullptr;
    }
  } detach{state};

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
    if (state.aborted()) throw ConnectionError("Aborted");
    if (resolveError)
      throw ConnectionError("Cannot resolve " + url.host + ": " + resolveError.message());
    state.socket = &lowest;
    std::tie(error, std::ignore) = co_await lowest.async_connect(endpoints, kNoThrow);
  }
  if (error) throw ConnectionError("Cannot connect to " + where + ": " + error.message());
  lowest.socket().set_option(tcp::no_delay(true), error);

  if (connection->tls) {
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

asio::awaitable<Response> HttpClient::Impl::perform(const Url& url, const RequestOptions& options,
                                                    RequestState& state) {
  BodyReader body(options.body);
  PeerCheck check;
  if (url.tls()) check.expected = options.expectedFingerprint;
  std::string key = url.scheme + "|" + url.host + "|" + std::to_string(url.port) + "|";
  if (check.expected) {
    for (const char c : *check.expected) key.push_back(static_cast<char>(std::toupper(c)));
  }

  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<ClientConnection> connection = attempt == 0 ? takeIdle(key) : nullptr;
    const bool reused = connection != nullptr;
    if (!connection) connection = co_await connect(url, check, state);
    state.socket = &connection->lowest();
    if (state.aborted()) throw ConnectionError("Aborted");

    Outcome outcome;
    if (connection->tls) {
      outcome =
          co_await Exchange<TlsStream>(*connection->tls, *connection, url, options, body, state)
              .run();
    } else {
      outcome =
          co_await Exchange<PlainStream>(*connection->plain, *connection, url, options, body, state)
              .run();
    }
    state.socket = nullptr;
    if (outcome.response) {
      if (outcome.reusable) putIdle(key, std::move(connection));
      co_return std::move(*outcome.response);
    }
    // A kept connection the server had just closed: the request never arrived, send it anew.
    if (reused && outcome.retryable && body.replayable() && isIdempotent(options.method) &&
        !state.aborted()) {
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
  if (_impl) {
    for (const auto& [key, list] : _impl->idle) count += list.size();
  }
  return count;
}

asio::awaitable<Response> HttpClient::request(RequestOptions options) {
  const std::shared_ptr<Impl> impl = _impl;  // the client may go away while this runs
  if (!isToken(options.method)) throw HttpError("Invalid method \"" + options.method + "\"");
  const Url url = Url::parse(options.url);
  const auto describe = [&] { return options.method + " " + options.url; };
  if (options.cancel && options.cancel->cancelled()) {
    throw CancelledError("Request cancelled: " + describe());
  }

  auto state = std::make_shared<RequestState>();
  asio::steady_timer watchdog(impl->executor, impl->options.timeout);
  watchdog.async_wait([weak = std::weak_ptr(state)](const boost::system::error_code& error) {
    if (auto state = weak.lock(); state && !error) state->abort(RequestState::Abort::timeout);
  });
  std::uint64_t subscription = 0;
  if (options.cancel) {
    subscription =
        options.cancel->subscribe([weak = std::weak_ptr(state), executor = impl->executor] {
          asio::post(executor, [weak] {
            if (auto state = weak.lock()) state->abort(RequestState::Abort::cancelled);
          });
        });
  }
  struct Cleanup {
    asio::steady_timer& watchdog;
    const std::optional<CancelHandle>& cancel;
    std::uint64_t subscription;
    ~Cleanup() {
      watchdog.cancel();
      if (cancel && subscription != 0) cancel->unsubscribe(subscription);
    }
  } cleanup{watchdog, options.cancel, subscription};
  // Cancelled between the check above and the subscription.
  if (options.cancel && subscription == 0) throw CancelledError("Request cancelled: " + describe());

  std::exception_ptr failure;
  try {
    co_return co_await impl->perform(url, options, *state);
  } catch (...) {
    failure = std::current_exception();
  }
  switch (state->reason) {
    case RequestState::Abort::timeout:
      throw TimeoutError("Request timed out after " +
                         std::to_string(impl->options.timeout.count()) + " ms: " + describe());
    case RequestState::Abort::cancelled:
      throw CancelledError("Request cancelled: " + describe());
    case RequestState::Abort::none:
      break;
  }
  std::rethrow_exception(failure);
}

}  // namespace zt::platform::http
