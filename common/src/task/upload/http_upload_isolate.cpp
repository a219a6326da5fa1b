/*
 * Uploads files on a worker and reports back to the parent. handleHttpUploadTask tells three kinds
 * of task apart: one stores the resolver for content URIs, one cancels by task id, one runs an
 * upload. An upload opens its source, wraps it for merging and measuring, hands it to
 * HttpUploadService and sends progress fractions, then a final item. Uploads and cancel tasks meet
 * in the cancelTokens map of the shared worker state. The resolver has to be set before an upload
 * of a content URI arrives.
 */
#include "common/src/task/upload/http_upload_isolate.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "common/src/isolate/redact.h"
#include "common/src/task/upload/http_upload_service.h"
#include "common/src/task/upload/upload_chunks.h"
#include "common/src/task/upload/upload_perf_log.h"

namespace zt::common {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kPerfLineInterval{2'000'000};
constexpr std::string_view kContentScheme = "content://";

std::chrono::microseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

std::string sourceKind(const HttpUploadTask& task) {
  if (task.bytes) return "inline-bytes";
  if (!task.path) return "unknown";
  return task.path->starts_with(kContentScheme) ? "content-uri" : "file-path";
}

IsolateTaskStreamResult<double> progressItem(std::int64_t taskId, double fraction) {
  IsolateTaskStreamResult<double> item;
  item.taskId = taskId;
  item.data = fraction;
  return item;
}

// With `last`, the final item also carries the last progress value.
IsolateTaskStreamResult<double> finalItem(std::int64_t taskId, std::optional<std::string> error,
                                          std::optional<double> last) {
  IsolateTaskStreamResult<double> item;
  item.taskId = taskId;
  item.data = last;
  item.done = true;
  item.error = std::move(error);
  return item;
}

asio::awaitable<void> upload(platform::state::Container& container,
                             std::shared_ptr<HttpUploadWorkerState> worker, std::int64_t taskId,
                             HttpUploadTask task, UploadResultSink send) {
  std::shared_ptr<ChunkStream> source;
  std::shared_ptr<ChunkStream> body;
  platform::CancelSource token;
  bool registered = false;
  // The whole body sent: that value rides on the final item, so that an upload sent in one
  // write (any small file) costs the parent one message and one wake-up, not two.
  std::optional<double> complete;
  std::exception_ptr failure;
  try {
    if (task.path) {
      if (worker->resolver && task.path->starts_with(kContentScheme)) {
        source = worker->resolver->resolve(*task.path);
      } else {
        source = openFileChunks(*task.path);
      }
    }
    const std::string kind = sourceKind(task);

    // emplace leaves an existing entry alone. With a task id already in use, registered stays
    // false, a cancel reaches the earlier upload, and the cleanup below does not touch its entry.
    registered = worker->cancelTokens.emplace(taskId, token).second;

    const auto orDash = [](const std::optional<std::string>& text) {
      return text ? std::string_view(*text) : std::string_view("-");
    };
    logPerfSendStart(PerfSendStart{taskId, task.fileId, task.size, kind, orDash(task.target.ip),
                                   orDash(task.path)});

    // Bytes count only when no path gave a source. They are moved, not copied, as this coroutine
    // owns the task.
    if (!source && task.bytes) source = memoryChunks({std::move(*task.bytes)});
    if (!source) throw std::invalid_argument("Upload has neither a path nor bytes");
    body = instrumentUploadReadStream(coalesceUploadChunks(source),
                                      UploadPerfContext{taskId, task.fileId, kind, task.size});

    const Clock::time_point start = Clock::now();
    auto lastLine = std::chrono::microseconds(0);
    HttpUploadRequest request;
    request.cancel = token.token();
    request.size = task.size;
    request.mime = task.mime;
    request.fileId = task.fileId;
    // Captures locals of this coroutine by reference. They live in its frame while the service is
    // awaited, so the callback must not be called after the upload has returned.
    request.onProgress = [&, start](double fraction) {
      const auto uploaded =
          static_cast<std::uint64_t>(std::llround(static_cast<double>(task.size) * fraction));
      const auto elapsed = since(start);
      // A line logged at 2.1 s puts the next one at 4.1 s or later. The end of the body is logged
      // whatever the time.
      if (elapsed - lastLine >= kPerfLineInterval || fraction >= 1.0) {
        logPerfSendHttpProgress(taskId, task.fileId, uploaded, task.size, elapsed);
        lastLine = elapsed;
      }
      if (fraction >= 1.0) {
        complete = fraction;
        return;
      }
      send(progressItem(taskId, fraction));
    };
    request.sessionId = task.sessionId;
    request.body = body;
    request.target = task.target;
    request.token = task.token;

    std::shared_ptr<HttpUploadService> service = container.read(httpUploadProvider);
    co_await service->upload(std::move(request));

    logPerfSendHttpFinished(taskId, task.fileId, task.size, since(start));
    send(finalItem(taskId, std::nullopt, complete));
  } catch (...) {
    failure = std::current_exception();
  }
  if (body) {
    // Once body wraps source, closing is left to body; source is closed directly only if the
    // upload failed before body existed.
    body->close();
  } else if (source) {
    source->close();
  }
  if (registered) {
    auto it = worker->cancelTokens.find(taskId);
    // A cancel has erased the entry already, and a new upload may have taken the id since.
    // Comparing the tokens keeps that newer entry in place.
    if (it != worker->cancelTokens.end() && it->second == token) worker->cancelTokens.erase(it);
  }
  if (failure) {
    // Redacted once, before the text goes to either the log or the parent.
    const std::string error = redactSecrets(describeException(failure));
    logPerfSendError(taskId, task.fileId, error);
    // If the failure came after the whole body was sent, the item carries both the error and the
    // last fraction, so a receiver must not take a full fraction for success.
    send(finalItem(taskId, error, complete));
  }
}

}  // namespace

std::shared_ptr<ChunkStream> AndroidUriContentStreamResolver::resolve(
    const std::string& uri) const {
  if (!_reader) throw std::runtime_error("Cannot read content URIs on this platform: " + uri);
  return _reader(uri);
}

asio::awaitable<void> handleHttpUploadTask(platform::state::Container& container,
                                           IsolateTask<BaseHttpUploadTask> task,
                                           UploadResultSink send) {
  std::shared_ptr<HttpUploadWorkerState> worker = container.read(httpUploadWorkerStateProvider);
  if (auto* setup = std::get_if<HttpUploadSetContentStreamResolverTask>(&task.task)) {
    AndroidUriContentStreamResolver resolver = setup->resolver;
    resolver.init(container.read(syncProvider).rootIsolateToken);
    // Stored only after init, so if that throws, the earlier resolver stays.
    worker->resolver = std::move(resolver);
    co_return;
  }
  if (auto* cancel = std::get_if<HttpUploadCancelTask>(&task.task)) {
    auto it = worker->cancelTokens.find(cancel->taskId);
    if (it == worker->cancelTokens.end()) co_return;
    // Copied out, because erase destroys the one in the map. The entry goes first, so that an
    // upload reacting to the cancel at once finds the map already settled.
    platform::CancelSource token = it->second;
    worker->cancelTokens.erase(it);
    token.cancel();
    co_return;
  }
  HttpUploadTask upload = std::get<HttpUploadTask>(std::move(task.task));
  // Qualified because the local variable upload hides the function.
  auto running =
      zt::common::upload(container, worker, task.taskId, std::move(upload), std::move(send));
  co_await std::move(running);
}

asio::awaitable<void> setupHttpUploadIsolate(HttpUploadChannel& channel) {
  TaskHandler<IsolateTask<BaseHttpUploadTask>> handler =
      [&channel](platform::state::Container& container, IsolateTask<BaseHttpUploadTask> task) {
        // Through the channel, so the worker start sees every final item.
        UploadResultSink send = [&channel](IsolateTaskStreamResult<double> item) {
          channel.send(std::move(item));
        };
        return handleHttpUploadTask(container, std::move(task), std::move(send));
      };
  co_await setupChildIsolateHelper(kHttpUploadIsolateName, std::move(handler), channel);
}

// initialData is held by reference across the wait, so the caller must keep it alive until the
// connector is returned.
asio::awaitable<HttpUploadConnector> startHttpUploadIsolate(platform::EventLoop& parent,
                                                            const InitialData& initialData) {
  IsolateEntry<IsolateTaskStreamResult<double>, IsolateTask<BaseHttpUploadTask>> entry =
      setupHttpUploadIsolate;
  co_return co_await startIsolate(parent, kHttpUploadIsolateName, std::move(entry), initialData);
}

}  // namespace zt::common
