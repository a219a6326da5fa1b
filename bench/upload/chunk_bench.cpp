// CPU per GiB of the upload body's read chain (file read, regrouping, read counting): each chunk
// handed back for reuse once written, as the HTTP client does, against the same chain with
// every chunk dropped (a fresh, zero-filled 1 MiB buffer per chunk). Paired rounds.
//
//   zt_upload_bench [size in MiB, default 2048] [rounds, default 7]
//
// The file is sparse, so the figures measure the chain, not the disk.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/src/task/upload/upload_chunks.h"
#include "common/src/task/upload/upload_perf_log.h"
#include "platform/async/event_loop.h"

namespace {

namespace fs = std::filesystem;
using namespace zt;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

boost::asio::awaitable<std::uint64_t> drain(std::shared_ptr<common::ChunkStream> stream,
                                            bool recycle) {
  std::uint64_t bytes = 0;
  while (auto chunk = co_await stream->next()) {
    bytes += chunk->size();
    if (recycle) stream->recycle(std::move(*chunk));
  }
  co_return bytes;
}

// CPU seconds per GiB for one pass over the file.
double pass(const fs::path& file, std::uint64_t size, bool recycle) {
  platform::EventLoop loop;
  auto stream = common::instrumentUploadReadStream(
      common::coalesceUploadChunks(common::openFileChunks(file)),
      common::UploadPerfContext{1, "bench", "file-path", static_cast<std::int64_t>(size)});
  const double started = cpuSeconds();
  const std::uint64_t bytes = loop.runUntilComplete(drain(stream, recycle));
  const double spent = cpuSeconds() - started;
  if (bytes != size) {
    std::fprintf(stderr, "read %llu of %llu bytes\n", static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(size));
    std::exit(1);
  }
  return spent / (static_cast<double>(size) / (1ull << 30));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::uint64_t size = mib << 20;
  const fs::path file = fs::temp_directory_path() / ("zt-upload-bench-" + std::to_string(getpid()));
  const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    std::perror("sparse file");
    return 1;
  }
  ::close(fd);
  common::setPerfSink([](std::string_view) {});

  pass(file, size, true);  // warm-up: first touches of the allocator and the file
  std::vector<double> reused, fresh, ratios;
  for (int round = 0; round < rounds; ++round) {
    // Alternate which goes first, so neither always finds the warmer caches.
    const bool reuseFirst = round % 2 == 0;
    const double a = pass(file, size, reuseFirst);
    const double b = pass(file, size, !reuseFirst);
    reused.push_back(reuseFirst ? a : b);
    fresh.push_back(reuseFirst ? b : a);
    ratios.push_back(fresh.back() / reused.back());
  }
  fs::remove(file);
  std::printf("upload read chain, %llu MiB, %d paired rounds (CPU ms per GiB, median):\n",
              static_cast<unsigned long long>(mib), rounds);
  std::printf("  buffers reused   %8.1f\n", median(reused) * 1000);
  std::printf("  fresh per chunk  %8.1f\n", median(fresh) * 1000);
  std::printf("  fresh / reused   %8.2fx  (range %.2f-%.2f)\n", median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
