#pragma once
// The upload worker "HttpUploadIsolate": one upload task per file, streamed from the file (or
// the bytes it was given) in one request, with progress items to the parent, cancel tasks that
// stop a running upload, and the performance lines. Two of them run; uploads of one worker
// run side by side.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "common/src/isolate/child_isolate.h"
#include "common/src/isolate/isolate_controller.h"
#include "common/src/isolate/start_isolate.h"
#include "common/src/task/upload/http_upload_task.h"
#include "platform/async/cancel_token.h"
#include "platform/state/container.h"

namespace zt::common {

inline constexpr const char* kHttpUploadIsolateName = "HttpUploadIsolate";

using HttpUploadChannel =
    IsolateChannel<IsolateTaskStreamResult<double>, IsolateTask<BaseHttpUploadTask>>;
using UploadResultSink = std::function<void(IsolateTaskStreamResult<double>)>;

// The worker's own state, on its thread.
struct HttpUploadWorkerState {
  // Task id -> the token of its running upload; an entry goes when its upload ends.
  std::map<std::int64_t, platform::CancelSource> cancelTokens{};
  std::optional<AndroidUriContentStreamResolver> resolver{};
};
inline const platform::state::Provider<std::shared_ptr<HttpUploadWorkerState>>
    httpUploadWorkerStateProvider{
        [](platform::state::Ref&) { return std::make_shared<HttpUploadWorkerState>(); }};

// The task handler: a resolver is installed, a cancel task cancels (no answer), an upload task
// runs to its final item. container is the worker's (it reads syncProvider and the upload
// service); send posts to the parent.
asio::awaitable<void> handleHttpUploadTask(platform::state::Container& container,
                                           IsolateTask<BaseHttpUploadTask> task,
                                           UploadResultSink send);

// The worker's entry.
asio::awaitable<void> setupHttpUploadIsolate(HttpUploadChannel& channel);

// Spawns one upload worker and waits for its handshake.
asio::awaitable<HttpUploadConnector> startHttpUploadIsolate(platform::EventLoop& parent,
                                                            const InitialData& initialData);

}  // namespace zt::common
