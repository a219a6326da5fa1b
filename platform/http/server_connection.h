#pragma once
// Internal to this folder: one connection of HttpServer, plain or TLS (one stream type, so the
// HTTP operations compile once), compiled in http_server.cpp.

#include <openssl/ssl.h>

#include <algorithm>
#include <bit>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "platform/http/byte_stream.h"
#include "platform/http/http_error.h"
#include "platform/http/http_server.h"
#include "platform/http/io_support.h"
#include "platform/http/server_exchange.h"
#include "platform/http/tls_support.h"

namespace zt::platform::http {
namespace detail {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Body pieces are handed to handlers in blocks of up to this size: the file saver writes 1 MiB
// blocks. A body's buffer starts small and doubles only as its bytes arrive, so a peer that
// declares a large body and sends little costs little.
inline constexpr std::size_t kBodyChunkSize = 1024 * 1024;
inline constexpr std::size_t kFirstBodyChunkSize = 16 * 1024;
// A request's first bytes are awaited in a buffer this small.
inline constexpr std::size_t kFirstReadSize = 2048;
// An idle keep-alive connection, or a new one that sends nothing, is dropped after this.
inline constexpr auto kIdleTimeout = std::chrono::seconds(120);
// An answer the peer does not take in within this is cut: a reader that stalls holds nothing.
inline constexpr auto kWriteTimeout = std::chrono::seconds(60);
inline constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// Before closing, unread request bytes are drained for a while: closing with data still in the
// receive queue resets the connection, and the client could lose the answer it was sent.
inline constexpr auto kLingerTime = std::chrono::seconds(2);
inline constexpr std::size_t kLingerBufferSize = 64 * 1024;
inline constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// A body the handler left unread is read past when it is at most this long, so that the
// connection stays usable; a longer one costs more than a new connection.
inline constexpr std::uint64_t kDrainLimit = 1024 * 1024;
inline constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
inline constexpr char kJsonContentType[] = "application/json; charset=utf-8";

inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  virtual void forceClose() = 0;

  std::string address;
  // Known to the program (HttpServer::BindOptions::isKnownAddress) when it was accepted.
  bool known = false;
  // When a byte last came or went, or the accept: a full table closes the one longest still.
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  // Still in the server's table; an evicted connection leaves it before it has unwound.
  bool counted = true;
};

std::string addressText(const asio::ip::address& address);
// The peer went away or the server closed: nothing to answer.
bool isQuietEnd(const boost::system::error_code& error);
std::string errorJson(const std::string& message);
// A handler may end the connection after its answer with "Connection: close".
bool asksToClose(const HttpHeaders& headers);
bool statusHasBody(int status);

template <class Fields>
void copyHeaders(const HttpHeaders& from, Fields& to) {
  for (const auto& [name, value] : from) to.insert(name, value);
}

}  // namespace detail

struct HttpServer::Impl {
  explicit Impl(asio::any_io_executor executor) : executor(executor), acceptor(executor) {}

  asio::any_io_executor executor;
  asio::ip::tcp::acceptor acceptor;
  std::optional<asio::ssl::context> tls;
  std::uint16_t port = 0;
  std::chrono::milliseconds bodyIdleTimeout{};
  std::chrono::milliseconds requestDeadline{};
  std::size_t maxConnections = 0;
  std::size_t maxConnectionsPerAddress = 0;
  // Places strangers cannot take: only known addresses fill the table to maxConnections.
  std::size_t knownReserve = 0;
  std::function<bool(const std::string&)> isKnownAddress;
  Handler handler;
  bool started = false;
  bool closed = false;
  std::uint64_t refused = 0;
  std::uint64_t evicted = 0;
  std::size_t strangers = 0;  // connections from addresses not known when accepted
  std::unordered_set<detail::ConnectionBase*> connections;
  std::unordered_map<std::string, std::size_t> connectionsPerAddress;

  void add(detail::ConnectionBase* connection) {
    connections.insert(connection);
    ++connectionsPerAddress[connection->address];
    if (!connection->known) ++strangers;
  }
  void remove(detail::ConnectionBase* connection) {
    if (!connection->counted) return;
    connection->counted = false;
    connections.erase(connection);
    if (!connection->known) --strangers;
    const auto it = connectionsPerAddress.find(connection->address);
    if (it != connectionsPerAddress.end() && --it->second == 0) connectionsPerAddress.erase(it);
  }
};

namespace detail {

class Connection final : public ConnectionBase,
                         public detail::ServerExchange,
                         public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket,
             std::string remoteAddress, bool knownAddress)
      : _server(std::move(server)),
        _stream(_server->tls ? ByteStream::tls(std::move(socket), *_server->tls)
                             : ByteStream::plain(std::move(socket))),
        _watchdog(_server->executor) {
    address = std::move(remoteAddress);
    known = knownAddress;
    _server->add(this);
  }
  ~Connection() override { _server->remove(this); }

  static asio::awaitable<void> serve(std::shared_ptr<Connection> self) {
    try {
      co_await self->run();
    } catch (...) {
      // A connection's failure ends only that connection.
    }
    boost::system::error_code ignored;
    self->_stream.socket().close(ignored);
  }

  void forceClose() override {
    _closed = true;
    boost::system::error_code ignored;
    _stream.socket().close(ignored);
  }

  asio::awaitable<std::string_view> readBody(bool whole) override {
    co_return co_await readBodyUntil(whole ? std::optional(_deadline) : std::nullopt);
  }

  bool bodyDone() const override {
    if (_lengthRemaining) return *_lengthRemaining == 0;
    return _parser && _parser->is_done();
  }

  asio::awaitable<void> writeWhole(int status, const HttpHeaders& headers,
                                   std::string body) override {
    if (_headRequest) {
      // The head tells the length of the body a GET would get, and no body follows.
      const std::uint64_t length = body.size();
      co_await writeHead(status, headers, length);
      co_return;
    }
    bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(status),
                                                 _requestVersion};
    copyHeaders(headers, response);
    response.keep_alive(decideKeepAlive(headers));
    if (statusHasBody(status)) {
      response.body() = std::move(body);
      response.prepare_payload();
    } else {
      response.erase(bhttp::field::content_length);
      response.erase(bhttp::field::transfer_encoding);
    }
    _headSent = true;
    _stream.expiresAfter(kWriteTimeout);
    auto [error, n] = co_await bhttp::async_write(_stream, response, kNoThrow);
    _stream.expiresNever();
    if (error) fail("Response could not be sent", error);
    touched();
  }

  asio::awaitable<void> writeHead(int status, const HttpHeaders& headers,
                                  std::optional<std::uint64_t> contentLength) override {
    bhttp::response<bhttp::empty_body> response{static_cast<bhttp::status>(status),
                                                _requestVersion};
    copyHeaders(headers, response);
    response.erase(bhttp::field::content_length);
    response.erase(bhttp::field::transfer_encoding);
    _bodySuppressed = _headRequest || !statusHasBody(status);
    _chunkedOut = !contentLength && !_bodySuppressed;
    if (!statusHasBody(status)) {
      // 204 and 304 carry neither a body nor its framing.
    } else if (contentLength) {
      response.content_length(*contentLength);
    } else {
      response.chunked(true);
    }
    response.keep_alive(decideKeepAlive(headers));
    _headSent = true;
    bhttp::response_serializer<bhttp::empty_body> serializer{response};
    _stream.expiresAfter(kWriteTimeout);
    auto [error, n] = co_await bhttp::async_write_header(_stream, serializer, kNoThrow);
    _stream.expiresNever();
    if (error) fail("Response could not be sent", error);
    touched();
  }

  asio::awaitable<void> writeBody(std::string_view data) override {
    if (_closed) throw ConnectionError("Connection closed by the server");
    if (_bodySuppressed) co_return;
    boost::system::error_code error;
    _stream.expiresAfter(kWriteTimeout);
    if (_chunkedOut) {
      std::tie(error, std::ignore) = co_await asio::async_write(
          _stream, bhttp::make_chunk(asio::buffer(data.data(), data.size())),
          detail::TransferWhole(), kNoThrow);
    } else {
      std::tie(error, std::ignore) = co_await asio::async_write(
          _stream, asio::buffer(data.data(), data.size()), detail::TransferWhole(), kNoThrow);
    }
    _stream.expiresNever();
    if (error) fail("Response could not be sent", error);
    touched();
  }

  asio::awaitable<void> writeEnd() override {
    if (!_chunkedOut || _bodySuppressed) co_return;
    _stream.expiresAfter(kWriteTimeout);
    auto [error, n] = co_await asio::async_write(_stream, bhttp::make_chunk_last(), kNoThrow);
    _stream.expiresNever();
    if (error) fail("Response could not be sent", error);
    touched();
  }

 private:
  [[noreturn]] void fail(std::string_view what, const boost::system::error_code& error) {
    _broken = true;
    if (_closed) throw ConnectionError("Connection closed by the server");
    throw ConnectionError(std::string(what) + ": " + error.message());
  }

  // A body read that failed while the socket still works (a time-out, broken framing): the
  // handler may answer, but the connection ends after that answer.
  [[noreturn]] void failRead(const boost::system::error_code& error) {
    if (_closed) throw ConnectionError("Connection closed by the server");
    if (_readTimedOut) {
      _bodyFailed = true;
      throw ConnectionError("Request body could not be read: timed out");
    }
    if (error.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
        error != bhttp::error::partial_message && error != bhttp::error::end_of_stream) {
      _bodyFailed = true;
      throw MalformedBodyError("Request body malformed: " + error.message());
    }
    fail("Request body could not be read", error);
  }

  // Reads past the parser, under a timer of our own: the stream's time-out would close the
  // socket, and the peer would never learn why its request ended.
  template <class Buffers>
  asio::awaitable<std::size_t> readSomeUntil(Clock::time_point limit, const Buffers& buffers) {
    armWatchdog(limit);
    auto [error, n] = co_await _stream.async_read_some(buffers, kNoThrow);
    disarmWatchdog();
    if (error) failRead(error);
    touched();
    co_return n;
  }

  void touched() { lastActivity = Clock::now(); }

  void armWatchdog(Clock::time_point at) {
    _readTimedOut = false;
    const unsigned generation = ++_watchGeneration;
    _watchdog.expires_at(at);
    _watchdog.async_wait(
        [weak = this->weak_from_this(), generation](const boost::system::error_code& error) {
          if (error) return;
          const auto self = weak.lock();
          if (!self || self->_watchGeneration != generation) return;
          self->_readTimedOut = true;
          boost::system::error_code ignored;
          self->_stream.socket().cancel(ignored);
        });
  }

  void disarmWatchdog() {
    ++_watchGeneration;
    _watchdog.cancel();
  }

  // Allocates only for bytes that came: the buffer doubles once the body has filled it.
  void growChunk() {
    const std::size_t wanted = std::clamp<std::size_t>(
        std::bit_ceil(
            static_cast<std::size_t>(std::min<std::uint64_t>(_bodyBytes + 1, kBodyChunkSize))),
        kFirstBodyChunkSize, kBodyChunkSize);
    if (wanted <= _chunkSize) return;
    _chunk.reset(new char[wanted]);
    _chunkSize = wanted;
  }

  // deadline: the latest time the whole body may take; absent, only silence counts.
  asio::awaitable<std::string_view> readBodyUntil(std::optional<Clock::time_point> deadline) {
    if (_closed) throw ConnectionError("Connection closed by the server");
    if (_bodyFailed || _broken) throw ConnectionError("Request body could not be read");
    if (bodyDone()) co_return std::string_view();
    if (_continuePending) {
      _continuePending = false;
      if (!_headSent) {
        _stream.expiresAfter(kWriteTimeout);
        auto [error, n] = co_await asio::async_write(
            _stream, asio::buffer(kContinue, sizeof kContinue - 1), kNoThrow);
        _stream.expiresNever();
        if (error) fail("Cannot answer 100-continue", error);
        touched();
      }
    }
    // The idle limit restarts with every read, so only silence counts, not slowness; the
    // deadline does not.
    const auto limit = [&] {
      const Clock::time_point idle = Clock::now() + _server->bodyIdleTimeout;
      return deadline ? std::min(idle, *deadline) : idle;
    };
    growChunk();
    if (_lengthRemaining) {
      // Read past the parser, straight into the chunk: the parser reads 64 KiB at a time,
      // which leaves a fast sender waiting on every one of those reads.
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(*_lengthRemaining, _chunkSize));
      std::size_t got = asio::buffer_copy(asio::buffer(_chunk.get(), want), _buffer.data());
      _buffer.consume(got);
      while (got < want) {
        got += co_await readSomeUntil(limit(), asio::buffer(_chunk.get() + got, want - got));
      }
      *_lengthRemaining -= got;
      _bodyBytes += got;
      co_return std::string_view(_chunk.get(), got);
    }
    for (;;) {
      auto& body = _parser->get().body();
      body.data = _chunk.get();
      body.size = _chunkSize;
      armWatchdog(limit());
      auto [error, n] = co_await bhttp::async_read_some(_stream, _buffer, *_parser, kNoThrow);
      disarmWatchdog();
      if (error == bhttp::error::need_buffer) error = {};
      if (error) failRead(error);
      touched();
      const std::size_t got = _chunkSize - _parser->get().body().size;
      _bodyBytes += got;
      if (got > 0 || _parser->is_done()) co_return std::string_view(_chunk.get(), got);
    }
  }

  bool decideKeepAlive(const HttpHeaders& headers) {
    _responseKeepAlive = _requestKeepAlive && (bodyDone() || drainable()) && !_closed &&
                         !_bodyFailed && !asksToClose(headers);
    return _responseKeepAlive;
  }

  // A client waiting for 100 Continue sends no body once it has its answer, so there is
  // nothing to read past; a chunked body has no length to judge.
  bool drainable() const {
    if (_continuePending || !_lengthRemaining) return false;
    return *_lengthRemaining <= kDrainLimit;
  }

  // Reading past a body is bounded like reading it: a trickle does not hold the connection.
  asio::awaitable<bool> drain() {
    const Clock::time_point deadline = std::max(_deadline, Clock::now() + kLingerTime);
    try {
      for (;;) {
        const std::string_view piece = co_await readBodyUntil(deadline);
        if (piece.empty()) break;
      }
    } catch (const HttpError&) {
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<void> run() {
    boost::system::error_code endpointError;
    const tcp::endpoint remote = _stream.socket().remote_endpoint(endpointError);
    if (endpointError) co_return;
    _remotePort = remote.port();
    if (_stream.isTls()) {
      _stream.expiresAfter(kHandshakeTimeout);
      const boost::system::error_code error = co_await _stream.handshake(beast::role_type::server);
      _stream.expiresNever();
      if (error) co_return;
      touched();
      if (X509* certificate = SSL_get1_peer_certificate(_stream.tlsHandle())) {
        try {
          _peerCertificate = detail::describeCertificate(certificate);
        } catch (...) {
          X509_free(certificate);
          throw;
        }
        X509_free(certificate);
      }
    }
    while (co_await serveOne()) {
    }
  }

  // Serves one request; true when the connection stays open for the next.
  asio::awaitable<bool> serveOne() {
    // Nothing of the last request's body stays held while the connection waits.
    _chunk.reset();
    _chunkSize = 0;
    _bodyBytes = 0;
    _parser.emplace();
    _parser->body_limit(boost::none);  // checked against Content-Length as soon as the head ends
    _parser->header_limit(kHeaderLimit);
    _headSent = false;
    _responseKeepAlive = false;
    _bodySuppressed = false;
    _chunkedOut = false;
    if (_buffer.size() == 0) {
      // Waiting for a request is idleness; from its first byte on, its deadline runs.
      _buffer.shrink_to_fit();
      _stream.expiresAfter(kIdleTimeout);
      auto [firstError, first] =
          co_await _stream.async_read_some(_buffer.prepare(kFirstReadSize), kNoThrow);
      _stream.expiresNever();
      if (_closed || firstError) co_return false;
      _buffer.commit(first);
      touched();
    }
    _deadline = Clock::now() + _server->requestDeadline;
    _stream.expiresAt(_deadline);
    auto [error, n] = co_await bhttp::async_read_header(_stream, _buffer, *_parser, kNoThrow);
    if (_closed) co_return false;
    if (error) {
      if (!isQuietEnd(error) &&
          error.category() == bhttp::make_error_code(bhttp::error::bad_target).category()) {
        co_await answerMalformed(error);
      }
      co_return false;
    }
    _stream.expiresNever();
    touched();

    const auto& message = _parser->get();
    _requestVersion = message.version();
    _requestKeepAlive = message.keep_alive();
    _headRequest = message.method() == bhttp::verb::head;
    _continuePending =
        message.version() >= 11 && beast::iequals(message[bhttp::field::expect], "100-continue");

    RequestHead head;
    head.method = std::string(message.method_string());
    head.target = std::string(message.target());
    for (const auto& field : message) {
      head.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    head.remoteAddress = address;
    head.remotePort = _remotePort;
    head.peerCertificate = _peerCertificate;
    // A chunked body goes through the parser; a body of known length is read directly.
    _lengthRemaining.reset();
    if (!message.chunked()) _lengthRemaining = _parser->content_length().value_or(0);
    head.contentLength = _lengthRemaining;

    HttpRequest request(std::move(head), *this);
    HttpResponse response(*this);
    std::optional<std::string> failure;
    try {
      co_await _server->handler(request, response);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "Unknown error";
    }
    if (_closed || _broken) co_return false;
    if (!response.headersSent()) {
      try {
        co_await response.send(500, kJsonContentType,
                               errorJson(failure.value_or("Request was not answered")));
      } catch (...) {
        co_return false;
      }
    } else if (!response.finished()) {
      co_return false;  // a stream left open: the client must see it cut short
    }
    if (_closed || _broken) co_return false;
    if (!_responseKeepAlive || _bodyFailed) {
      co_await linger();
      co_return false;
    }
    if (!bodyDone()) co_return co_await drain();
    co_return true;
  }

  asio::awaitable<void> answerMalformed(const boost::system::error_code& error) {
    const bool tooLarge = error == bhttp::error::header_limit;
    bhttp::response<bhttp::string_body> response{
        tooLarge ? bhttp::status::request_header_fields_too_large : bhttp::status::bad_request, 11};
    response.set(bhttp::field::content_type, "text/plain");
    response.body() = tooLarge ? "Request Header Fields Too Large" : "Bad Request";
    response.keep_alive(false);
    response.prepare_payload();
    _stream.expiresAfter(kLingerTime);
    auto [writeError, n] = co_await bhttp::async_write(_stream, response, kNoThrow);
    if (!writeError) co_await linger();
  }

  asio::awaitable<void> linger() {
    boost::system::error_code error;
    _stream.socket().shutdown(tcp::socket::shutdown_send, error);
    if (error) co_return;
    _stream.expiresAfter(kLingerTime);
    std::unique_ptr<char[]> buffer(new char[kLingerBufferSize]);
    for (;;) {
      auto [readError, n] =
          co_await _stream.readBelowTls(asio::buffer(buffer.get(), kLingerBufferSize));
      if (readError) break;
    }
  }

  std::shared_ptr<HttpServer::Impl> _server;
  ByteStream _stream;
  asio::steady_timer _watchdog;
  unsigned _watchGeneration = 0;
  bool _readTimedOut = false;
  Clock::time_point _deadline{};  // of the request being served
  beast::flat_buffer _buffer;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> _parser;
  std::optional<std::uint64_t> _lengthRemaining;  // of a body with Content-Length
  std::unique_ptr<char[]> _chunk;
  std::size_t _chunkSize = 0;
  std::uint64_t _bodyBytes = 0;  // of the request being served
  std::uint16_t _remotePort = 0;
  std::optional<PeerCertificate> _peerCertificate;
  unsigned _requestVersion = 11;
  bool _requestKeepAlive = false;
  bool _responseKeepAlive = false;
  bool _continuePending = false;
  bool _headSent = false;
  bool _chunkedOut = false;
  bool _headRequest = false;
  bool _bodySuppressed = false;
  bool _broken = false;      // the stream failed: nothing more can be sent
  bool _bodyFailed = false;  // the body failed, the stream did not: one answer, then close
  bool _closed = false;
};

// Start serving an accepted socket, with TLS when the server has a context.
void serve(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, std::string address,
           bool known);

}  // namespace detail
}  // namespace zt::platform::http
