/*
 * Runs every upload as a coroutine on one of a fixed set of event loops, each with its own HTTP
 * client. upload() files a cancel handle under a new task id, posts the coroutine to the chosen
 * worker's loop and returns at once with a progress stream, whose closing or failing is the
 * upload's outcome. Beside each request a second coroutine on the same loop cancels it when no
 * bytes have moved for the stall limit. The cancel handles, guarded by each worker's mutex, are
 * what calling threads and loops share.
 */
#include "app/provider/network/send/local_upload_workers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <stdexcept>

#include "app/provider/network/send/human_error_message.h"
#include "common/model/api_route.h"
#include "platform/async/sleep.h"
#include "platform/http/http_error.h"

namespace zt::app {

namespace http = platform::http;
namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;

// Shared by one upload and its stall watch.
struct UploadWatch {
  std::mutex mutex;
  // Starts when the watch is made, so time spent before the first progress report counts towards
  // the stall limit as well.
  Clock::time_point lastProgress = Clock::now();
  bool done = false;
  bool stalled = false;
};

std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace

struct LocalUploadWorkers::Worker {
  explicit Worker(std::size_t index) : loop("zt-upload-" + std::to_string(index)) {}

  platform::EventLoop loop;
  std::optional<http::HttpClient> client;  // made and used on the loop's thread only
  mutable std::mutex mutex;
  std::map<int, http::CancelHandle> cancelTokens;

  // Erasing an id that cancel() has already removed does nothing, so both may run for one task in
  // either order.
  void forget(int taskId) {
    std::lock_guard lock(mutex);
    cancelTokens.erase(taskId);
  }

  // Holds the watch through a shared pointer and touches nothing of the worker, as it can outlive
  // the upload by up to one step before it sees done.
  static asio::awaitable<void> watchStall(std::shared_ptr<UploadWatch> watch,
                                          http::CancelHandle cancel,
                                          std::chrono::milliseconds limit) {
    // A limit of 60,000 ms is checked every 7,500 ms, so a stall is noticed some 60 to 67.5
    // seconds after the last progress. The 5 ms floor keeps a tiny limit from turning this into a
    // busy loop.
    const auto step = std::max<std::chrono::milliseconds>(limit / 8, std::chrono::milliseconds(5));
    while (true) {
      co_await platform::sleepFor(step);
      // Taken after the wait and released at the end of each round: the mutex must not stay locked
      // while the coroutine is suspended.
      std::lock_guard lock(watch->mutex);
      if (watch->done) co_return;
      if (Clock::now() - watch->lastProgress >= limit) {
        // Set before the cancel, so that run() can tell a stall from a cancel asked for by the
        // user.
        watch->stalled = true;
        cancel.cancel();
        co_return;
      }
    }
  }

  // The outcome leaves through the sink alone: closed on success, failed on any exception. The
  // arguments come by value because the coroutine goes on after upload() has returned.
  asio::awaitable<void> run(int taskId, IsolateHttpUploadAction action,
                            platform::StreamSink<double> sink, http::CancelHandle cancel,
                            std::chrono::milliseconds stallLimit) {
    auto watch = std::make_shared<UploadWatch>();
    try {
      common::QueryParameters query;
      if (action.sessionId) query.emplace_back("sessionId", *action.sessionId);
      query.emplace_back("fileId", action.fileId);
      query.emplace_back("token", action.token);

      http::RequestOptions options;
      options.method = "POST";
      options.url = common::target(common::ApiRoute::upload, action.target, query);
      options.headers.set("Content-Type", action.mime);
      // A path wins over bytes when both are set.
      if (action.path) {
        options.body = http::FileBody{
            .path = *action.path, .offset = 0, .length = static_cast<std::uint64_t>(action.size)};
      } else if (action.bytes) {
        options.body = platform::textOf(*action.bytes);
      } else {
        throw std::runtime_error("Nothing to upload: the file has neither a path nor bytes");
      }
      if (action.target.https && !action.target.fingerprint.empty()) {
        options.expectedFingerprint = action.target.fingerprint;
      }
      options.onProgress = [sink, watch](std::uint64_t sent, std::uint64_t total) {
        {
          std::lock_guard lock(watch->mutex);
          watch->lastProgress = Clock::now();
        }
        // An empty body has a total of 0 and is reported as complete instead of being divided by
        // zero; 512 of 2,048 bytes give 0.25.
        sink.add(total == 0 ? 1.0 : static_cast<double>(sent) / static_cast<double>(total));
      };
      options.cancel = cancel;

      asio::co_spawn(loop.executor(), watchStall(watch, cancel, stallLimit), asio::detached);
      http::Response response = co_await client->request(std::move(options));
      response.ensureSuccess();
      {
        std::lock_guard lock(watch->mutex);
        watch->done = true;
      }
      forget(taskId);
      sink.close();
    } catch (...) {
      bool stalled = false;
      {
        std::lock_guard lock(watch->mutex);
        watch->done = true;
        // Read under the same lock that sets done, so the watch cannot turn stalled on afterwards.
        stalled = watch->stalled;
      }
      forget(taskId);
      const std::string text = stalled ? "Upload made no progress for " +
                                             std::to_string(stallLimit.count() / 1000) + " seconds"
                                       : errorText(std::current_exception());
      // The upload's URL carries the token as a query key and an error may name that URL, hence
      // the redaction.
      sink.fail(std::runtime_error(redactSecrets(text)));
    }
  }
};

// Blocks until each worker's client exists. The client belongs to its loop's thread and is made
// there; a failure travels through the promise and is rethrown here by ready.get().
LocalUploadWorkers::LocalUploadWorkers(Options options) : _options(std::move(options)) {
  if (_options.count == 0) throw std::invalid_argument("at least one upload worker");
  for (std::size_t i = 0; i < _options.count; ++i) {
    auto worker = std::make_unique<Worker>(i);
    worker->loop.start();
    Worker* raw = worker.get();
    const http::ClientOptions clientOptions = _options.client;
    std::promise<void> made;
    auto ready = made.get_future();
    raw->loop.post([raw, clientOptions, &made] {
      try {
        raw->client.emplace(raw->loop.executor(), clientOptions);
        made.set_value();
      } catch (...) {
        made.set_exception(std::current_exception());
      }
    });
    // Moving the pointer leaves the Worker itself in place, so raw stays valid for the posted
    // task.
    _workers.push_back(std::move(worker));
    ready.get();
  }
}

// For each worker the requests are cancelled first, then the loop is shut down, and only then is
// the client dropped, as the loop's coroutines use it.
LocalUploadWorkers::~LocalUploadWorkers() {
  for (auto& worker : _workers) {
    {
      std::lock_guard lock(worker->mutex);
      for (auto& [id, handle] : worker->cancelTokens) handle.cancel();
    }
    worker->loop.shutdown();
    worker->client.reset();
  }
}

// A bad index throws here; whatever goes wrong later reaches the caller through the progress
// stream.
IsolateHttpUploadActionResult LocalUploadWorkers::upload(const IsolateHttpUploadAction& action) {
  if (action.isolateIndex < 0 || static_cast<std::size_t>(action.isolateIndex) >= _workers.size()) {
    throw std::out_of_range("no upload worker " + std::to_string(action.isolateIndex));
  }
  Worker& worker = *_workers[static_cast<std::size_t>(action.isolateIndex)];
  // One counter serves all workers, so a task id is not repeated between them.
  const int taskId = _nextTaskId++;
  auto stream = std::make_shared<platform::AsyncStream<double>>();
  platform::StreamSink<double> sink = stream->sink();
  http::CancelHandle cancel;
  {
    // Registered before the upload can start, so a cancel never slips in between.
    std::lock_guard lock(worker.mutex);
    worker.cancelTokens.emplace(taskId, cancel);
  }
  const std::chrono::milliseconds stallLimit = _options.stallTimeout;
  worker.loop.post([&worker, taskId, action, sink, cancel, stallLimit] {
    asio::co_spawn(worker.loop.executor(), worker.run(taskId, action, sink, cancel, stallLimit),
                   asio::detached);
  });
  return IsolateHttpUploadActionResult{.taskId = taskId, .progress = std::move(stream)};
}

// An unknown worker or task is ignored, since the upload may have ended just before. A cancelled
// upload still ends through the catch in run(), whose forget() then finds nothing to erase.
void LocalUploadWorkers::cancel(const IsolateHttpUploadCancelAction& action) {
  if (action.isolateIndex < 0 || static_cast<std::size_t>(action.isolateIndex) >= _workers.size()) {
    return;
  }
  Worker& worker = *_workers[static_cast<std::size_t>(action.isolateIndex)];
  std::lock_guard lock(worker.mutex);
  auto it = worker.cancelTokens.find(action.taskId);
  if (it == worker.cancelTokens.end()) return;
  it->second.cancel();
  worker.cancelTokens.erase(it);
}

// The workers are locked one after another, so the sum is no snapshot of a single moment while
// uploads are running.
std::size_t LocalUploadWorkers::pendingCancelTokens() const {
  std::size_t count = 0;
  for (const auto& worker : _workers) {
    std::lock_guard lock(worker->mutex);
    count += worker->cancelTokens.size();
  }
  return count;
}

}  // namespace zt::app
