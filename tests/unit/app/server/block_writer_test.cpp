// The received file's writes on a writer thread: bytes in order, the loop free while the disk
// is slow, write errors reaching the receive.

#include "app/provider/network/receive/block_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "platform/async/event_loop.h"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

// The bytes repeat after 251, a prime that does not line up with block or page sizes, and block i
// begins with the byte i, so swapped or shifted blocks change the result.
std::string pattern(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + seed) % 251);
  return out;
}

TEST(BlockWriterTest, BlocksLandInOrderAndTwoBuffersServeTheFile) {
  for (const bool onWriter : {false, true}) {
    SCOPED_TRACE(onWriter ? "writer thread" : "inline");
    char path[] = "/tmp/zt-block-writer-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    asio::thread_pool pool(2);
    platform::EventLoop loop;
    std::string expected;
    // The lambda is awaited to its end before this statement finishes, so capturing the locals by
    // reference is sound.
    const std::size_t buffers = loop.runUntilComplete([&]() -> asio::awaitable<std::size_t> {
      BlockWriter writer(fd, co_await asio::this_coro::executor,
                         onWriter ? std::optional(pool.get_executor()) : std::nullopt);
      std::set<const char*> seen;
      std::string block;
      for (int i = 0; i < 12; ++i) {
        const std::string content = pattern(100'000, i);
        block.assign(content.data(), content.size());  // into the buffer block holds
        expected += block;
        // The address of the data identifies the buffer. write() leaves an empty string in block
        // that keeps a buffer for the next round, so over 12 rounds at most two addresses may turn
        // up.
        seen.insert(block.data());
        co_await writer.write(block);
        EXPECT_TRUE(block.empty());
      }
      co_await writer.finish();
      co_return seen.size();
    }());
    EXPECT_LE(buffers, 2u);
    // One byte more than the expected 1,200,000, so a file that came out too long is noticed too.
    // pread reads from offset 0 although the writes moved the descriptor's position.
    std::string landed(expected.size() + 1, '\0');
    const ssize_t n = ::pread(fd, landed.data(), landed.size(), 0);
    landed.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    EXPECT_TRUE(landed == expected) << landed.size() << " of " << expected.size() << " bytes";
    ::close(fd);
    ::unlink(path);
  }
}

TEST(BlockWriterTest, LoopRunsWhileTheDiskIsSlowAndAWriteErrorReachesTheReceive) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  asio::thread_pool pool(1);
  platform::EventLoop loop;
  // The pipe stands for a disk that takes its time: nothing drains it until the loop has
  // shown that it kept running with a megabyte in flight.
  const bool loopRan = loop.runUntilComplete([&]() -> asio::awaitable<bool> {
    BlockWriter writer(pipeFds[1], co_await asio::this_coro::executor, pool.get_executor());
    // More than a Linux pipe holds by default, so the writer thread blocks partway through until
    // the drain thread reads.
    std::string block(1 << 20, 'x');
    co_await writer.write(block);
    asio::steady_timer tick(co_await asio::this_coro::executor, 20ms);
    // The timer can fire only if the loop is free during the blocked write; otherwise the test
    // would hang here.
    co_await tick.async_wait(asio::use_awaitable);
    // Draining needs a thread of its own, because the loop waits in finish() for the same bytes.
    std::thread drain([fd = pipeFds[0]] {
      char buffer[65536];
      std::size_t total = 0;
      while (total < (1u << 20)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
      }
    });
    co_await writer.finish();
    drain.join();
    co_return true;
  }());
  EXPECT_TRUE(loopRan);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // Writes to /dev/full fail with "no space left". The failure happens on the pool's thread, so
  // both write() and finish() are inside the expectation: either may be the one that rethrows it.
  EXPECT_THROW(loop.runUntilComplete([&]() -> asio::awaitable<void> {
    BlockWriter writer(full, co_await asio::this_coro::executor, pool.get_executor());
    std::string block(4096, 'x');
    co_await writer.write(block);
    co_await writer.finish();
  }()),
               std::system_error);
  ::close(full);
}

}  // namespace
}  // namespace zt::app
