/*
 * Runs one signaling WebSocket from the signed connect URL to the end of the socket. The calling
 * coroutine prepares the URL and then waits, while run() opens the socket on a strand and starts
 * tasks for sending, receiving and dispatching. Outgoing messages pass through a one-slot channel
 * to sendTask; incoming ones go from receiveLoop to messageTask, which serves the answer handlers,
 * and then through a forward channel back to run() and the message event. The end of the socket
 * travels the same way, as each stage closes the next one's channel.
 */
#include "core/src/signaling/signaling_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "core/src/async/channel.h"
#include "core/src/crypto/core_error.h"
#include "core/src/crypto/keys.h"
#include "core/src/crypto/token.h"
#include "core/src/webrtc/signaling_json.h"
#include "platform/codec/base64.h"
#include "platform/http/byte_stream.h"
#include "platform/http/url.h"

namespace zt::core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using platform::http::ByteStream;
using Strand = asio::strand<asio::any_io_executor>;
// The concurrent kind has its own locking, so the connection state can be used from outside the
// strand. Receivers here look at the error first and use the value only when it is clear.
template <typename T>
using Channel = asio::experimental::concurrent_channel<void(error_code, T)>;

// Capacities: one message in flight each way, a short backlog towards the UI program.
constexpr std::size_t kOutgoingCapacity = 1;
constexpr std::size_t kIncomingCapacity = 1;
// The backlog grows while the connected callback runs, because run() drains it only afterwards.
// With 16 messages waiting, messageTask holds the 17th, the incoming slot the 18th, and
// receiveLoop stops reading the socket with the 19th in hand.
constexpr std::size_t kForwardCapacity = 16;

// Shared by the connection state, which puts messages in, and sendTask, which takes them out.
// Closing the channel is the signal that the sending side has ended, and it can come from either
// of them, from receiveLoop or from run().
struct SignalingOutgoing {
  SignalingOutgoing(Strand strand) : channel(strand, kOutgoingCapacity) {}
  Channel<WsClientMessage> channel;
};

// Handlers waiting for an answer, by session ID, at most one for each. The mutex is needed because
// registration is an ordinary call that need not run on the strand, where messageTask looks
// handlers up.
struct SignalingAnswerHandlers {
  std::mutex mutex;
  std::map<std::string, std::function<void(const WsServerSdpMessage&)>> handlers;
};

namespace {

// The log callback is optional; calling an empty std::function would throw.
void logTo(const SignalingLog& log, SignalingLogLevel level, std::string_view text) {
  if (log) log(level, text);
}

// Whole seconds are shortened and anything else stays exact: 5000 gives "5 s", 1500 gives "1500
// ms".
std::string seconds(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Replaces what follows each `marker` up to a character of `stops`.
void redactAfter(std::string& text, std::string_view marker, std::string_view stops) {
  // The search resumes one character past the marker just handled, so the same marker is not found
  // twice although the text behind it has changed length.
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    // Without a stop character the rest of the text is replaced, so a cut-off value does not leak
    // into a log.
    std::size_t end = text.find_first_of(stops, start);
    if (end == std::string::npos) end = text.size();
    text.replace(start, end - start, "<redacted>");
  }
}

// The socket of one connection and what its tasks share; everything runs on `strand`. Plain
// and TLS sockets are one stream type, so the WebSocket is compiled once for both.
struct Link {
  // A null context selects a plain socket. Members are initialised in the order of their
  // declaration, so `tls` has to stay declared before `ws`, whose initialiser reads it.
  Link(Strand s, std::shared_ptr<asio::ssl::context> context)
      : strand(s),
        resolver(s),
        deadline(s),
        tls(std::move(context)),
        ws(tls ? ByteStream::tls(tcp::socket(s), *tls) : ByteStream::plain(tcp::socket(s))) {}

  // Closes the stream beneath the WebSocket without a closing handshake. Reads and writes then
  // fail, which is how the tasks learn to stop. Call it on the strand only.
  void abort() { ws.next_layer().close(); }

  Strand strand;
  tcp::resolver resolver;
  asio::steady_timer deadline;
  // Set by the connect deadline, so that stepError can tell a time-out from the cancellation
  // errors the abort itself causes.
  bool expired = false;
  std::shared_ptr<asio::ssl::context> tls;  // outlives the stream that uses it
  websocket::stream<ByteStream> ws;
  // Why the receive loop gave up before the HELLO, if it did.
  std::string failure;
};

// The only writer of data and pings once the socket is open. Beast does not allow two writes at
// the same time, and sending both from one loop keeps to that without a lock.
asio::awaitable<void> sendTask(std::shared_ptr<Link> link,
                               std::shared_ptr<SignalingOutgoing> outgoing,
                               std::chrono::milliseconds pingInterval) {
  asio::steady_timer timer(link->strand);
  for (;;) {
    // Restarted on each pass, so a ping goes out only after a full interval in which no message
    // was sent.
    timer.expires_after(pingInterval);
    // The timer only races the wait for a message; a message taken is always written whole.
    auto [order, received, message, timerError] =
        co_await asio::experimental::make_parallel_group(
            outgoing->channel.async_receive(asio::deferred), timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // Decides by the receive's own result and not by `order`: if the timer fired just as a message
    // was taken, that message is still written.
    if (!received) {
      const std::string text = writeWsClientMessage(message);
      link->ws.text(true);
      auto [error, size] =
          co_await link->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      if (error) break;
      continue;
    }
    // Every sender is gone (or the socket is): nothing more goes out, but the receive loop
    // keeps the socket open and reading until the server closes it.
    if (received == asio::experimental::error::channel_closed) break;
    // The timer won, and the cancelled receive took no message out of the channel.
    auto [error] = co_await link->ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
    if (error) break;
  }
  // Needed after a write error too: later calls to queue() then throw instead of waiting for a
  // task that has ended.
  outgoing->channel.close();
}

// The only reader of the socket. It gives the client info of the first HELLO to run() through
// `hello` and passes the messages on through `incoming`, holding back those that arrive before the
// HELLO.
asio::awaitable<void> receiveLoop(std::shared_ptr<Link> link,
                                  std::shared_ptr<Channel<ClientInfo>> hello,
                                  std::shared_ptr<Channel<WsServerMessage>> incoming,
                                  std::shared_ptr<SignalingOutgoing> outgoing,
                                  SignalingLimits limits, SignalingLog log) {
  bool helloSeen = false;
  std::deque<WsServerMessage> aside;  // what came before the HELLO, in order
  const auto pass = [&](WsServerMessage& message) -> asio::awaitable<void> {
    // Waits while `incoming` is full, which slows the reading down to the pace of the consumer. If
    // messageTask has closed the channel the message is logged as an error and dropped, but the
    // socket is still read.
    auto [error] = co_await incoming->async_send(error_code{}, std::move(message),
                                                 asio::as_tuple(asio::use_awaitable));
    if (error) logTo(log, SignalingLogLevel::Error, error.message());
  };
  for (;;) {
    beast::flat_buffer buffer;
    auto [error, size] = co_await link->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    // Any read error ends the socket: reading on would only return it again.
    if (error) break;
    // Binary messages are skipped.
    if (!link->ws.got_text()) continue;
    const std::string text = beast::buffers_to_string(buffer.data());
    WsServerMessage message;
    try {
      message = parseWsServerMessage(text);
    } catch (const std::exception& e) {
      logTo(log, SignalingLogLevel::Error,
            std::string("Error: ") + e.what() + ", Server: " + redactSignalingText(text));
      // A message that cannot be parsed costs only itself; the connection goes on.
      continue;
    }
    if (const auto* greeting = std::get_if<WsServerHello>(&message)) {
      if (helloSeen) continue;  // a later HELLO reaches nobody
      helloSeen = true;
      // Copied, because the whole HELLO is also passed on below.
      ClientInfo client = greeting->client;
      // The channel has room for one value, so this does not depend on run() already waiting. The
      // result is ignored because run() may have given up and closed `hello`.
      co_await hello->async_send(error_code{}, std::move(client),
                                 asio::as_tuple(asio::use_awaitable));
      // Keeps the order of arrival: A, B, HELLO, C reach `incoming` as A, B, HELLO, C.
      while (!aside.empty()) {
        WsServerMessage early = std::move(aside.front());
        aside.pop_front();
        co_await pass(early);
      }
      co_await pass(message);
      continue;
    }
    if (!helloSeen) {
      // Bounds the memory a server can take up before its HELLO. With a limit of 2, two early
      // messages are kept and the third ends the connection.
      if (aside.size() >= limits.beforeHello) {
        // Set before `hello` is closed below, because run() reads it as soon as its wait on that
        // channel fails.
        link->failure = "The signaling server sent more than " +
                        std::to_string(limits.beforeHello) + " messages before its hello";
        break;
      }
      aside.push_back(std::move(message));
      continue;
    }
    co_await pass(message);
  }
  // Closing `hello` wakes run() if no HELLO came. Closing `incoming` ends messageTask, which
  // closes `forward` and so ends the last loop of run().
  hello->close();
  incoming->close();
  link->abort();
  // Senders fail at once instead of waiting on a send task that may never take their message.
  outgoing->channel.close();
}

// Hands each answer to the handler registered for its session, then forwards the message, answers
// included, so the message event sees them as well.
asio::awaitable<void> messageTask(std::shared_ptr<Channel<WsServerMessage>> incoming,
                                  std::shared_ptr<SignalingAnswerHandlers> handlers,
                                  std::shared_ptr<Channel<WsServerMessage>> forward) {
  for (;;) {
    auto [error, message] = co_await incoming->async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) break;
    if (const auto* answer = std::get_if<WsServerAnswer>(&message)) {
      // Held while the handler runs, so a handler must not register another one: the mutex is not
      // recursive. The lock is released before the co_await below, which must not suspend with it
      // held.
      std::lock_guard lock(handlers->mutex);
      const auto it = handlers->handlers.find(answer->message.sessionId);
      if (it != handlers->handlers.end()) {
        // Taken out before the call, so a handler serves one answer; a second answer for the same
        // session is only forwarded.
        auto handler = std::move(it->second);
        handlers->handlers.erase(it);
        handler(answer->message);
      }
    }
    auto [sent] = co_await forward->async_send(error_code{}, std::move(message),
                                               asio::as_tuple(asio::use_awaitable));
    // run() has closed `forward` after a failed connection callback, so nobody will read further
    // messages.
    if (sent) break;
  }
  forward->close();
  // After a failed forward this makes receiveLoop's sends fail at once instead of waiting for a
  // reader that is gone.
  incoming->close();
}

// The text of a failed step; after the deadline the failure is the time-out.
std::string stepError(const Link& link, const error_code& error, std::chrono::milliseconds limit) {
  if (link.expired) return "Timed out connecting to the signaling server after " + seconds(limit);
  return error.message();
}

// Opens the socket up to and including the upgrade; an empty result means it is open.
asio::awaitable<std::string> open(std::shared_ptr<Link> link, const platform::http::Url& url,
                                  SignalingLimits limits) {
  // One limit covers lookup, connect, TLS and upgrade together: with 10 s, a lookup of 4 s leaves
  // 6 s for the rest.
  link->deadline.expires_after(limits.connect);
  // The captured pointer keeps the link alive until the timer's handler has run. A cancelled wait
  // arrives with an error and must leave the socket alone.
  link->deadline.async_wait([link](const error_code& error) {
    if (error) return;
    link->expired = true;
    // The lookup does not use the socket, so it needs a cancellation of its own; the abort covers
    // the later steps.
    link->resolver.cancel();
    link->abort();
  });
  // Its destructor runs on each way out of open(), exceptions included, so the deadline does not
  // stay armed on a socket that is in use.
  struct CancelDeadline {
    Link& link;
    ~CancelDeadline() { link.deadline.cancel(); }
  } cancelDeadline{*link};

  auto [resolveError, endpoints] = co_await link->resolver.async_resolve(
      url.host, std::to_string(url.port), asio::as_tuple(asio::use_awaitable));
  // `expired` is tested as well because the lookup may succeed just as the deadline fires; going
  // on would then use an aborted socket.
  if (resolveError || link->expired) co_return stepError(*link, resolveError, limits.connect);
  const error_code connectError = co_await link->ws.next_layer().connect(endpoints);
  if (connectError) co_return stepError(*link, connectError, limits.connect);
  // Turns off Nagle's algorithm, so small signaling messages are not held back to be merged.
  link->ws.next_layer().socket().set_option(tcp::no_delay(true));

  if (link->ws.next_layer().isTls()) {
    // Has to come before the handshake, which sends the server name. The flag is false for an IP
    // literal, since TLS does not allow one as a server name.
    if (!link->ws.next_layer().verifyServer(url.host, !url.hostIsIpLiteral())) {
      co_return "Could not set the TLS server name";
    }
    const error_code tlsError = co_await link->ws.next_layer().handshake(beast::role_type::client);
    if (tlsError) co_return stepError(*link, tlsError, limits.connect);
  }

  // The standard upgrade request and nothing more.
  link->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  auto [upgradeError] = co_await link->ws.async_handshake(url.hostHeader(), url.target,
                                                          asio::as_tuple(asio::use_awaitable));
  if (upgradeError) co_return stepError(*link, upgradeError, limits.connect);
  // The upgrade can succeed just as the deadline aborts the socket. The error code is clear then,
  // and stepError gives the time-out text because it looks at `expired` first.
  if (link->expired) co_return stepError(*link, upgradeError, limits.connect);
  co_return std::string();
}

// The life of one connection on the link's strand. A failure to open is reported through the error
// event and ends normally; a missing HELLO or a failed callback is reported and also thrown as
// SignalingFault. The end of an established socket is a normal return.
asio::awaitable<void> run(std::shared_ptr<Link> link, platform::http::Url url,
                          SignalingEvents events, SignalingLimits limits) {
  auto opening = open(link, url, limits);
  const std::string failed = co_await std::move(opening);
  if (!failed.empty()) {
    events.error(redactSignalingText(failed));
    co_return;
  }
  logTo(events.log, SignalingLogLevel::Debug,
        "Connected to the signaling server. Waiting for hello...");

  auto outgoing = std::make_shared<SignalingOutgoing>(link->strand);
  // Started before the HELLO has arrived, so pings already go out during that wait.
  asio::co_spawn(link->strand, sendTask(link, outgoing, limits.pingInterval), asio::detached);
  auto incoming = std::make_shared<Channel<WsServerMessage>>(link->strand, kIncomingCapacity);
  auto hello = std::make_shared<Channel<ClientInfo>>(link->strand, 1);
  asio::co_spawn(link->strand, receiveLoop(link, hello, incoming, outgoing, limits, events.log),
                 asio::detached);

  asio::steady_timer helloTimer(link->strand, limits.hello);
  auto [order, helloError, client, timerError] =
      co_await asio::experimental::make_parallel_group(hello->async_receive(asio::deferred),
                                                       helloTimer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // A HELLO arriving after the time limit then fails to send instead of settling in a channel
  // nobody reads.
  hello->close();
  if (helloError) {
    // The loop's own reason comes first. Otherwise a clear `timerError` means that the timer ran
    // out, and a set one that it was cancelled because `hello` closed first.
    std::string why = !link->failure.empty() ? link->failure
                      : !timerError
                          ? "No hello from the signaling server within " + seconds(limits.hello)
                          : "The signaling server closed the connection before its hello";
    // Stops both tasks: the closed channel ends sendTask, and the aborted socket makes the pending
    // read in receiveLoop fail.
    outgoing->channel.close();
    link->abort();
    events.error(why);
    throw SignalingFault(why);
  }
  logTo(events.log, SignalingLogLevel::Debug,
        "Received hello from server: " + redactSignalingText(clientInfoDebugText(client)));

  auto forward = std::make_shared<Channel<WsServerMessage>>(link->strand, kForwardCapacity);
  auto handlers = std::make_shared<SignalingAnswerHandlers>();
  asio::co_spawn(link->strand, messageTask(incoming, handlers, forward), asio::detached);
  // `outgoing` is moved, so run() cannot hold the sending side open. The state's destructor closes
  // it once the last holder lets go.
  auto state =
      std::make_shared<SignalingConnectionState>(client, std::move(outgoing), handlers, events.log);
  std::string callbackFailure;
  try {
    auto connecting = events.connected(state);
    state.reset();  // connect keeps no reference of its own
    co_await std::move(connecting);
  } catch (const std::exception& e) {
    callbackFailure = std::string("The connection callback failed: ") + e.what();
  }
  if (!callbackFailure.empty()) {
    // Makes the next send in messageTask fail, so that task ends instead of filling a channel
    // without a reader.
    forward->close();
    events.error(callbackFailure);
    throw SignalingFault(callbackFailure);
  }
  try {
    for (;;) {
      // An error here means that messageTask closed `forward`, normally because the socket has
      // ended.
      auto [error, message] = co_await forward->async_receive(asio::as_tuple(asio::use_awaitable));
      if (error) break;
      events.message(message);  // a UI program that stopped listening loses the message
    }
  } catch (...) {
    // Cancelled (the core shuts down): the socket goes too, so its tasks end.
    link->abort();
    throw;
  }
}

// Starts from the system's certificate authorities and adds those of the file named by the
// environment variable. An unreadable file throws, and connectSignaling reports that instead of
// connecting without it.
std::shared_ptr<asio::ssl::context> clientTlsContext() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_default_verify_paths();
  // A variable that is set but empty counts as not set.
  if (const char* extra = std::getenv(kSignalingCaFileVariable); extra && *extra) {
    context->load_verify_file(extra);
  }
  return context;
}

}  // namespace

SignalingConnectionState::SignalingConnectionState(
    ClientInfo client, std::shared_ptr<SignalingOutgoing> outgoing,
    std::shared_ptr<SignalingAnswerHandlers> handlers, SignalingLog log)
    : _client(std::move(client)),
      _outgoing(std::move(outgoing)),
      _handlers(std::move(handlers)),
      _log(std::move(log)) {}

// Closing the channel is how sendTask learns that no sender is left. The socket is not touched
// here; receiveLoop reads on until the server closes it.
SignalingConnectionState::~SignalingConnectionState() {
  _outgoing->channel.close();
}

// Returns once the channel has accepted the message, which may be before it is written to the
// socket. With one slot, a further message waits until sendTask takes the one before it. Throws
// CoreError once the channel is closed.
asio::awaitable<void> SignalingConnectionState::queue(WsClientMessage message) {
  auto [error] = co_await _outgoing->channel.async_send(error_code{}, std::move(message),
                                                        asio::as_tuple(asio::use_awaitable));
  if (error) throw CoreError("channel closed");
}

asio::awaitable<void> SignalingConnectionState::updateInfo(AnnouncedClientInfo info) {
  WsClientMessage message = WsClientUpdate{std::move(info)};
  co_await queue(std::move(message));
  logTo(_log, SignalingLogLevel::Debug, "Sent update to the server");
}

asio::awaitable<void> SignalingConnectionState::sendOfferSdp(std::string sessionId, Uuid target,
                                                             std::string sdp) {
  // Built first, because `sessionId` is moved into the message below.
  const std::string line = "Sent offer to " + uuidText(target) + " with session ID " + sessionId;
  WsClientMessage message =
      WsClientOffer{WsClientSdpMessage{std::move(sessionId), target, std::move(sdp)}};
  co_await queue(std::move(message));
  logTo(_log, SignalingLogLevel::Debug, line);
}

asio::awaitable<void> SignalingConnectionState::sendAnswerSdp(std::string sessionId, Uuid target,
                                                              std::string sdp) {
  const std::string line = "Sent answer to " + uuidText(target) + " with session ID " + sessionId;
  WsClientMessage message =
      WsClientAnswer{WsClientSdpMessage{std::move(sessionId), target, std::move(sdp)}};
  co_await queue(std::move(message));
  logTo(_log, SignalingLogLevel::Debug, line);
}

void SignalingConnectionState::registerAnswerHandler(
    std::string sessionId, std::function<void(const WsServerSdpMessage&)> handler) {
  // Declared before the lock and so destroyed after it is released: whatever the old handler
  // captured is freed outside the mutex.
  std::function<void(const WsServerSdpMessage&)> replaced;
  std::lock_guard lock(_handlers->mutex);
  // Creates an empty slot for a new session ID. For a known one the earlier handler is replaced
  // without being called.
  auto& slot = _handlers->handlers[std::move(sessionId)];
  replaced = std::move(slot);
  slot = std::move(handler);
}

// Puts the client info, token included, into the query as base64url of its JSON; that alphabet
// needs no percent-encoding. `uri` must not have a query of its own, since "?d=" is appended as it
// is.
std::string signalingUrl(std::string_view uri, const AnnouncedClientInfo& info) {
  const std::string json = writeAnnouncedClientInfo(info);
  return std::string(uri) + "?d=" +
         platform::codec::base64UrlEncode(platform::asBytes(json),
                                          platform::codec::Base64Padding::omit);
}

// Hides client info and tokens in text meant for logs and error events, in URL, JSON and debug
// form. "/ws?d=abc&x=1" becomes "/ws?d=<redacted>&x=1". The stops for URLs include quote and
// space, so a URL inside a sentence loses only that parameter.
std::string redactSignalingText(std::string_view text) {
  std::string result(text);
  redactAfter(result, "?d=", "&#?\" ");
  redactAfter(result, "&d=", "&#?\" ");
  redactAfter(result, "\"token\":\"", "\"");
  redactAfter(result, "token: \"", "\"");
  return result;
}

// Completes when the connection has ended. Bad input (key, client info, URL or TLS set-up) is
// reported through the error event and returns normally, before any socket is opened; what run()
// throws is thrown again here.
asio::awaitable<void> connectSignaling(std::string uri, ProposingClientInfo info,
                                       std::string privateKeyPem, SignalingEvents events,
                                       SignalingLimits limits) {
  std::optional<SigningKey> key;
  try {
    key.emplace(parsePrivateKeyPem(privateKeyPem));
  } catch (const std::exception&) {
    events.error("Invalid private key");
    co_return;
  }
  AnnouncedClientInfo announced{info.alias, info.version, info.deviceModel, info.deviceType, {}};
  try {
    // Throws, for example, when the system clock is set before 1970.
    announced.token = makeTimeToken(*key);
  } catch (const std::exception&) {
    events.error("Invalid client info");
    co_return;
  }
  // The key is needed for the token only, so it is not held for the life of the connection.
  key.reset();
  const std::string url = signalingUrl(uri, announced);
  logTo(events.log, SignalingLogLevel::Debug,
        "Connecting to the signaling server at " + redactSignalingText(url));

  platform::http::Url parsed;
  try {
    // ws and wss share http's and https's URL form and default ports.
    const std::size_t schemeEnd = url.find("://");
    // Without "://" the scheme is empty and is refused below. Otherwise "WSS" is lowered to "wss"
    // and swapped for "https", while the text from "://" on stays unchanged.
    std::string scheme = url.substr(0, schemeEnd == std::string::npos ? 0 : schemeEnd);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "ws" && scheme != "wss") throw std::runtime_error("Unsupported URL scheme");
    parsed =
        platform::http::Url::parse((scheme == "ws" ? "http" : "https") + url.substr(schemeEnd));
  } catch (const std::exception& e) {
    events.error(redactSignalingText(e.what()));
    co_return;
  }

  // Runs the handlers of this connection one at a time even when several threads serve the
  // executor, so Link needs no lock.
  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  std::shared_ptr<asio::ssl::context> tls;
  if (parsed.tls()) {
    try {
      tls = clientTlsContext();
    } catch (const std::exception& e) {
      events.error(e.what());
      co_return;
    }
  }
  auto link = std::make_shared<Link>(strand, std::move(tls));
  // The body runs on the link's strand and learns of a cancellation of this call (the core's
  // shutdown) only through its socket: asio's forwarding of a cancellation onto another strand
  // may outlive the body it names.
  auto [endTx, endRx] = makeOneShot<std::exception_ptr>();
  auto end = std::make_shared<OneShotSender<std::exception_ptr>>(std::move(endTx));
  // `events` is moved away here and must not be used afterwards. The completion handler gets a
  // null pointer on a normal end and otherwise the exception that left run().
  asio::co_spawn(strand, run(link, parsed, std::move(events), limits),
                 [end](std::exception_ptr failure) { end->send(failure); });
  std::optional<std::exception_ptr> failure;
  try {
    auto ending = endRx.receive();
    failure = co_await std::move(ending);
  } catch (const boost::system::system_error&) {
    // Posted because this coroutine does not run on the strand, while the socket may be touched
    // only there. The captured pointer keeps the link alive until then, and the failing reads end
    // the tasks.
    asio::post(strand, [link] { link->abort(); });
    throw;
  }
  // A null exception pointer is the normal end of the connection.
  if (failure && *failure) std::rethrow_exception(*failure);
}

}  // namespace zt::core
