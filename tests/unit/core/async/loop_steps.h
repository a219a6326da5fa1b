#pragma once
// A single-threaded loop for the core's async tests: the steps of a test interleave at its
// co_awaits, and drain() runs what is ready (and timers due within a short while). A suspended
// coroutine keeps the loop busy, so run() would not return.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>

namespace zt::core::test {

inline void drain(boost::asio::io_context& io) {
  io.restart();
  io.run_for(std::chrono::milliseconds(40));
}

// Runs the loop until done() holds or the limit passes, for steps that wait on timers (a
// loaded machine can take longer than one drain).
template <typename Done>
bool drainUntil(boost::asio::io_context& io, Done done,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
  }
  return done();
}

// An exception escaping the coroutine fails the test run loudly.
template <typename Awaitable>
void spawn(boost::asio::io_context& io, Awaitable coroutine) {
  boost::asio::co_spawn(io, std::move(coroutine), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

}  // namespace zt::core::test
