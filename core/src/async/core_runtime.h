#pragma once
// The native core's executors: a multi-threaded runtime for its tasks (network I/O and timers,
// one thread per logical processor) and a pool of as many threads for blocking work (key
// generation, certificate checks, a blocking lock). Made by the first use; shutdown() cancels
// every task, waits a bounded time for them to unwind and joins every thread. An ended runtime
// stays ended: the call frame refuses new calls, and a late blocking job runs on its caller.
//
//   spawnDetached(signalingSendTask(std::move(socket), std::move(outgoing)), "signaling send");
//   const KeyPair pair = co_await runBlocking([] { return generateKeyPair(); });

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <type_traits>

namespace zt::core {

namespace asio = boost::asio;

class CoreRuntime {
 public:
  static CoreRuntime& instance();
  // Ends the runtime (made or not): cancels the tasks started with spawn(), gives them `limit`
  // to unwind, then stops what is left and joins the runtime's and the pool's threads. Later
  // calls do nothing. False when tasks were still running at the limit.
  static bool shutdown(std::chrono::milliseconds limit);
  // True from the start of shutdown() on.
  static bool ended();

  asio::any_io_executor executor() const;
  // A strand of the runtime: one task's serial context, so that its completions and the
  // cancellations of its awaits (timer races, cancel scopes) never run at the same time.
  asio::any_io_executor newStrand() const;
  asio::any_io_executor blockingExecutor() const;
  // Queues a blocking job; jobs start in arrival order. Once the pool is joined, runs it here.
  void queueJob(std::function<void()> job) const;
  // Starts `task` on `strand` as one that shutdown() cancels and waits for. Once the runtime has
  // ended the task is dropped unstarted and false returned.
  bool spawn(asio::any_io_executor strand, asio::awaitable<void> task);

  CoreRuntime(const CoreRuntime&) = delete;
  CoreRuntime& operator=(const CoreRuntime&) = delete;

 private:
  explicit CoreRuntime(bool started);
  bool stop(std::chrono::milliseconds limit);
  struct Executors;
  Executors* _executors;
};

// Starts `task` on a strand of its own and lets it go: nothing waits for it but the runtime's
// shutdown, which cancels it. An exception that escapes it is logged with `what` at warning
// level.
void spawnDetached(asio::awaitable<void> task, std::string what);

namespace detail {
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> invokeOnPool(F fn) {
  co_return fn();
}
}  // namespace detail

// Runs fn on the blocking pool and resumes the caller on its own executor with the result or
// the exception.
// A job is not cancelled: its caller's cancellation waits for it (asio's forwarding of a
// cancellation onto another executor may outlive the job it names).
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> runBlocking(F fn) {
  // Named, not built inside the co_await expression (g++ 12 destroys such temporaries twice).
  auto running = asio::co_spawn(
      CoreRuntime::instance().blockingExecutor(), detail::invokeOnPool(std::move(fn)),
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  co_return co_await std::move(running);
}

}  // namespace zt::core
