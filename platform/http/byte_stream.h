#pragma once
// A TCP connection, plain or TLS, as one stream type. Beast's WebSocket (and HTTP) operations
// written over it are compiled once for both kinds instead of once per stream type, and the
// TLS stream's own operations once, in byte_stream.cpp. A read or a write costs one virtual
// call and one type-erased handler, nothing next to a system call.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <tuple>

struct ssl_st;

namespace boost::asio::ssl {
class context;
}

namespace zt::platform::http {

class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using IoHandler =
      boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  using Clock = std::chrono::steady_clock;
  // Buffers one write hands on at most; Beast's messages need far fewer.
  static constexpr std::size_t kMaxGather = 16;

  struct Impl;

  // Over `socket`, connected or not yet.
  static ByteStream plain(boost::asio::ip::tcp::socket socket);
  // TLS over `socket`; `context` must outlive the stream. Nothing is exchanged before
  // handshake().
  static ByteStream tls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);

  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  ~ByteStream();

  executor_type get_executor() const;
  bool isTls() const;
  boost::asio::ip::tcp::socket& socket();
  // Shuts the socket down both ways and closes it; pending operations end with an error.
  void close();

  // Time limits of the TCP stream underneath: when one passes, the socket closes and what is
  // pending fails with beast's timeout error.
  void expiresAfter(Clock::duration limit);
  void expiresAt(Clock::time_point limit);
  void expiresNever();

  boost::asio::awaitable<boost::system::error_code> connect(
      const boost::asio::ip::tcp::resolver::results_type& endpoints);
  // A client verifying the server's certificate against `host` (and naming it, unless it is
  // an IP literal). False when OpenSSL refuses the name. Only for TLS.
  bool verifyServer(const std::string& host, bool sendName);
  // The TLS handshake; a plain stream has none and succeeds at once.
  boost::asio::awaitable<boost::system::error_code> handshake(boost::beast::role_type role);
  // The OpenSSL connection, null for a plain stream.
  ssl_st* tlsHandle();
  // Reads from the TCP stream under the TLS layer, if any, within the time limits: what a
  // closing side drains so that its close does not reset the connection.
  boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> readBelowTls(
      boost::asio::mutable_buffer buffer);

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer buffer) {
          readSome(buffer, IoHandler(std::move(handler)));
        },
        token, firstOf(buffers));
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, std::span<const boost::asio::const_buffer> gathered) {
          writeSome(gathered, IoHandler(std::move(handler)));
        },
        token, gather(buffers));
  }

  // The closing of a WebSocket over this stream (found by Beast through argument lookup).
  template <class TeardownHandler>
  friend void async_teardown(boost::beast::role_type role, ByteStream& stream,
                             TeardownHandler&& handler) {
    stream.teardown(role, DoneHandler(std::forward<TeardownHandler>(handler)));
  }
  friend void teardown(boost::beast::role_type role, ByteStream& stream,
                       boost::system::error_code& error);
  friend void beast_close_socket(ByteStream& stream) { stream.close(); }

 private:
  explicit ByteStream(std::unique_ptr<Impl> impl);

  template <class Buffers>
  static boost::asio::mutable_buffer firstOf(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return {};
  }

  // Copies the sequence's buffers into the stream's own array: one write is in flight at a
  // time, and the array outlives it.
  template <class Buffers>
  std::span<const boost::asio::const_buffer> gather(const Buffers& buffers) {
    boost::asio::const_buffer* slots = gatherSlots();
    std::size_t count = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < kMaxGather; ++it) {
      boost::asio::const_buffer buffer(*it);
      if (buffer.size() > 0) slots[count++] = buffer;
    }
    return {slots, count};
  }

  boost::asio::const_buffer* gatherSlots();
  void readSome(boost::asio::mutable_buffer buffer, IoHandler handler);
  void writeSome(std::span<const boost::asio::const_buffer> buffers, IoHandler handler);
  void teardown(boost::beast::role_type role, DoneHandler handler);

  std::unique_ptr<Impl> _impl;
};

}  // namespace zt::platform::http
