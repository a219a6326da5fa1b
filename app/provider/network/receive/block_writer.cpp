/*
 * Writes a file's blocks one after another on a writer executor while the caller's coroutine goes
 * on reading. write() first settles the earlier block, then posts the new one with its buffer
 * inside a shared Flight; the writer posts the result back to the home executor, which wakes the
 * waiting coroutine. A write error therefore surfaces at the next write() or at finish(), so
 * finish() must be called before the file counts as complete.
 */
#include "app/provider/network/receive/block_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/os/unique_fd.h"

namespace zt::app {

// A block handed to the writer: touched by the writer thread only until it posts `done` home.
struct BlockWriter::Flight {
  // The timer never runs out by itself; it serves as a signal, and cancelling it wakes the waiter.
  explicit Flight(asio::any_io_executor home) : signal(std::move(home)) {
    signal.expires_at(asio::steady_timer::time_point::max());
  }
  asio::steady_timer signal;
  std::string block;
  bool done = false;
  std::exception_ptr error;
};

void writeAllBytes(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Could not write file");
    }
    // write() may take only part of the data: if 4 of 10 bytes went out, the loop goes on with the
    // other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

BlockWriter::BlockWriter(int fd, asio::any_io_executor home,
                         std::optional<asio::any_io_executor> writer)
    : _fd(fd), _home(std::move(home)), _writer(std::move(writer)) {
  if (!_writer) return;
  // A duplicate shares the file position with the original, so writing starts where the caller's
  // descriptor stands.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) throw std::system_error(errno, std::generic_category(), "Could not write file");
  _own = std::make_shared<platform::os::UniqueFd>(own);
}

BlockWriter::~BlockWriter() = default;

asio::awaitable<std::string> BlockWriter::settle() {
  if (!_flight) co_return std::string();
  // The flag decides, not the wake-up: a block that landed earlier needs no wait. as_tuple keeps
  // the cancelled wait from throwing.
  while (!_flight->done) {
    co_await _flight->signal.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // The flight is taken out before the rethrow, so one error is reported once.
  std::shared_ptr<Flight> landed = std::exchange(_flight, nullptr);
  if (landed->error) std::rethrow_exception(landed->error);
  landed->block.clear();
  co_return std::move(landed->block);
}

asio::awaitable<void> BlockWriter::write(std::string& block) {
  if (!_writer) {
    writeAllBytes(_fd, block);
    block.clear();
    co_return;
  }
  std::string spare = co_await settle();
  auto flight = std::make_shared<Flight>(_home);
  flight->block = std::exchange(block, std::move(spare));
  _flight = flight;
  // The task shares ownership of the descriptor and the flight, so it can finish even after the
  // BlockWriter is destroyed.
  asio::post(*_writer, [own = _own, flight]() mutable {
    std::exception_ptr error;
    try {
      writeAllBytes(own->get(), flight->block);
    } catch (...) {
      error = std::current_exception();
    }
    // The flight (and its timer) goes home with the answer, not destroyed on this thread.
    auto home = flight->signal.get_executor();
    asio::post(home, [flight = std::move(flight), error] {
      flight->error = error;
      flight->done = true;
      flight->signal.cancel();
    });
  });
}

asio::awaitable<void> BlockWriter::finish() {
  co_await settle();
}

}  // namespace zt::app
