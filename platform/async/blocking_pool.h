#pragma once
// The program's one pool for blocking work (settings files, folder walks, picture conversion,
// received file writes, desktop entries): a few threads that a loop hands such work to and
// awaits, so that no loop ever blocks on it. runBlocking resumes the caller on its own
// executor with the result or the error.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace boost::asio {
class thread_pool;
}

namespace zt::platform {

namespace asio = boost::asio;

class BlockingPool {
 public:
  // Enough for a file write and a walk side by side; the work is disk-bound, not CPU-bound.
  static constexpr std::size_t kDefaultThreads = 2;

  explicit BlockingPool(std::size_t threads = kDefaultThreads);
  // Waits for the work already queued.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  asio::any_io_executor executor() const;
  // Waits for the work already queued; later work is not run.
  void join();

 private:
  std::unique_ptr<asio::thread_pool> _pool;
};

namespace detail {
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> invokeBlocking(F fn) {
  co_return fn();
}
}  // namespace detail

// Runs fn on the pool's executor and resumes on the caller's executor with its result.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> runBlocking(asio::any_io_executor pool, F fn) {
  // Named, not built inside the co_await expression (g++ 12 destroys such temporaries twice).
  auto running = asio::co_spawn(pool, detail::invokeBlocking(std::move(fn)), asio::use_awaitable);
  co_return co_await std::move(running);
}

}  // namespace zt::platform
