#pragma once
// Sending a task to a worker and reading its answer. Task ids come from one counter per
// container (IdProvider: 0, 1, 2, ... in the order they are drawn, shared by every worker);
// -1 is kept for the set-up task of each upload worker.
//
//   AsyncStream<double> progress =
//       sendTaskAndListenStream<double>(ref, uploadConnector, BaseHttpUploadTask(task), id);
//   while (auto fraction = co_await progress.next()) { ... }  // throws IsolateTaskError
//
// The result filter listens before the task is posted, so no item can be missed. Parent's
// loop only.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/src/isolate/isolate_connector.h"
#include "common/src/isolate/isolate_messages.h"
#include "platform/async/async_stream.h"
#include "platform/state/container.h"
#include "platform/state/provider.h"

namespace zt::common {

class IdProvider {
 public:
  // The counter, then adds one.
  std::int64_t getNextId() { return _next++; }

 private:
  std::int64_t _next = 0;
};

inline const platform::state::Provider<IdProvider> idProvider{
    [](platform::state::Ref&) { return IdProvider(); }};

inline constexpr std::int64_t kSetupTaskId = -1;

// The data of the worker's items for taskId: data items are values, a final item ends the
// stream, a final item with an error fails it with IsolateTaskError(text). Items of other
// tasks and items with neither data nor done are ignored.
template <typename R, typename Out, typename In>
platform::AsyncStream<R> convertResponseToStream(const IsolateConnector<Out, In>& connector,
                                                 std::int64_t taskId) {
  static_assert(std::is_same_v<Out, IsolateTaskStreamResult<R>>,
                "the worker answers with IsolateTaskStreamResult<R>");
  platform::AsyncStream<R> results;
  auto sink = results.sink();
  auto listening = std::make_shared<platform::state::Subscription>();
  *listening = connector.stream().listen([sink, listening, taskId](const Out& item) {
    if (item.taskId != taskId) return;
    if (item.data && !item.done) {
      if (!sink.add(*item.data)) listening->reset();  // nobody reads any more
      return;
    }
    if (!item.done) return;
    if (item.data) sink.add(*item.data);
    if (item.error) {
      sink.fail(IsolateTaskError(*item.error));
    } else {
      sink.close();
    }
    listening->reset();
  });
  return results;
}

// Sends task under taskId (or the next id of the counter) and returns its results.
template <typename R, typename Out, typename T>
platform::AsyncStream<R> sendTaskAndListenStream(
    platform::state::Ref& ref, const IsolateConnector<Out, IsolateTask<T>>& connector, T task,
    std::optional<std::int64_t> taskId = {}) {
  const std::int64_t id = taskId ? *taskId : ref.read(idProvider).getNextId();
  platform::AsyncStream<R> results = convertResponseToStream<R>(connector, id);
  SendToIsolateData<IsolateTask<T>> message;
  message.data = IsolateTask<T>{id, std::move(task)};
  connector.sendToIsolate(std::move(message));
  return results;
}

}  // namespace zt::common
