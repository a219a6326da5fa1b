#pragma once
// One thread's event loop: an io_context run either by a thread of its own (start/stop/join)
// or by the caller (run, runUntilComplete; used by tests). The core loop is one of these and
// every worker gets its own. Posting and spawning are safe from any thread and become no-ops
// once the loop has shut down. An exception that escapes a handler does not end the loop: it
// goes to the error handler (standard error by default) and the loop goes on.
//
//   EventLoop core("zt-core");
//   core.start();
//   std::future<int> answer = core.spawn([]() -> asio::awaitable<int> { co_return 42; });

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <concepts>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/async/loop_anchor.h"

namespace zt::platform {

namespace asio = boost::asio;

template <typename T>
struct AwaitableTraits : std::false_type {};
template <typename T, typename Executor>
struct AwaitableTraits<asio::awaitable<T, Executor>> : std::true_type {
  using value_type = T;
};
template <typename T>
concept AnAwaitable = AwaitableTraits<std::remove_cvref_t<T>>::value;
// A function that makes the coroutine to run.
template <typename F>
concept AwaitableFactory = std::invocable<F&> && AnAwaitable<std::invoke_result_t<F&>>;

class EventLoop {
 public:
  using Executor = asio::io_context::executor_type;

  explicit EventLoop(std::string name = "zt-loop");
  // Shuts down: stops and joins the thread, then destroys pending handlers and coroutines.
  ~EventLoop();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  const std::string& name() const { return _name; }
  Executor executor() noexcept { return _context.get_executor(); }
  asio::io_context& context() noexcept { return _context; }
  const std::shared_ptr<LoopAnchor>& anchor() const { return _anchor; }

  // Receives exceptions that escape handlers. Set it before the loop runs.
  void setErrorHandler(std::function<void(std::exception_ptr)> handler) {
    _errorHandler = std::move(handler);
  }

  // True on a thread that is running this loop right now.
  bool isCurrent() const { return _context.get_executor().running_in_this_thread(); }
  // True while some thread runs the loop (its own thread, run() or runUntilComplete()).
  bool isRunning() const { return _runners.load() > 0; }
  bool isShutDown() const { return !_anchor->alive(); }

  // Runs the loop on a thread of its own until stop(). Throws when it already runs.
  void start();
  // Makes the running loop return as soon as the current handler is done. Any thread.
  void stop();
  // Waits for the thread of start() to end. Not from the loop's own thread.
  void join();
  // stop() and join(), then destroys every pending handler and suspended coroutine. Later
  // posts are dropped. Destroy the objects those coroutines use (the state container, the
  // services) after this, and the loop itself last.
  void shutdown();

  // Queues fn on the loop. Any thread; false (fn dropped) once the loop has shut down.
  template <typename F>
  bool post(F&& fn) {
    return _anchor->post(executor(), std::forward<F>(fn));
  }

  // Runs a coroutine on the loop and hands its result (or exception) to a future. Any thread.
  // A loop that shuts down first breaks the promise (std::future_error).
  template <typename T>
  std::future<T> spawn(asio::awaitable<T> work) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    launch([this, promise, work = std::move(work)]() mutable {
      asio::co_spawn(_context, std::move(work), Completion<T>{promise});
    });
    return future;
  }

  // The same for a function that makes the coroutine; it is called on the loop.
  template <AwaitableFactory F>
  auto spawn(F makeWork) {
    using T = typename AwaitableTraits<std::invoke_result_t<F&>>::value_type;
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    launch([this, promise, makeWork = std::move(makeWork)]() mutable {
      asio::co_spawn(_context, makeWork(), Completion<T>{promise});
    });
    return future;
  }

  // Runs the loop on the calling thread until stop().
  void run();
  // Runs the loop on the calling thread until work completes; returns its result or rethrows
  // its exception. Throws std::logic_error when the loop runs elsewhere or stops first.
  template <typename T>
  T runUntilComplete(asio::awaitable<T> work);
  // Runs the handlers that are ready, on the calling thread; returns how many ran.
  std::size_t poll();

 private:
  template <typename T>
  struct Completion {
    std::shared_ptr<std::promise<T>> promise;
    void operator()(std::exception_ptr error, T value) {
      if (error)
        promise->set_exception(error);
      else
        promise->set_value(std::move(value));
    }
  };

  // Runs fn inline on the loop's own thread, queues it otherwise.
  template <typename F>
  void launch(F&& fn) {
    if (isCurrent())
      fn();
    else
      post(std::forward<F>(fn));
  }

  class RunnerScope;

  // Runs one of the context's run functions until it returns normally.
  template <typename Run>
  std::size_t guarded(Run run);
  void report(std::exception_ptr error) const;

  struct LoopContext : asio::io_context {
    using asio::io_context::shutdown;
  };

  std::string _name;
  mutable LoopContext _context;  // get_executor() is not const
  std::shared_ptr<LoopAnchor> _anchor;
  std::mutex _control;
  std::optional<asio::executor_work_guard<Executor>> _work;
  std::thread _thread;
  std::atomic<int> _runners{0};
  std::function<void(std::exception_ptr)> _errorHandler;
};

template <typename Run>
std::size_t EventLoop::guarded(Run run) {
  while (true) {
    try {
      return run();
    } catch (...) {
      report(std::current_exception());
    }
  }
}

template <>
struct EventLoop::Completion<void> {
  std::shared_ptr<std::promise<void>> promise;
  void operator()(std::exception_ptr error) {
    if (error)
      promise->set_exception(error);
    else
      promise->set_value();
  }
};

class EventLoop::RunnerScope {
 public:
  explicit RunnerScope(std::atomic<int>& runners) : _runners(runners) { ++_runners; }
  ~RunnerScope() { --_runners; }
  RunnerScope(const RunnerScope&) = delete;
  RunnerScope& operator=(const RunnerScope&) = delete;

 private:
  std::atomic<int>& _runners;
};

template <typename T>
T EventLoop::runUntilComplete(asio::awaitable<T> work) {
  if (isRunning()) throw std::logic_error("EventLoop::runUntilComplete: the loop already runs");
  if (isShutDown()) throw std::logic_error("EventLoop::runUntilComplete: the loop has shut down");
  // Shared with the completion handler: it may outlive this call when the loop stops first.
  struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  };
  auto outcome = std::make_shared<Outcome>();
  _context.restart();
  auto guard = asio::make_work_guard(_context);
  RunnerScope scope(_runners);
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(_context, std::move(work), [outcome](std::exception_ptr e) {
      outcome->error = e;
      outcome->done = true;
    });
  } else {
    asio::co_spawn(_context, std::move(work), [outcome](std::exception_ptr e, T value) {
      outcome->error = e;
      if (!e) outcome->value.emplace(std::move(value));
      outcome->done = true;
    });
  }
  while (!outcome->done) {
    if (guarded([this] { return _context.run_one(); }) == 0) break;
  }
  if (!outcome->done) throw std::logic_error("EventLoop::runUntilComplete: the loop stopped first");
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace zt::platform
