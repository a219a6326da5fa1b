/*
 * Supplies an upload body as pull streams: each next() yields one chunk, and an empty optional
 * marks the end. File and memory streams are the sources; the regrouping and counting streams each
 * wrap another stream and pass close() and recycle() down to it, so a spent buffer can travel back
 * to a file reader and be filled again. The state sits in plain members, so calls on one stream
 * must not overlap.
 */
#include "common/src/task/upload/upload_chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "common/src/task/upload/upload_perf_log.h"
#include "common/util/logger.h"
#include "platform/os/unique_fd.h"

namespace zt::common {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kPerfLineInterval{2'000'000};

class FileChunks : public ChunkStream {
 public:
  FileChunks(std::filesystem::path path, std::size_t chunkSize)
      : _path(std::move(path)), _chunkSize(chunkSize) {}
  ~FileChunks() override { close(); }

  asio::awaitable<std::optional<std::string>> next() override {
    // Once closed it stays closed: without this check the empty _fd would make next() open the
    // file again and start over from its first byte.
    if (_closed) co_return std::nullopt;
    if (!_fd) open();
    // A recycled buffer is reused as it is; only a new one is allocated (and zero-filled).
    std::string chunk = std::exchange(_spare, std::string());
    chunk.resize(_readSize);
    std::size_t filled = 0;
    // read() may return less than asked, so the loop goes on until the buffer is full or the file
    // ends; EINTR only repeats the call.
    while (filled < chunk.size()) {
      const ssize_t n = ::read(_fd.get(), chunk.data() + filled, chunk.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(),
                                "Cannot read file " + _path.string());
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    // Nothing was read, so the file ended with the previous chunk. A partly filled buffer is cut
    // to its real length instead, and the next call finds the end.
    if (filled == 0) {
      close();
      co_return std::nullopt;
    }
    chunk.resize(filled);
    co_return chunk;
  }

  void close() override {
    _closed = true;
    _spare = std::string();
    _fd.reset();
  }

  void recycle(std::string spent) override {
    // A buffer with less capacity than _readSize would have to be reallocated by resize(), so it
    // is dropped, as is one that arrives after close().
    if (!_closed && spent.capacity() >= _readSize) _spare = std::move(spent);
  }

 private:
  void open() {
    _fd.reset(::open(_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!_fd) {
      throw std::system_error(errno, std::generic_category(), "Cannot open file " + _path.string());
    }
    // A small file gets a buffer of its own size (+1 so its end is seen in the same read),
    // not a chunk-sized one.
    struct stat info {};
    // A 10-byte file gets _readSize 11: the first read brings 10 bytes, the second 0, and the
    // chunk is cut to 10. The size is only a hint; if fstat fails or the file grows, reading still
    // goes on to the real end.
    if (::fstat(_fd.get(), &info) == 0 && info.st_size >= 0 &&
        static_cast<std::uint64_t>(info.st_size) < _chunkSize) {
      _readSize = static_cast<std::size_t>(info.st_size) + 1;
    }
  }

  std::filesystem::path _path;
  std::size_t _chunkSize;
  // Must stay declared after _chunkSize, which initializes it.
  std::size_t _readSize = _chunkSize;
  std::string _spare;
  platform::os::UniqueFd _fd;
  bool _closed = false;
};

class MemoryChunks : public ChunkStream {
 public:
  explicit MemoryChunks(std::vector<std::string> chunks) : _chunks(std::move(chunks)) {}

  asio::awaitable<std::optional<std::string>> next() override {
    if (_next >= _chunks.size()) co_return std::nullopt;
    // Moves the chunk out, so the stream can be read through only once.
    co_return std::move(_chunks[_next++]);
  }
  void close() override { _next = _chunks.size(); }

 private:
  std::vector<std::string> _chunks;
  std::size_t _next = 0;
};

class CoalescedChunks : public ChunkStream {
 public:
  CoalescedChunks(std::shared_ptr<ChunkStream> input, std::size_t threshold)
      : _input(std::move(input)), _threshold(threshold) {}

  asio::awaitable<std::optional<std::string>> next() override {
    while (!_ended) {
      std::optional<std::string> chunk = co_await _input->next();
      if (!chunk) {
        _ended = true;
        break;
      }
      if (chunk->empty()) continue;
      // A large chunk on an empty buffer goes on as it is, without a copy.
      if (_buffer.empty() && chunk->size() >= _threshold) co_return std::move(*chunk);
      if (_buffer.empty()) {
        _buffer = std::move(*chunk);  // keeps the buffer, so that it can be recycled
      } else {
        _buffer += *chunk;
      }
      // With a threshold of 10, inputs of 4, 3 and 5 bytes leave as one chunk of 12; chunks are
      // joined but never split. The exchange leaves a fresh empty buffer for the next group.
      if (_buffer.size() >= _threshold) co_return std::exchange(_buffer, std::string());
    }
    // The input has ended: what is left goes out once, however short, and the call after that
    // reports the end.
    if (_buffer.empty()) co_return std::nullopt;
    co_return std::exchange(_buffer, std::string());
  }

  void close() override {
    _ended = true;
    _buffer.clear();
    _input->close();
  }
  void recycle(std::string spent) override { _input->recycle(std::move(spent)); }

 private:
  std::shared_ptr<ChunkStream> _input;
  std::size_t _threshold;
  std::string _buffer;
  bool _ended = false;
};

class InstrumentedChunks : public ChunkStream {
 public:
  InstrumentedChunks(std::shared_ptr<ChunkStream> input, UploadPerfContext context)
      : _input(std::move(input)), _context(std::move(context)) {}

  asio::awaitable<std::optional<std::string>> next() override {
    if (!_started) {
      _started = true;
      _start = Clock::now();
    }
    std::optional<std::string> chunk;
    std::exception_ptr failure;
    try {
      chunk = co_await _input->next();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      logPerfSendReadError(line(), describeException(failure));
      std::rethrow_exception(failure);
    }
    if (!chunk) {
      // The finished line may already have been printed when the declared length was reached;
      // _finished keeps it to one.
      if (!_finished) logPerfSendReadFinished(line());
      _finished = true;
      co_return std::nullopt;
    }
    ++_chunks;
    _bytes += chunk->size();
    const auto elapsed = sinceStart();
    // Checked only when a chunk arrives. With chunks at 1.9, 2.3, 4.1 and 4.4 s, lines are printed
    // at 2.3 and 4.4 s, since 4.1 is just 1.8 s after the last one.
    if (elapsed - _lastLine >= kPerfLineInterval) {
      logPerfSendReadProgress(line());
      _lastLine = elapsed;
    }
    // The client stops reading once it has the declared length: that is the end it sees.
    if (!_finished && _context.expectedBytes >= 0 &&
        _bytes >= static_cast<std::uint64_t>(_context.expectedBytes)) {
      _finished = true;
      logPerfSendReadFinished(line());
    }
    co_return chunk;
  }

  void close() override { _input->close(); }
  void recycle(std::string spent) override { _input->recycle(std::move(spent)); }

 private:
  std::chrono::microseconds sinceStart() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - _start);
  }
  // The texts are views into _context, valid as long as this stream lives.
  PerfSendRead line() const {
    return PerfSendRead{_context.taskId,        _context.fileId, _context.sourceKind, _bytes,
                        _context.expectedBytes, _chunks,         sinceStart()};
  }

  std::shared_ptr<ChunkStream> _input;
  UploadPerfContext _context;
  bool _started = false;
  bool _finished = false;
  Clock::time_point _start{};
  std::chrono::microseconds _lastLine{0};
  std::uint64_t _chunks = 0;
  std::uint64_t _bytes = 0;
};

}  // namespace

std::shared_ptr<ChunkStream> openFileChunks(const std::filesystem::path& path,
                                            std::size_t chunkSize) {
  return std::make_shared<FileChunks>(path, chunkSize);
}

std::shared_ptr<ChunkStream> memoryChunks(std::vector<std::string> chunks) {
  return std::make_shared<MemoryChunks>(std::move(chunks));
}

std::shared_ptr<ChunkStream> coalesceUploadChunks(std::shared_ptr<ChunkStream> input,
                                                  std::size_t threshold) {
  return std::make_shared<CoalescedChunks>(std::move(input), threshold);
}

std::shared_ptr<ChunkStream> instrumentUploadReadStream(std::shared_ptr<ChunkStream> input,
                                                        UploadPerfContext context) {
  return std::make_shared<InstrumentedChunks>(std::move(input), std::move(context));
}

}  // namespace zt::common
