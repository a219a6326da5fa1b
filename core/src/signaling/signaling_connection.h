#pragma once
// One device's connection to a signaling server. connectSignaling announces the device in the
// URL, opens the WebSocket (TLS for wss), waits for the server's HELLO, hands the connection
// state over once, then passes every server message on in order until the socket ends. Every
// wait before the HELLO has a time limit; nothing reconnects.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/model/signaling_records.h"

namespace zt::core {

// The environment variable naming a PEM file of extra root certificates (tests point it at a
// CA of their own); the system's roots are trusted as well.
constexpr const char* kSignalingCaFileVariable = "ZENTROVE_SIGNALING_CA_FILE";

struct SignalingLimits {
  // Name lookup, TCP, TLS and the WebSocket upgrade together.
  std::chrono::milliseconds connect{std::chrono::seconds(20)};
  std::chrono::milliseconds hello{std::chrono::seconds(20)};
  // A ping goes out after this long without an outgoing message.
  std::chrono::milliseconds pingInterval{std::chrono::seconds(120)};
  // Messages a server may send before its HELLO; more fail the connection.
  std::size_t beforeHello = 64;
};

enum class SignalingLogLevel { Error, Debug };
using SignalingLog = std::function<void(SignalingLogLevel, std::string_view)>;

struct SignalingOutgoing;
struct SignalingAnswerHandlers;

// What a TlSignalingConnection handle holds; never changed after the HELLO. When the last
// reference goes the outgoing queue closes and the send task ends; the socket stays open and
// server messages keep coming until the server closes it.
class SignalingConnectionState {
 public:
  SignalingConnectionState(ClientInfo client, std::shared_ptr<SignalingOutgoing> outgoing,
                           std::shared_ptr<SignalingAnswerHandlers> handlers, SignalingLog log);
  ~SignalingConnectionState();
  SignalingConnectionState(const SignalingConnectionState&) = delete;
  SignalingConnectionState& operator=(const SignalingConnectionState&) = delete;

  const ClientInfo& client() const { return _client; }

  // Each waits while the previous message is being written; success means queued. CoreError
  // "channel closed" once the send task has ended.
  boost::asio::awaitable<void> updateInfo(AnnouncedClientInfo info);
  boost::asio::awaitable<void> sendOfferSdp(std::string sessionId, Uuid target, std::string sdp);
  boost::asio::awaitable<void> sendAnswerSdp(std::string sessionId, Uuid target, std::string sdp);
  // The next ANSWER under `sessionId` calls `handler` once (a handler stored before under the
  // same id is dropped uncalled). The handler runs under the table's lock and must not wait.
  void registerAnswerHandler(std::string sessionId,
                             std::function<void(const WsServerSdpMessage&)> handler);

 private:
  boost::asio::awaitable<void> queue(WsClientMessage message);

  ClientInfo _client;
  std::shared_ptr<SignalingOutgoing> _outgoing;
  std::shared_ptr<SignalingAnswerHandlers> _handlers;
  SignalingLog _log;
};

// Ends the connect call with a fault reply (after its error item went out): no HELLO, or the
// connection callback failed.
class SignalingFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SignalingEvents {
  // Once, after the HELLO and before any message; a throw fails the connect.
  std::function<boost::asio::awaitable<void>(std::shared_ptr<SignalingConnectionState>)> connected;
  // Every server message in order; false when nobody listens any more (the message is dropped).
  std::function<bool(const WsServerMessage&)> message;
  // At most once: why the connection failed.
  std::function<void(const std::string&)> error;
  SignalingLog log;
};

// "<uri>?d=<base64url of the description's JSON>"; nothing is escaped or checked.
std::string signalingUrl(std::string_view uri, const AnnouncedClientInfo& info);
// The URL with the value of "d=" and of "token" members replaced, for log lines.
std::string redactSignalingText(std::string_view text);

// Runs until the socket ends. Failures before the HELLO (bad key, URL, lookup, TCP, TLS,
// upgrade) are one `error` and a normal return; no HELLO in time, a close before it, too many
// messages before it, or a failing `connected` are one `error` and then SignalingFault.
boost::asio::awaitable<void> connectSignaling(std::string uri, ProposingClientInfo info,
                                              std::string privateKeyPem, SignalingEvents events,
                                              SignalingLimits limits = {});

}  // namespace zt::core
