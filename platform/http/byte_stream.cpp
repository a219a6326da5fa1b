/*
 * Implements one movable stream over either a TCP socket or TLS on top of it. Reads, writes and
 * teardown pass an erased handler through a virtual call to StreamImpl, which wraps it in OnStream
 * and starts the operation on the real stream. Connecting, time limits and closing go straight to
 * the TCP layer that both kinds have. A TLS client must call verifyServer before handshake, since
 * the name and the checks have to be in place when TLS starts. The buffer array for writes lives
 * in the Impl, so its address stays the same when the stream object is moved.
 */
#include "platform/http/byte_stream.h"

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace zt::platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Makes co_await return a tuple that begins with the error code instead of throwing it.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// An erased handler as Beast's operations take it. Boost 1.81's erased handler reports an
// executor that cannot be asked for blocking.never, which Beast's posts need, so the stream's
// executor stands in; the handler itself still completes on its own executor.
template <class... Args>
struct OnStream {
  using executor_type = asio::any_io_executor;
  using cancellation_slot_type = asio::cancellation_slot;

  executor_type get_executor() const noexcept { return executor; }
  cancellation_slot_type get_cancellation_slot() const noexcept {
    // Passes the caller's slot on, so that a cancellation reaches the operation underneath.
    return handler.get_cancellation_slot();
  }

  void operator()(Args... args) {
    // Asked for before the capture below moves the handler away. The arguments are copied into the
    // task, which may run after this call has returned.
    const auto target = asio::get_associated_executor(handler);
    asio::dispatch(
        target, [handler = std::move(handler), args...]() mutable { std::move(handler)(args...); });
  }

  asio::any_completion_handler<void(Args...)> handler;
  executor_type executor;
};

template <class... Args>
OnStream<Args...> onStream(asio::any_completion_handler<void(Args...)> handler,
                           asio::any_io_executor executor) {
  return {std::move(handler), std::move(executor)};
}

}  // namespace

struct ByteStream::Impl {
  virtual ~Impl() = default;
  virtual beast::tcp_stream& lowest() = 0;
  virtual void readSome(asio::mutable_buffer buffer, IoHandler handler) = 0;
  virtual void writeSome(std::span<const asio::const_buffer> buffers, IoHandler handler) = 0;
  virtual void teardown(beast::role_type role, DoneHandler handler) = 0;
  virtual void teardownNow(beast::role_type role, error_code& error) = 0;
  virtual asio::awaitable<error_code> handshake(beast::role_type role) = 0;
  // Null unless overridden; isTls() and verifyServer() tell the two kinds apart by this alone.
  virtual SSL* tls() { return nullptr; }

  // Holds pointers and sizes, not the bytes, so the caller's data must stay valid until the write
  // completes. A second write started before that would overwrite these entries.
  std::array<asio::const_buffer, kMaxGather> gather;
};

namespace {

// What both kinds of stream do alike; `Stream` is the TCP stream itself or TLS over it.
template <class Stream>
struct StreamImpl : ByteStream::Impl {
  template <class... Args>
  explicit StreamImpl(Args&&... args) : stream(std::forward<Args>(args)...) {}

  // The stream itself for the plain kind, the TCP stream inside for TLS. Time limits set on it
  // therefore cover TLS traffic too.
  beast::tcp_stream& lowest() override { return beast::get_lowest_layer(stream); }
  void readSome(asio::mutable_buffer buffer, ByteStream::IoHandler handler) override {
    stream.async_read_some(buffer, onStream(std::move(handler), stream.get_executor()));
  }
  void writeSome(std::span<const asio::const_buffer> buffers,
                 ByteStream::IoHandler handler) override {
    stream.async_write_some(buffers, onStream(std::move(handler), stream.get_executor()));
  }
  void teardown(beast::role_type role, ByteStream::DoneHandler handler) override {
    using beast::websocket::async_teardown;
    // Unqualified, so that argument lookup can find an overload belonging to Stream besides the
    // generic ones that the using line brings in.
    async_teardown(role, stream, onStream(std::move(handler), stream.get_executor()));
  }
  void teardownNow(beast::role_type role, error_code& error) override {
    using beast::websocket::teardown;
    teardown(role, stream, error);
  }

  Stream stream;
};

struct PlainImpl final : StreamImpl<beast::tcp_stream> {
  explicit PlainImpl(tcp::socket socket) : StreamImpl(std::move(socket)) {}

  // A default error_code means success, so callers can await the handshake without asking which
  // kind they have.
  asio::awaitable<error_code> handshake(beast::role_type) override { co_return error_code(); }
};

struct TlsImpl final : StreamImpl<beast::ssl_stream<beast::tcp_stream>> {
  TlsImpl(tcp::socket socket, asio::ssl::context& context)
      : StreamImpl(beast::tcp_stream(std::move(socket)), context) {}

  asio::awaitable<error_code> handshake(beast::role_type role) override {
    const auto type = role == beast::role_type::server ? asio::ssl::stream_base::server
                                                       : asio::ssl::stream_base::client;
    auto [error] = co_await stream.async_handshake(type, kNoThrow);
    co_return error;
  }
  SSL* tls() override { return stream.native_handle(); }
};

}  // namespace

ByteStream::ByteStream(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it. A moved-from stream has
// no Impl: it may only be destroyed or assigned to.
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

ByteStream ByteStream::plain(tcp::socket socket) {
  return ByteStream(std::make_unique<PlainImpl>(std::move(socket)));
}

ByteStream ByteStream::tls(tcp::socket socket, asio::ssl::context& context) {
  return ByteStream(std::make_unique<TlsImpl>(std::move(socket), context));
}

ByteStream::executor_type ByteStream::get_executor() const {
  return _impl->lowest().get_executor();
}

bool ByteStream::isTls() const {
  return _impl->tls() != nullptr;
}

tcp::socket& ByteStream::socket() {
  return _impl->lowest().socket();
}

void ByteStream::close() {
  error_code ignored;
  // Fails on a socket that is not connected; the error is dropped because the close has to follow
  // either way.
  socket().shutdown(tcp::socket::shutdown_both, ignored);
  socket().close(ignored);
}

void ByteStream::expiresAfter(Clock::duration limit) {
  _impl->lowest().expires_after(limit);
}

void ByteStream::expiresAt(Clock::time_point limit) {
  _impl->lowest().expires_at(limit);
}

void ByteStream::expiresNever() {
  _impl->lowest().expires_never();
}

asio::awaitable<error_code> ByteStream::connect(const tcp::resolver::results_type& endpoints) {
  // Tries the endpoints in turn until one accepts. Which one it was is not passed on.
  auto [error, endpoint] = co_await _impl->lowest().async_connect(endpoints, kNoThrow);
  co_return error;
}

bool ByteStream::verifyServer(const std::string& host, bool sendName) {
  SSL* ssl = _impl->tls();
  // A plain stream has no certificate to check, so true says nothing about the server here.
  if (!ssl) return true;
  // On false neither the verify mode nor the callback has been set, so the caller must not go on
  // to the handshake.
  if (sendName && !SSL_set_tlsext_host_name(ssl, host.c_str())) return false;
  // A non-null handle implies a TlsImpl, the one type that overrides tls(), so the cast holds.
  auto& stream = static_cast<TlsImpl&>(*_impl).stream;
  // With verify_peer a failed check ends the handshake with an error; the callback adds the match
  // of the certificate against host.
  stream.set_verify_mode(asio::ssl::verify_peer);
  stream.set_verify_callback(asio::ssl::host_name_verification(host));
  return true;
}

asio::awaitable<error_code> ByteStream::handshake(beast::role_type role) {
  co_return co_await _impl->handshake(role);
}

asio::awaitable<std::tuple<error_code, std::size_t>> ByteStream::readBelowTls(
    asio::mutable_buffer buffer) {
  // On a TLS stream these are still encrypted bytes that the TLS layer will miss, so ordinary
  // reads cannot continue afterwards.
  co_return co_await _impl->lowest().async_read_some(buffer, kNoThrow);
}

SSL* ByteStream::tlsHandle() {
  return _impl->tls();
}

asio::const_buffer* ByteStream::gatherSlots() {
  // Room for kMaxGather entries, the bound at which gather() stops copying.
  return _impl->gather.data();
}

void ByteStream::readSome(asio::mutable_buffer buffer, IoHandler handler) {
  _impl->readSome(buffer, std::move(handler));
}

void ByteStream::writeSome(std::span<const asio::const_buffer> buffers, IoHandler handler) {
  _impl->writeSome(buffers, std::move(handler));
}

void ByteStream::teardown(beast::role_type role, DoneHandler handler) {
  _impl->teardown(role, std::move(handler));
}

void teardown(beast::role_type role, ByteStream& stream, error_code& error) {
  // The blocking form, which reports through error instead of a handler; as a friend it can reach
  // _impl directly.
  stream._impl->teardownNow(role, error);
}

}  // namespace zt::platform::http
