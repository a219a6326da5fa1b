#pragma once
// Runs connectSignaling on a two-thread runtime of its own and records what it reports, one
// line per event: "CONNECTED", "HELLO <alias>:<peer aliases>", "JOIN <alias>", "UPDATE <alias>",
// "LEFT", "OFFER <peer alias> <sdp>", "ANSWER <peer alias> <sdp>", "ERROR-CODE <code>",
// "ERROR <text>", then "END" or "FAULT <text>".

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/src/signaling/signaling_connection.h"

namespace zt::core::test {

class SignalingClient {
 public:
  SignalingClient();
  ~SignalingClient();

  // A fresh key; `connected` may throw to fail the connect.
  void start(const std::string& uri, const std::string& alias, SignalingLimits limits = {},
             std::string privateKeyPem = {}, bool failConnected = false);

  std::vector<std::string> events() const;
  std::vector<std::string> logLines() const;
  // Waits until some event starts with `prefix`; false after `limit`.
  bool waitFor(const std::string& prefix,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool waitForCount(const std::string& prefix, std::size_t count,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool waitEnded(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  std::shared_ptr<SignalingConnectionState> state() const;
  void releaseState();
  // Runs `op` on the client's runtime and waits for it; rethrows its failure.
  void run(std::function<boost::asio::awaitable<void>(SignalingConnectionState&)> op);

  // The id the server gave this client, from its HELLO.
  Uuid id() const { return state()->client().id; }

 private:
  void record(std::string line);

  boost::asio::io_context _io{2};
  std::unique_ptr<void, void (*)(void*)> _work{nullptr, nullptr};
  std::vector<std::thread> _threads;
  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  std::vector<std::string> _events;
  std::vector<std::string> _log;
  std::shared_ptr<SignalingConnectionState> _state;
};

}  // namespace zt::core::test
