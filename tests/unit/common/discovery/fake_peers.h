/*
 * The constructor opens the listeners and starts one accept coroutine for each, which in turn
 * starts a serve coroutine per connection. Those coroutines run on the loop, while the test calls
 * the public methods from its own thread. The answers and statistics are therefore guarded by a
 * mutex, and the two in-flight counters are atomic. A test sets its answers before it starts the
 * scan and reads the counts afterwards.
 */
#pragma once
// Listeners on loopback addresses (127.0.0.x) standing in for the peers of a /24 scan: each
// counts its connections and how many are open at once, and answers an info request with the
// JSON it was given (or holds the connection for a while and closes it without an answer).
// Runs on a loop of its own. Loopback only.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "tests/support/free_port.h"

namespace zt::common::discovery::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

class FakePeers {
 public:
  struct Stats {
    int connections = 0;
    std::vector<std::string> requests;  // request lines
  };

  // Listens on 127.0.0.<host> for every host 0..255 at port.
  explicit FakePeers(std::uint16_t port,
                     std::chrono::milliseconds hold = std::chrono::milliseconds(0))
      : _port(port), _hold(hold) {
    _loop.start();
    std::promise<void> ready;
    _loop.post([this, &ready] {
      for (int host = 0; host <= 255; ++host) {
        const std::string address = "127.0.0." + std::to_string(host);
        auto acceptor = std::make_shared<tcp::acceptor>(_loop.context());
        acceptor->open(tcp::v4());
        acceptor->set_option(asio::socket_base::reuse_address(true));
        acceptor->bind(tcp::endpoint(asio::ip::make_address(address), _port));
        acceptor->listen();
        _acceptors.push_back(acceptor);
        asio::co_spawn(_loop.context(), accept(acceptor, address), asio::detached);
      }
      ready.set_value();
    });
    // Blocks until all 256 listeners are open, so a scan may start as soon as the constructor
    // returns. The wait also keeps the local promise alive while the posted work refers to it.
    ready.get_future().get();
  }
  ~FakePeers() {
    _loop.post([this] {
      // The acceptors are closed on the loop because their coroutines use them there. Closing ends
      // the pending accept with an error, which is how accept() leaves its loop.
      for (auto& a : _acceptors) a->close();
    });
    _loop.shutdown();
  }

  // Replaces an earlier answer for the address. A request that was already looked up keeps the old
  // one, and an address without an answer gets its connection closed with no response.
  void answer(const std::string& address, std::string json) {
    std::lock_guard lock(_mutex);
    _answers[address] = std::move(json);
  }
  int maxInFlight() const { return _maxInFlight.load(); }
  Stats stats(const std::string& address) {
    std::lock_guard lock(_mutex);
    // An address that was never contacted gets an empty entry and so reads as zero connections.
    // The caller receives a copy made under the lock.
    return _stats[address];
  }
  int totalConnections() {
    std::lock_guard lock(_mutex);
    int total = 0;
    for (auto& [a, s] : _stats) total += s.connections;
    return total;
  }

 private:
  asio::awaitable<void> accept(std::shared_ptr<tcp::acceptor> acceptor, std::string address) {
    while (true) {
      boost::system::error_code error;
      tcp::socket socket =
          co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      asio::co_spawn(_loop.context(), serve(std::move(socket), address), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, std::string address) {
    const int now = ++_inFlight;
    int seen = _maxInFlight.load();
    // Raises the maximum without a lock. A failed exchange reloads seen with the current maximum,
    // so the loop ends once now is stored or an equal or higher value is there: with now 3 and a
    // stored 5, nothing is written.
    while (now > seen && !_maxInFlight.compare_exchange_weak(seen, now)) {
    }
    boost::system::error_code error;
    asio::streambuf buffer;
    co_await asio::async_read_until(socket, buffer, "\r\n\r\n",
                                    asio::redirect_error(asio::use_awaitable, error));
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    std::optional<std::string> answer;
    {
      // The answer is copied out and the lock released before the next co_await; held across a
      // suspension, it could block the loop's other connections.
      std::lock_guard lock(_mutex);
      Stats& s = _stats[address];
      s.connections++;
      // Without a line end in the data, find() returns npos and the whole text is recorded.
      s.requests.push_back(head.substr(0, head.find("\r\n")));
      if (auto it = _answers.find(address); it != _answers.end()) answer = it->second;
    }
    if (_hold.count() > 0) {
      asio::steady_timer timer(_loop.context(), _hold);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
    if (answer && !error) {
      const std::string response =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(answer->size()) + "\r\nConnection: close\r\n\r\n" + *answer;
      co_await asio::async_write(socket, asio::buffer(response),
                                 asio::redirect_error(asio::use_awaitable, error));
    }
    socket.close(error);
    // Counted down only after the hold and the close, so a longer hold makes overlapping
    // connections show up in maxInFlight().
    --_inFlight;
  }

  std::uint16_t _port;
  std::chrono::milliseconds _hold;
  // Declared before the acceptors, so it is destroyed after them; they need its context until they
  // are gone.
  platform::EventLoop _loop{"zt-fake-peers"};
  std::vector<std::shared_ptr<tcp::acceptor>> _acceptors;
  std::mutex _mutex;
  std::map<std::string, std::string> _answers;
  std::map<std::string, Stats> _stats;
  std::atomic<int> _inFlight{0};
  std::atomic<int> _maxInFlight{0};
};

using zt::testing::freePort;

}  // namespace zt::common::discovery::testing
