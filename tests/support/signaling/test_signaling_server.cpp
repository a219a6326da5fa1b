/*
 * Runs a WebSocket server on one io_context thread, where each accepted socket gets a `serve`
 * coroutine that does the handshake and the upgrade and then stays in `run` until the client is
 * gone. Outgoing messages pass through a queue per session, so two writes on one socket do not
 * overlap. The session list belongs to the server's thread, so public methods that need it post
 * their work there, while pings, frames and joined descriptions are copied out under a mutex. The
 * destructor stops the loop and joins the thread before it drops the sessions and the context.
 */
#include "tests/support/signaling/test_signaling_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/codec/base64.h"
#include "platform/crypto/uuid.h"
#include "platform/http/byte_stream.h"
#include "tests/support/signaling/test_ca.h"

namespace zt::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

constexpr int kErrorUnknownTarget = 404;

// One client's socket, plain or TLS (one stream type, so the WebSocket is compiled once).
class Session {
 public:
  explicit Session(platform::http::ByteStream stream) : ws(std::move(stream)) {}

  // False when the client is gone.
  asio::awaitable<bool> read(std::string& text, bool& isText) {
    beast::flat_buffer buffer;
    // as_tuple turns a failed read into a value, so a lost connection ends the caller's loop
    // instead of throwing.
    auto [error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (error) co_return false;
    text = beast::buffers_to_string(buffer.data());
    isText = ws.got_text();
    co_return true;
  }
  // `text` is taken by value so that it lives in the coroutine frame until the write completes. A
  // write error is dropped here; the session ends when its read fails.
  asio::awaitable<void> write(std::string text, bool binary) {
    ws.binary(binary);
    co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  }
  asio::awaitable<void> closeHandshake() {
    co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
  }
  // Closes the stream beneath the WebSocket without sending a close frame, unlike
  // `closeHandshake`.
  void abort() { ws.next_layer().close(); }

  websocket::stream<platform::http::ByteStream> ws;
  std::string id;
  Json info;
  // Set once the HELLO is queued. Until then the session gets no broadcasts and its text frames
  // are recorded but not acted on.
  bool joined = false;
  // Messages waiting to be written, each with its flag for binary.
  std::deque<std::pair<std::string, bool>> queue;
  // True while a `drain` coroutine serves this session, so that `send` does not start a second
  // one.
  bool writing = false;
};

// Each call makes a new id with no session behind it, so an ANSWER sent to a ghost comes back as
// ERROR 404.
Json ghostPeer() {
  Json peer;
  peer["id"] = platform::crypto::generateUuidV4();
  peer["alias"] = "ghost";
  peer["version"] = "2.1";
  peer["token"] = "ghost-token";
  return peer;
}

std::string messageWithPeer(const char* type, const Json& peer) {
  Json message;
  message["type"] = type;
  message["peer"] = peer;
  return message.dump();
}

// The value of `d` in a target that may hold several "?" (the client appends "?d=").
std::string descriptionParameter(const std::string& target) {
  // "?d=" is looked for in the whole target before "&d=". For "/v1/ws?x=1?d=abc&y=2" the value
  // starts after "?d=" and stops at the next "&" or "?", giving "abc". Without either marker the
  // result is empty.
  for (const char* marker : {"?d=", "&d="}) {
    if (const auto at = target.find(marker); at != std::string::npos) {
      const auto start = at + 3;
      const auto end = target.find_first_of("&?", start);
      return target.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
  }
  return {};
}

}  // namespace

struct TestSignalingServer::Impl {
  // Held by pointer so the destructor can destroy the context, with the coroutines suspended in
  // it, before Impl itself goes.
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  tcp::acceptor acceptor{*io};
  std::unique_ptr<asio::ssl::context> tls;
  std::thread thread;

  // Only touched on the server's thread.
  std::vector<std::shared_ptr<Session>> sessions;

  // Guards the three members below, which the server's thread writes and the test's thread reads.
  mutable std::mutex mutex;
  int pings = 0;
  std::vector<std::string> frames;
  std::vector<std::string> joinedInfos;

  // Call it on the server's thread only, since the queue and the flag have no lock. The first
  // message starts a `drain`; later ones just join the queue while it runs, because a WebSocket
  // stream allows one write at a time. Messages go out in the order of the calls.
  void send(const std::shared_ptr<Session>& session, std::string text, bool binary = false) {
    session->queue.emplace_back(std::move(text), binary);
    if (session->writing) return;
    session->writing = true;
    asio::co_spawn(*io, drain(session), asio::detached);
  }

  // Takes the shared pointer by value, so the session outlives its removal from `sessions` while a
  // write is pending.
  asio::awaitable<void> drain(std::shared_ptr<Session> session) {
    while (!session->queue.empty()) {
      auto [text, binary] = std::move(session->queue.front());
      session->queue.pop_front();
      co_await session->write(std::move(text), binary);
    }
    // There is no suspension between finding the queue empty and clearing the flag, so no message
    // can slip in between and be left unsent.
    session->writing = false;
  }

  void broadcast(const Session& from, const std::string& text) {
    for (const auto& other : sessions) {
      if (other.get() != &from && other->joined) send(other, text);
    }
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // An accept error ends the loop, as when the destructor closes the acceptor.
      if (error) co_return;
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(*io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    std::shared_ptr<Session> session;
    std::string target;
    try {
      session =
          std::make_shared<Session>(tls ? platform::http::ByteStream::tls(std::move(socket), *tls)
                                        : platform::http::ByteStream::plain(std::move(socket)));
      const auto handshakeError =
          co_await session->ws.next_layer().handshake(beast::role_type::server);
      // Thrown so that a failed handshake and a failed upgrade end in the same handler.
      if (handshakeError) throw boost::system::system_error(handshakeError);
      target = co_await upgrade(session->ws);
    } catch (const std::exception&) {
      co_return;  // a client that failed TLS or the upgrade
    }
    // Listed only after the upgrade, so `connectedClients` leaves out sockets still in their
    // handshake. Once `run` returns, the session is removed first and LEFT then goes to those that
    // remain. A client that never got its HELLO leaves without one.
    sessions.push_back(session);
    co_await run(session, target);
    std::erase(sessions, session);
    if (session->joined) {
      Json left;
      left["type"] = "LEFT";
      left["peerId"] = session->id;
      broadcast(*session, left.dump());
    }
  }

  // Reads the HTTP request itself instead of leaving that to async_accept, because the target,
  // with its path and `d`, is needed after the upgrade. The ping counter is installed before the
  // accept, so it is in place for the first frame.
  asio::awaitable<std::string> upgrade(websocket::stream<platform::http::ByteStream>& ws) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    co_await beast::http::async_read(ws.next_layer(), buffer, request, asio::use_awaitable);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) {
        std::lock_guard lock(mutex);
        ++pings;
      }
    });
    co_await ws.async_accept(request, asio::use_awaitable);
    co_return std::string(request.target());
  }

  asio::awaitable<void> run(std::shared_ptr<Session> session, const std::string& target) {
    const std::string path = target.substr(0, target.find('?'));
    if (path == "/close-before-hello") {
      co_await session->closeHandshake();
      co_return;
    }
    if (path != "/silent") {
      // The failure is carried out in a flag because C++ does not allow co_await inside a catch
      // handler.
      bool described = true;
      try {
        const auto bytes = platform::codec::base64UrlDecode(descriptionParameter(target));
        const Json announced = Json::parse(std::string(bytes.begin(), bytes.end()));
        // The id goes in first, and ordered_json keeps insertion order, so it leads the announced
        // fields in the output.
        session->id = platform::crypto::generateUuidV4();
        session->info["id"] = session->id;
        for (const auto& [key, value] : announced.items()) session->info[key] = value;
      } catch (const std::exception&) {
        described = false;
      }
      if (!described) {
        co_await session->closeHandshake();  // no usable description
        co_return;
      }
      if (path == "/join-before-hello") send(session, messageWithPeer("JOIN", ghostPeer()));
      // "/many-before-hello/3" queues three JOINs, each of a different ghost. They precede the
      // HELLO because the queue keeps order.
      if (path.starts_with("/many-before-hello/")) {
        const int count = std::stoi(path.substr(std::string("/many-before-hello/").size()));
        for (int i = 0; i < count; ++i) send(session, messageWithPeer("JOIN", ghostPeer()));
      }
      if (path == "/junk") {
        send(session, "this is not json");
        send(session, R"({"type":"hello","client":{}})");
        send(session, std::string("\x01\x02\x03", 3), true);
      }
      // The newline after the HELLO is legal JSON whitespace, so a client has to accept this frame
      // even amid the broken ones.
      hello(session, path == "/junk" ? "\n" : "");
      if (path == "/junk") {
        send(session, R"({"type":"NOPE"})");
        send(session, messageWithPeer("JOIN", ghostPeer()) + R"({"type":"LEFT"})");
        send(session, messageWithPeer("JOIN", ghostPeer()));
      }
    }
    // "/silent" comes straight here without joining, so its text frames are recorded and nothing
    // is answered. Reading must go on in that mode too, since Beast handles pings and close frames
    // during a read.
    std::string text;
    bool isText = false;
    while (co_await session->read(text, isText)) {
      if (!isText) continue;
      {
        std::lock_guard lock(mutex);
        frames.push_back(text);
      }
      if (session->joined) handle(session, text);
    }
  }

  // The peer list is built before `joined` is set, so a newcomer does not find itself in it.
  // Nothing here suspends, so no other session's broadcast can get in between the HELLO being
  // queued and the flag being set.
  void hello(const std::shared_ptr<Session>& session, const std::string& trailer) {
    Json message;
    message["type"] = "HELLO";
    message["client"] = session->info;
    message["peers"] = Json::array();
    for (const auto& other : sessions) {
      if (other->joined) message["peers"].push_back(other->info);
    }
    send(session, message.dump() + trailer);
    session->joined = true;
    {
      std::lock_guard lock(mutex);
      joinedInfos.push_back(session->info.dump());
    }
    broadcast(*session, messageWithPeer("JOIN", session->info));
  }

  void handle(const std::shared_ptr<Session>& session, const std::string& text) {
    Json message;
    try {
      message = Json::parse(text);
    } catch (const std::exception&) {
      return;
    }
    const std::string type = message.value("type", "");
    // The new info replaces the old one whole, and only the id is carried over:
    // {"alias":"A","version":"2.1"} updated with {"alias":"B"} keeps no version.
    if (type == "UPDATE" && message.contains("info")) {
      Json info;
      info["id"] = session->id;
      for (const auto& [key, value] : message["info"].items()) info[key] = value;
      session->info = info;
      broadcast(*session, messageWithPeer("UPDATE", info));
    } else if (type == "OFFER" || type == "ANSWER") {
      const std::string targetId = message.value("target", "");
      // The first joined session with the target id gets the message, and the return skips the
      // ERROR below. With no match the ERROR goes back to the sender.
      for (const auto& other : sessions) {
        if (other->joined && other->id == targetId) {
          Json relayed;
          relayed["type"] = type;
          relayed["peer"] = session->info;
          relayed["sessionId"] = message.value("sessionId", "");
          relayed["sdp"] = message.value("sdp", "");
          send(other, relayed.dump());
          return;
        }
      }
      Json error;
      error["type"] = "ERROR";
      error["code"] = kErrorUnknownTarget;
      send(session, error.dump());
    }
  }
};

TestSignalingServer::TestSignalingServer(const TestCa* ca) : _impl(std::make_shared<Impl>()) {
  if (ca) {
    _impl->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    _impl->tls->use_certificate_chain(asio::buffer(ca->serverCertificatePem));
    _impl->tls->use_private_key(asio::buffer(ca->serverPrivateKeyPem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which `port()` reads back, so servers can run side by
  // side.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  _impl->acceptor.open(endpoint.protocol());
  _impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
  _impl->acceptor.bind(endpoint);
  _impl->acceptor.listen();
  // Spawned before the thread starts, because io->run() returns at once when it has no work.
  asio::co_spawn(*_impl->io, _impl->acceptLoop(), asio::detached);
  _impl->thread = std::thread([io = _impl->io.get()] { io->run(); });
}

TestSignalingServer::~TestSignalingServer() {
  // Posted because the acceptor and the sessions are used on the server's thread. After the join
  // no other thread runs the loop, so the list can be cleared directly.
  asio::post(*_impl->io, [impl = _impl.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    for (const auto& session : impl->sessions) session->abort();
    impl->io->stop();
  });
  _impl->thread.join();
  _impl->sessions.clear();
  _impl->io.reset();  // drops the suspended coroutines and the sockets they hold
}

std::uint16_t TestSignalingServer::port() const {
  return _impl->acceptor.local_endpoint().port();
}

std::string TestSignalingServer::url(const std::string& path, const std::string& host) const {
  // With TLS the default is a host name, because a DNS entry in the certificate can match
  // "localhost" but not an IP address.
  const std::string name = !host.empty() ? host : _impl->tls ? "localhost" : "127.0.0.1";
  return std::string(_impl->tls ? "wss://" : "ws://") + name + ":" + std::to_string(port()) + path;
}

int TestSignalingServer::pingsReceived() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->pings;
}

std::vector<std::string> TestSignalingServer::textFramesReceived() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->frames;
}

std::vector<std::string> TestSignalingServer::joinedClients() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->joinedInfos;
}

// Blocks until the server's thread has answered, which also keeps the captured reference valid.
// Called on that thread it would wait forever.
std::size_t TestSignalingServer::connectedClients() const {
  std::promise<std::size_t> count;
  asio::post(*_impl->io, [&] { count.set_value(_impl->sessions.size()); });
  return count.get_future().get();
}

void TestSignalingServer::relayOffers(const std::string& alias, int count, const std::string& sdp) {
  // The arguments are copied because the lambda may run after this method has returned; the offers
  // may not be queued yet by then.
  asio::post(*_impl->io, [impl = _impl.get(), alias, count, sdp] {
    for (const auto& session : impl->sessions) {
      if (!session->joined || session->info.value("alias", "") != alias) continue;
      for (int i = 0; i < count; ++i) {
        Json offer;
        offer["type"] = "OFFER";
        offer["peer"] = ghostPeer();
        offer["sessionId"] = platform::crypto::generateUuidV4();
        offer["sdp"] = sdp;
        impl->send(session, offer.dump());
      }
    }
  });
}

void TestSignalingServer::closeAll() {
  asio::post(*_impl->io, [impl = _impl.get()] {
    // The sessions are not erased here; each one's `serve` does that when its read loop ends.
    for (const auto& session : impl->sessions) session->abort();
  });
}

void TestSignalingServer::closeClient(const std::string& alias) {
  asio::post(*_impl->io, [impl = _impl.get(), alias] {
    for (const auto& session : impl->sessions) {
      // Compares the current alias, so a client that renamed itself with UPDATE is found under its
      // new name. Each match is closed, not just the first.
      if (session->joined && session->info.value("alias", "") == alias) session->abort();
    }
  });
}

}  // namespace zt::testing
