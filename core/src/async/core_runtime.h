#pragma once
// The native core's executors: a multi-threaded runtime for its tasks (network I/O and timers,
// one thread per logical processor) and a pool of as many threads for blocking work (key
// generation, certificate checks, a blocking lock). Made on first use, kept until the process
// ends; nothing joins them.
//
//   spawnDetached(signalingSendTask(std::move(socket), std::move(outgoing)), "signaling send");
//   const KeyPair pair = co_await runBlocking([] { return generateKeyPair(); });

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <string>
#include <type_traits>

namespace zt::core {

namespace asio = boost::asio;

class CoreRuntime {
 public:
  static CoreRuntime& instance();

  asio::any_io_executor executor() const;
  // A strand of the runtime: one task's serial context, so that its completions and the
  // cancellations of its awaits (timer races, cancel scopes) never run at the same time.
  asio::any_io_executor newStrand() const;
  asio::any_io_executor blockingExecutor() const;
  // Queues a blocking job; jobs start in arrival order.
  void queueJob(std::function<void()> job) const;

 private:
  CoreRuntime();
  struct Executors;
  Executors* _executors;
};

// Starts `task` on a strand of its own and lets it go: nothing waits for it or cancels it. An
// exception that escapes it is logged with `what` at warning level.
void spawnDetached(asio::awaitable<void> task, std::string what);

namespace detail {
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> invokeOnPool(F fn) {
  co_return fn();
}
}  // namespace detail

// Runs fn on the blocking pool and resumes the caller on its own executor with the result or
// the exception.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> runBlocking(F fn) {
  // Named, not built inside the co_await expression (g++ 12 destroys such temporaries twice).
  auto running = asio::co_spawn(CoreRuntime::instance().blockingExecutor(),
                                detail::invokeOnPool(std::move(fn)), asio::use_awaitable);
  co_return co_await std::move(running);
}

}  // namespace zt::core
