#include "core/src/async/core_runtime.h"

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/src/util/debug_log.h"

namespace zt::core {
namespace {

constexpr std::string_view kLogTarget = "zentrove_core::runtime";

unsigned logicalProcessors() {
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

asio::awaitable<void> logEscapes(asio::awaitable<void> task, std::string what) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    if (CoreRuntime::ended()) co_return;  // the shutdown's cancellation, not a fault

    logEvent(DebugLogLevel::Warn, kLogTarget, what + " ended with an error: " + e.what());
  } catch (...) {
    logEvent(DebugLogLevel::Warn, kLogTarget, what + " ended with an unknown error");
  }
}

// One task that shutdown cancels: the signal is emitted on the task's own strand.
struct TrackedTask {
  asio::any_io_executor strand;
  asio::cancellation_signal signal;
};

std::mutex gLifeMutex;
std::atomic<CoreRuntime*> gRuntime{nullptr};
std::atomic<bool> gEnded{false};

}  // namespace

struct CoreRuntime::Executors {
  explicit Executors(bool started)
      : context(std::make_unique<asio::io_context>(static_cast<int>(logicalProcessors()))),
        current(context.get()) {
    if (!started) {
      ended = true;
      poolJoined = true;
      return;
    }
    keepRunning.emplace(context->get_executor());
    pool = std::make_unique<asio::thread_pool>(logicalProcessors());
    running = logicalProcessors();
    for (unsigned i = 0; i < logicalProcessors(); ++i) {
      workers.emplace_back([this] {
        context->run();
        std::lock_guard lock(mutex);
        --running;
        changed.notify_all();
      });
    }
  }

  asio::io_context& runtime() const { return *current.load(); }

  // The runtime; after a clean end an idle one that never runs stands in for it, so that late
  // posts go nowhere while the old one's services (the resolver's thread) have ended.
  std::unique_ptr<asio::io_context> context;
  std::atomic<asio::io_context*> current;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  std::unique_ptr<asio::thread_pool> pool;
  std::vector<std::thread> workers;

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint64_t, std::shared_ptr<TrackedTask>> tasks;
  std::uint64_t nextTask = 0;
  unsigned running = 0;  // workers still inside run()
  std::size_t jobs = 0;  // pool jobs queued or running
  bool ended = false;    // no task is started any more
  bool poolJoined = false;
};

CoreRuntime::CoreRuntime(bool started) : _executors(new Executors(started)) {}

CoreRuntime& CoreRuntime::instance() {
  if (CoreRuntime* runtime = gRuntime.load(std::memory_order_acquire)) return *runtime;
  // Concurrent first calls wait for the one initialisation. The object is never destroyed: a
  // late destructor (a pipeline's stop) may still ask for it after the threads were joined.
  std::lock_guard lock(gLifeMutex);
  if (CoreRuntime* runtime = gRuntime.load(std::memory_order_relaxed)) return *runtime;
  auto* runtime = new CoreRuntime(!gEnded.load());
  gRuntime.store(runtime, std::memory_order_release);
  return *runtime;
}

bool CoreRuntime::ended() {
  return gEnded.load();
}

bool CoreRuntime::shutdown(std::chrono::milliseconds limit) {
  CoreRuntime* runtime = nullptr;
  {
    std::lock_guard lock(gLifeMutex);
    if (gEnded.exchange(true)) return true;
    runtime = gRuntime.load();
  }
  return runtime ? runtime->stop(limit) : true;
}

bool CoreRuntime::stop(std::chrono::milliseconds limit) {
  Executors& e = *_executors;
  std::vector<std::shared_ptr<TrackedTask>> tasks;
  {
    std::lock_guard lock(e.mutex);
    e.ended = true;
    for (const auto& [id, task] : e.tasks) tasks.push_back(task);
  }
  for (const auto& task : tasks) {
    asio::post(task->strand, [task] { task->signal.emit(asio::cancellation_type::terminal); });
  }
  tasks.clear();

  bool clean = true;
  auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lock(e.mutex);
    clean = e.changed.wait_until(lock, deadline, [&e] { return e.tasks.empty(); });
  }
  // With the guard gone the workers leave run() once the unwound tasks' last handlers ran.
  e.keepRunning.reset();
  {
    std::unique_lock lock(e.mutex);
    if (!e.changed.wait_until(lock, deadline, [&e] { return e.running == 0; })) clean = false;
  }
  if (!clean) e.context->stop();
  for (std::thread& worker : e.workers) worker.join();

  // The unwinding queued the stops of its pipelines: they get a bound of their own.
  deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lock(e.mutex);
    if (!e.changed.wait_until(lock, deadline, [&e] { return e.jobs == 0; })) clean = false;
    e.poolJoined = true;
  }
  e.pool->stop();
  e.pool->join();
  if (clean) {
    // Nothing is left on it and every thread that could post to it has ended.
    auto idle = std::make_unique<asio::io_context>(1);
    e.current.store(idle.get());
    std::swap(e.context, idle);
    idle.reset();
  }
  if (!clean) logEvent(DebugLogLevel::Warn, kLogTarget, "tasks were still running at shutdown");
  return clean;
}

asio::any_io_executor CoreRuntime::executor() const {
  return _executors->runtime().get_executor();
}

asio::any_io_executor CoreRuntime::newStrand() const {
  return asio::make_strand(_executors->runtime().get_executor());
}

asio::any_io_executor CoreRuntime::blockingExecutor() const {
  Executors& e = *_executors;
  // After the pool's end a blocking step runs on the (stopped) runtime and never resumes.
  return e.pool ? e.pool->get_executor() : asio::any_io_executor(e.runtime().get_executor());
}

void CoreRuntime::queueJob(std::function<void()> job) const {
  Executors& e = *_executors;
  {
    std::lock_guard lock(e.mutex);
    if (!e.poolJoined) {
      ++e.jobs;
      asio::post(*e.pool, [&e, job = std::move(job)] {
        struct Done {
          Executors& e;
          ~Done() {
            std::lock_guard lock(e.mutex);
            --e.jobs;
            e.changed.notify_all();
          }
        } done{e};
        job();
      });
      return;
    }
  }
  job();
}

bool CoreRuntime::spawn(asio::any_io_executor strand, asio::awaitable<void> task) {
  Executors& e = *_executors;
  auto tracked = std::make_shared<TrackedTask>();
  tracked->strand = strand;
  std::lock_guard lock(e.mutex);
  if (e.ended) return false;
  const std::uint64_t id = e.nextTask++;
  e.tasks.emplace(id, tracked);
  auto finished = [&e, id, tracked](std::exception_ptr) {
    std::lock_guard lock(e.mutex);
    e.tasks.erase(id);
    e.changed.notify_all();
  };
  asio::co_spawn(strand, std::move(task),
                 asio::bind_cancellation_slot(tracked->signal.slot(), std::move(finished)));
  return true;
}

void spawnDetached(asio::awaitable<void> task, std::string what) {
  CoreRuntime& runtime = CoreRuntime::instance();
  runtime.spawn(runtime.newStrand(), logEscapes(std::move(task), std::move(what)));
}

}  // namespace zt::core
