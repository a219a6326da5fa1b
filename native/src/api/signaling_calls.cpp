/*
 * Connects the core's signaling events to the UI program: messages and errors go to the call's
 * sink, and the new connection goes to a callback as a handle. The connect call stays open for as
 * long as connectSignaling runs and replies after that, while updateInfo calls reach the same
 * connection state through the handle.
 */
#include "native/src/api/signaling_calls.h"

#include "core/src/signaling/signaling_connection.h"
#include "core/src/util/debug_log.h"
#include "native/src/api/handles.h"
#include "native/src/app_callback.h"
#include "native/src/codec.h"
#include "native/src/stream_sinks.h"

namespace zt::native {
namespace asio = boost::asio;

namespace {

constexpr const char* kLogTarget = "tessaline::webrtc::signaling";

// Wraps the state into a new handle and waits for the UI program's callback.
asio::awaitable<void> handOver(SharedHostObject callback,
                               std::shared_ptr<core::SignalingConnectionState> state) {
  WireWriter arguments;
  // The handle gets an object that shares the state, so the UI program and the core's connection
  // hold it jointly.
  encodeNewHandle(std::make_shared<TlSignalingConnection>(std::move(state)), arguments);
  auto waiting = awaitAppCallback(std::move(callback), std::move(arguments).take());
  co_await std::move(waiting);
}

}  // namespace

asio::awaitable<Message> runConnectCall(SharedSink sink, std::string uri,
                                        core::ProposingClientInfo info, std::string privateKey,
                                        SharedHostObject onConnection) {
  {
    core::ItemSink<core::WsServerMessage> ui =
        itemSink<core::WsServerMessage>(std::move(sink), encodeWsServerMessage);
    core::SignalingEvents events;
    events.connected = [onConnection](std::shared_ptr<core::SignalingConnectionState> state) {
      return handOver(onConnection, std::move(state));
    };
    events.message = [ui](const core::WsServerMessage& message) { return ui.add(message); };
    events.error = [ui](const std::string& text) { ui.addError(text); };
    events.log = [](core::SignalingLogLevel level, std::string_view line) {
      core::logEvent(level == core::SignalingLogLevel::Error ? core::DebugLogLevel::Error
                                                             : core::DebugLogLevel::Debug,
                     kLogTarget, line);
    };
    // The event functions hold their own copies of ui. Letting go of this one leaves the sink's
    // lifetime to them, so it closes when the connection drops its events and not when this call
    // returns.
    ui.reset();
    auto connecting = core::connectSignaling(std::move(uri), std::move(info), std::move(privateKey),
                                             std::move(events));
    try {
      co_await std::move(connecting);
    } catch (const core::SignalingFault& fault) {
      // Not a CoreError: the call ends with a fault reply, not an error reply.
      throw std::runtime_error(fault.what());
    }
  }
  // Stands outside the block so that the events and the sink's copies in it are destroyed before
  // the success reply is made.
  co_return successReply();
}

asio::awaitable<Message> runUpdateInfoCall(std::shared_ptr<core::SignalingConnectionState> state,
                                           core::AnnouncedClientInfo info) {
  co_await state->updateInfo(std::move(info));
  co_return successReply();
}

}  // namespace zt::native
