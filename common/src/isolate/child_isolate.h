#pragma once
// The common body of every worker: logging at the parent's level, the worker's state
// container around its start snapshot, the snapshot's init and the worker's own init, then
// every message as it arrives: its snapshot applied first, its payload handed to the handler
// without waiting for earlier payloads, so tasks run side by side on the worker's loop.
//
// A handler's exception is logged ("Error in <name>: <error>") and the worker goes on. For
// task workers (payload IsolateTask, answers IsolateTaskStreamResult) a task whose handler
// throws before it sent its final item still gets one: done, with the error's text.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/src/isolate/isolate_messages.h"
#include "common/src/isolate/start_isolate.h"
#include "common/src/isolate/sync_state.h"
#include "common/util/logger.h"
#include "platform/state/container.h"

namespace zt::common {

template <typename T>
using TaskHandler = std::function<asio::awaitable<void>(platform::state::Container&, T payload)>;
using WorkerInit = std::function<asio::awaitable<void>(platform::state::Container&)>;

namespace detail {

// "Child isolate is ready: HttpScanDiscoveryIsolate (logLevel: INFO)".
std::string childReadyLine(const std::string& name, LogLevel level);
void logHandlerError(const std::string& name, const std::exception_ptr& error);
// The error's text as it travels in a final item.
std::string errorText(const std::exception_ptr& error);

// Which tasks still owe their final item.
struct OpenTasks {
  std::unordered_map<std::int64_t, int> open;
};

template <typename Out, typename In>
asio::awaitable<void> handleMessage(std::string name, platform::state::Container& container,
                                    TaskHandler<In> handler, In payload,
                                    std::shared_ptr<OpenTasks> tasks,
                                    std::function<void(Out)> send) {
  std::int64_t taskId = 0;
  if constexpr (IsIsolateTask<In>::value && IsTaskStreamResult<Out>::value) {
    taskId = payload.taskId;
    ++tasks->open[taskId];
  }
  std::exception_ptr failure;
  try {
    // Made outside the co_await: g++ 12 destroys an argument temporary there twice.
    asio::awaitable<void> work = handler(container, std::move(payload));
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  if constexpr (IsIsolateTask<In>::value && IsTaskStreamResult<Out>::value) {
    auto it = tasks->open.find(taskId);
    const bool owesFinal = it != tasks->open.end();
    if (owesFinal && --it->second == 0) tasks->open.erase(it);
    if (failure && owesFinal) {
      Out final;
      final.taskId = taskId;
      final.done = true;
      final.error = errorText(failure);
      send(std::move(final));
    }
  }
  if (failure) logHandlerError(name, failure);
}

}  // namespace detail

template <typename Out, typename In>
asio::awaitable<void> setupChildIsolateHelper(std::string name, TaskHandler<In> handler,
                                              IsolateChannel<Out, In>& channel,
                                              WorkerInit init = {}) {
  const InitialData& initial = channel.initialData;
  initLogger(initial.logLevel);
  auto tasks = std::make_shared<detail::OpenTasks>();
  if constexpr (detail::IsTaskStreamResult<Out>::value) {
    channel.send = [inner = std::move(channel.send), tasks](Out out) {
      if (out.done) tasks->open.erase(out.taskId);
      inner(std::move(out));
    };
  }

  WorkerContext& context = channel.context;
  context.container = std::make_unique<platform::state::Container>(
      context.loop, std::vector<platform::state::Override>{syncProvider.overrideWith(
                        [syncState = initial.syncState](platform::state::Ref&) {
                          return std::make_unique<SyncService>(syncState);
                        })});
  platform::state::Container& container = *context.container;

  if (initial.syncState.init) initial.syncState.init();
  if (init) co_await init(container);
  Logger("Zentrove.Isolate.Child").info(detail::childReadyLine(name, initial.logLevel));

  auto executor = co_await asio::this_coro::executor;
  while (std::optional<SendToIsolateData<In>> message = co_await channel.messages.next()) {
    if (message->syncState) {
      container.dispatch(syncProvider, UpdateSyncStateAction(std::move(*message->syncState)));
    }
    if (message->data) {
      asio::co_spawn(executor,
                     detail::handleMessage<Out, In>(name, container, handler,
                                                    std::move(*message->data), tasks, channel.send),
                     asio::detached);
      // Let the task run up to its first wait before the next message (and its snapshot).
      co_await asio::post(executor, asio::use_awaitable);
    }
  }
}

}  // namespace zt::common
