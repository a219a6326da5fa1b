#pragma once
// The parent's handle of one running worker: the stream of what the worker sends, sending to
// it, and the worker itself (to kill it). Copies share one worker; two connectors are equal
// when they are the same worker. Use it on the parent's loop.
//
// The payload types may be incomplete where a connector is only held or compared (the
// controller's state); sending a task needs them complete.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "common/src/isolate/broadcast_stream.h"
#include "common/src/isolate/isolate.h"
#include "common/src/isolate/isolate_messages.h"
#include "platform/async/port.h"

namespace zt::common {

// The parent's answer in the handshake; a worker takes messages only after it.
struct SendToIsolateReceived {};

template <typename In>
using WorkerInbound = std::variant<SendToIsolateReceived, SendToIsolateData<In>>;

template <typename Out, typename In>
using ParentInbound = std::variant<platform::Port<WorkerInbound<In>>, Out>;

namespace detail {

// The part of a connector that needs no payload type.
struct ConnectorCore {
  std::shared_ptr<Isolate> isolate;
  std::function<void(const SyncState&)> sendSyncState;
};

template <typename Out, typename In>
struct ConnectorChannel {
  BroadcastStream<Out> stream;
  platform::Port<WorkerInbound<In>> sendPort;
  std::unique_ptr<platform::ReceivePort<ParentInbound<Out, In>>> receivePort;
};

}  // namespace detail

template <typename Out, typename In>
class IsolateConnector {
 public:
  using Sent = Out;
  using Received = In;

  IsolateConnector() = default;
  IsolateConnector(std::shared_ptr<detail::ConnectorCore> core,
                   std::shared_ptr<detail::ConnectorChannel<Out, In>> channel)
      : _core(std::move(core)), _channel(std::move(channel)) {}

  explicit operator bool() const { return static_cast<bool>(_core); }

  // Everything the worker sends, each item once to every listener present.
  BroadcastStream<Out>& stream() const { return _channel->stream; }

  // Posts one message to the worker; returns at once, no answer.
  void sendToIsolate(SendToIsolateData<In> message) const {
    _channel->sendPort.send(WorkerInbound<In>(std::move(message)));
  }

  // Sends a snapshot alone; works with incomplete payload types.
  void sendSyncState(const SyncState& syncState) const { _core->sendSyncState(syncState); }

  const std::shared_ptr<Isolate>& isolate() const { return _core->isolate; }

  bool operator==(const IsolateConnector& other) const { return _core == other._core; }

  // "IsolateConnector(HttpUploadIsolate)".
  std::string toString() const {
    return "IsolateConnector(" + (_core ? _core->isolate->name() : std::string("null")) + ")";
  }

 private:
  std::shared_ptr<detail::ConnectorCore> _core;
  std::shared_ptr<detail::ConnectorChannel<Out, In>> _channel;
};

}  // namespace zt::common
