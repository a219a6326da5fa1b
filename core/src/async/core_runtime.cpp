#include "core/src/async/core_runtime.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <thread>

#include "core/src/util/debug_log.h"

namespace zt::core {
namespace {

unsigned logicalProcessors() {
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

asio::awaitable<void> logEscapes(asio::awaitable<void> task, std::string what) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    logEvent(DebugLogLevel::Warn, "zentrove_core::runtime",
             what + " ended with an error: " + e.what());
  } catch (...) {
    logEvent(DebugLogLevel::Warn, "zentrove_core::runtime", what + " ended with an unknown error");
  }
}

}  // namespace

struct CoreRuntime::Executors {
  asio::io_context runtime{static_cast<int>(logicalProcessors())};
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning{runtime.get_executor()};
  asio::thread_pool pool{logicalProcessors()};

  Executors() {
    for (unsigned i = 0; i < logicalProcessors(); ++i) {
      std::thread worker([this] { runtime.run(); });
      worker.detach();
    }
  }
};

CoreRuntime::CoreRuntime() : _executors(new Executors) {}

CoreRuntime& CoreRuntime::instance() {
  // Concurrent first calls wait for the one initialisation; never destroyed, so detached
  // workers never see a dead runtime at exit.
  static auto* runtime = new CoreRuntime;
  return *runtime;
}

asio::any_io_executor CoreRuntime::executor() const {
  return _executors->runtime.get_executor();
}

asio::any_io_executor CoreRuntime::newStrand() const {
  return asio::make_strand(_executors->runtime.get_executor());
}

asio::any_io_executor CoreRuntime::blockingExecutor() const {
  return _executors->pool.get_executor();
}

void CoreRuntime::queueJob(std::function<void()> job) const {
  asio::post(_executors->pool, std::move(job));
}

void spawnDetached(asio::awaitable<void> task, std::string what) {
  auto logged = logEscapes(std::move(task), std::move(what));
  asio::co_spawn(CoreRuntime::instance().newStrand(), std::move(logged), asio::detached);
}

}  // namespace zt::core
