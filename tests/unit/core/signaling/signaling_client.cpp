#include "tests/unit/core/signaling/signaling_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "core/src/crypto/keys.h"

namespace zt::core::test {
namespace asio = boost::asio;

namespace {

using Guard = asio::executor_work_guard<asio::io_context::executor_type>;

std::string aliases(const std::vector<ClientInfo>& peers) {
  std::string text;
  for (const auto& peer : peers) text += (text.empty() ? "" : ",") + peer.alias;
  return text;
}

std::string describe(const WsServerMessage& message) {
  struct Describe {
    std::string operator()(const WsServerHello& m) const {
      return "HELLO " + m.client.alias + ":" + aliases(m.peers);
    }
    std::string operator()(const WsServerJoin& m) const { return "JOIN " + m.peer.alias; }
    std::string operator()(const WsServerUpdate& m) const { return "UPDATE " + m.peer.alias; }
    std::string operator()(const WsServerLeft&) const { return "LEFT"; }
    std::string operator()(const WsServerOffer& m) const {
      return "OFFER " + m.message.peer.alias + " " + m.message.sdp;
    }
    std::string operator()(const WsServerAnswer& m) const {
      return "ANSWER " + m.message.peer.alias + " " + m.message.sdp;
    }
    std::string operator()(const WsServerError& m) const {
      return "ERROR-CODE " + std::to_string(m.code);
    }
  };
  return std::visit(Describe{}, message);
}

asio::awaitable<void> noteConnected(std::function<void()> note) {
  note();
  co_return;
}

}  // namespace

SignalingClient::SignalingClient() {
  _work = std::unique_ptr<void, void (*)(void*)>(new Guard(_io.get_executor()),
                                                 [](void* g) { delete static_cast<Guard*>(g); });
  for (int i = 0; i < 2; ++i) _threads.emplace_back([this] { _io.run(); });
}

SignalingClient::~SignalingClient() {
  releaseState();
  _work.reset();
  _io.stop();
  for (auto& thread : _threads) thread.join();
}

void SignalingClient::record(std::string line) {
  std::lock_guard lock(_mutex);
  _events.push_back(std::move(line));
  _changed.notify_all();
}

void SignalingClient::start(const std::string& uri, const std::string& alias,
                            SignalingLimits limits, std::string privateKeyPem, bool failConnected) {
  if (privateKeyPem.empty()) privateKeyPem = privateKeyToPem(generateSigningKey());
  SignalingEvents events;
  events.connected = [this, failConnected](std::shared_ptr<SignalingConnectionState> state) {
    if (failConnected) throw std::runtime_error("the test refuses the connection");
    {
      std::lock_guard lock(_mutex);
      _state = std::move(state);
    }
    return noteConnected([this] { record("CONNECTED"); });
  };
  events.message = [this](const WsServerMessage& message) {
    record(describe(message));
    return true;
  };
  events.error = [this](const std::string& text) { record("ERROR " + text); };
  events.log = [this](SignalingLogLevel, std::string_view line) {
    std::lock_guard lock(_mutex);
    _log.emplace_back(line);
  };
  ProposingClientInfo info{alias, "2.1", std::string("Linux"), SignalingDeviceType::Desktop};
  asio::co_spawn(_io, connectSignaling(uri, info, privateKeyPem, events, limits),
                 [this](std::exception_ptr error) {
                   if (!error) return record("END");
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     record(std::string("FAULT ") + e.what());
                   }
                 });
}

std::vector<std::string> SignalingClient::events() const {
  std::lock_guard lock(_mutex);
  return _events;
}

std::vector<std::string> SignalingClient::logLines() const {
  std::lock_guard lock(_mutex);
  return _log;
}

bool SignalingClient::waitForCount(const std::string& prefix, std::size_t count,
                                   std::chrono::milliseconds limit) const {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const auto& event : _events) seen += event.rfind(prefix, 0) == 0 ? 1 : 0;
    return seen >= count;
  });
}

bool SignalingClient::waitFor(const std::string& prefix, std::chrono::milliseconds limit) const {
  return waitForCount(prefix, 1, limit);
}

bool SignalingClient::waitEnded(std::chrono::milliseconds limit) const {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, limit, [&] {
    return !_events.empty() && (_events.back() == "END" || _events.back().rfind("FAULT ", 0) == 0);
  });
}

std::shared_ptr<SignalingConnectionState> SignalingClient::state() const {
  std::lock_guard lock(_mutex);
  return _state;
}

void SignalingClient::releaseState() {
  std::shared_ptr<SignalingConnectionState> released;
  std::lock_guard lock(_mutex);
  released = std::move(_state);
}

void SignalingClient::run(std::function<asio::awaitable<void>(SignalingConnectionState&)> op) {
  auto state = this->state();
  if (!state) throw std::runtime_error("no connection");
  std::future<void> done = asio::co_spawn(_io, op(*state), asio::use_future);
  done.get();
}

}  // namespace zt::core::test
