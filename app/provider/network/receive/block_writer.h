#pragma once
// Writes the blocks of one received file on a writer executor, off the server's loop, while the
// next block is read from the socket: at most one block in flight, the blocks in order. The
// writes use a descriptor of their own, so a file closed or removed while a write is still in
// flight never sends that write to another file. Without a writer executor it writes inline.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zt::platform::os {
class UniqueFd;
}

namespace zt::app {

namespace asio = boost::asio;

class BlockWriter {
 public:
  // `home` is the executor the caller's coroutine runs on. Throws std::system_error when the
  // descriptor cannot be duplicated.
  BlockWriter(int fd, asio::any_io_executor home, std::optional<asio::any_io_executor> writer);
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Waits for the block in flight (rethrowing its write error), then starts writing `block`.
  // `block` comes back empty, holding the buffer of the block that was written before, so that
  // two buffers serve the whole file.
  asio::awaitable<void> write(std::string& block);
  // Waits for the block in flight; rethrows its write error.
  asio::awaitable<void> finish();

 private:
  struct Flight;
  // Waits for the block in flight; gives back its buffer, emptied.
  asio::awaitable<std::string> settle();

  int _fd = -1;
  std::shared_ptr<platform::os::UniqueFd> _own;  // the writes' own descriptor
  asio::any_io_executor _home;
  std::optional<asio::any_io_executor> _writer;
  std::shared_ptr<Flight> _flight;
};

// Writes all of data at the file's position; throws std::system_error.
void writeAllBytes(int fd, std::string_view data);

}  // namespace zt::app
