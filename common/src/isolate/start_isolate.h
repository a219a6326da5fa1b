#pragma once
// Starting a worker. startIsolate spawns the worker's thread, waits for the handshake (the
// worker first sends its inbound port, the parent answers with SendToIsolateReceived) and
// returns the connector. The worker's entry then runs on the worker's loop with an
// IsolateChannel: the parent's messages in order, a send function to the parent, the start
// data and the worker's context. An entry normally hands the channel to
// setupChildIsolateHelper (child_isolate.h).
//
// Running a task on a worker of your own, the whole of it:
//
//   using ScanConnector = IsolateConnector<IsolateTaskStreamResult<Device>,
//                                          IsolateTask<HttpScanTask>>;
//   asio::awaitable<void> scanEntry(IsolateChannel<...>& channel) {
//     co_await setupChildIsolateHelper("HttpScanDiscoveryIsolate", handler, channel);
//   }
//   ScanConnector c = co_await startIsolate<...>(parentLoop, "HttpScanDiscoveryIsolate",
//                                                scanEntry, initial);
//   AsyncStream<Device> devices = sendTaskAndListenStream<Device>(ref, c, task);  //
//   task_exchange.h

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/src/isolate/isolate.h"
#include "common/src/isolate/isolate_connector.h"
#include "common/src/isolate/isolate_messages.h"
#include "platform/async/async_stream.h"
#include "platform/async/event_loop.h"
#include "platform/async/port.h"

namespace zt::common {

namespace asio = boost::asio;

template <typename Out, typename In>
struct IsolateChannel {
  WorkerContext& context;
  // The parent's messages after the handshake, in the order sent; never ends on its own.
  platform::AsyncStream<SendToIsolateData<In>> messages;
  // Posts one item to the parent. Call it through the channel (capture the channel by
  // reference): the worker start wraps it to keep track of finished tasks.
  std::function<void(Out)> send;
  InitialData initialData;
};

// A worker's entry: runs on the worker's loop for the worker's whole life.
template <typename Out, typename In>
using IsolateEntry = std::function<asio::awaitable<void>(IsolateChannel<Out, In>&)>;

namespace detail {

template <typename Out, typename In>
asio::awaitable<void> isolateRunner(WorkerContext& context,
                                    platform::Port<ParentInbound<Out, In>> parent,
                                    IsolateEntry<Out, In> entry, InitialData initialData) {
  platform::AsyncStream<SendToIsolateData<In>> messages;
  platform::AsyncStream<bool> received;
  auto messageSink = messages.sink();
  auto receivedSink = received.sink();
  platform::ReceivePort<WorkerInbound<In>> inbox(
      context.loop, [messageSink, receivedSink](WorkerInbound<In> message) {
        if (std::holds_alternative<SendToIsolateReceived>(message)) {
          receivedSink.add(true);
        } else {
          messageSink.add(std::get<SendToIsolateData<In>>(std::move(message)));
        }
      });
  parent.send(ParentInbound<Out, In>(inbox.port()));
  co_await received.next();

  IsolateChannel<Out, In> channel{
      context, std::move(messages),
      [parent](Out out) { parent.send(ParentInbound<Out, In>(std::move(out))); },
      std::move(initialData)};
  co_await entry(channel);
}

}  // namespace detail

// Spawns the worker named name and completes on the parent's loop once the handshake is done.
template <typename Out, typename In>
asio::awaitable<IsolateConnector<Out, In>> startIsolate(platform::EventLoop& parent,
                                                        std::string name,
                                                        IsolateEntry<Out, In> entry,
                                                        InitialData initialData) {
  auto channel = std::make_shared<detail::ConnectorChannel<Out, In>>();
  platform::AsyncStream<platform::Port<WorkerInbound<In>>> handshake;
  auto handshakeSink = handshake.sink();
  std::weak_ptr<detail::ConnectorChannel<Out, In>> weakChannel = channel;
  channel->receivePort = std::make_unique<platform::ReceivePort<ParentInbound<Out, In>>>(
      parent, [weakChannel, handshakeSink](ParentInbound<Out, In> message) {
        if (auto* port = std::get_if<platform::Port<WorkerInbound<In>>>(&message)) {
          handshakeSink.add(*port);
          return;
        }
        if (auto c = weakChannel.lock()) c->stream.deliver(std::get<Out>(message));
      });

  auto isolate = std::make_shared<Isolate>(std::move(name));
  platform::Port<ParentInbound<Out, In>> toParent = channel->receivePort->port();
  WorkerContext* context = &isolate->context();
  isolate->loop().spawn(detail::isolateRunner<Out, In>(*context, std::move(toParent),
                                                       std::move(entry), std::move(initialData)));

  std::optional<platform::Port<WorkerInbound<In>>> workerPort = co_await handshake.next();
  channel->sendPort = std::move(*workerPort);
  channel->sendPort.send(WorkerInbound<In>(SendToIsolateReceived{}));

  auto core = std::make_shared<detail::ConnectorCore>();
  core->isolate = std::move(isolate);
  core->sendSyncState = [port = channel->sendPort](const SyncState& syncState) {
    SendToIsolateData<In> message;
    message.syncState = syncState;
    port.send(WorkerInbound<In>(std::move(message)));
  };
  co_return IsolateConnector<Out, In>(std::move(core), std::move(channel));
}

}  // namespace zt::common
