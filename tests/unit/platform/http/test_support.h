#pragma once
// Shared pieces of the HTTP tests: a loop thread the server and client run on, a blocking raw
// client for exact wire checks, self-signed identities, temporary files. Loopback only.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/temp_folder.h"

namespace zt::platform::http::test {

namespace asio = boost::asio;

// An io_context running on its own thread; run() executes a coroutine there and waits for it.
class LoopThread {
 public:
  LoopThread();
  ~LoopThread();

  asio::any_io_executor executor() { return _context.get_executor(); }

  template <class T>
  T run(asio::awaitable<T> op) {
    return asio::co_spawn(_context, std::move(op), asio::use_future).get();
  }

  // Runs fn on the loop thread and waits for it.
  template <class F>
  auto call(F fn) {
    return run([](F f) -> asio::awaitable<decltype(f())> { co_return f(); }(std::move(fn)));
  }

 private:
  asio::io_context _context;
  asio::executor_work_guard<asio::io_context::executor_type> _guard;
  std::thread _thread;
};

asio::awaitable<void> sleepFor(std::chrono::milliseconds duration);

// A blocking client that writes exactly what a test gives it; reads give up after 10 s.
class RawClient {
 public:
  // From localAddress, another address of 127.0.0.0/8, to look like another device.
  explicit RawClient(std::uint16_t port, const std::string& localAddress = "127.0.0.1");

  void send(std::string_view bytes);
  // Ends what this side sends; answers can still be read.
  void shutdownSend();
  // With head, the answer to a HEAD request: its length fields announce no body.
  boost::beast::http::response<boost::beast::http::string_body> readResponse(bool head = false);
  // The next bytes as they come, up to what one read returns; empty when the peer closed.
  std::string readSome();
  // True when the server closed (or reset) the connection within the read time-out.
  bool closedByPeer();
  std::uint16_t localPort() const;

 private:
  asio::io_context _context;
  asio::ip::tcp::socket _socket;
  boost::beast::flat_buffer _buffer;
};

struct Identity {
  std::string privateKeyPem;
  std::string certificatePem;
  std::string fingerprint;  // upper hex SHA-256 of the DER certificate
};

// A fresh self-signed EC P-256 certificate for commonName.
Identity makeSelfSignedIdentity(const std::string& commonName);

// A directory removed with its contents when the object goes.
using TempDir = zt::testing::TempFolder;

// Writes size bytes of a position-dependent pattern, so that a shifted or repeated block shows.
void writePatternFile(const std::filesystem::path& path, std::uint64_t size);
// The byte the pattern holds at offset.
char patternByte(std::uint64_t offset);

// Peak resident memory of this process so far, in bytes.
std::uint64_t peakResidentBytes();

bool haveCurl();

}  // namespace zt::platform::http::test
