/*
 * A task given to run goes through handle into handleHttpUploadTask, whose sink appends each item
 * to results; finals and fractions then filter that one list. The container is built lazily on the
 * loop, so a test has to change stallTimeout before the first call that reaches worker.
 * Performance lines go to process-wide storage behind a mutex, which SetUp empties for each test.
 * The free functions write patterned files, compare them block by block and read the peak memory
 * use.
 */
#pragma once
// Runs the upload worker's task handler on a loop of the test thread, with a worker container
// whose snapshot builds real HTTP clients, and captures the performance lines. Loopback only.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/src/isolate/http_wrapper.h"
#include "common/src/isolate/sync_state.h"
#include "common/src/task/upload/http_upload_isolate.h"
#include "common/src/task/upload/http_upload_service.h"
#include "common/src/task/upload/upload_perf_log.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/security_context.h"
#include "platform/state/container.h"

namespace zt::common::test {

namespace fs = std::filesystem;
namespace state = platform::state;

inline std::mutex gPerfMutex;
inline std::vector<std::string> gPerfLines;
inline void capturePerfLine(std::string_view line) {
  std::lock_guard lock(gPerfMutex);
  gPerfLines.emplace_back(line);
}
inline std::vector<std::string> perfLines() {
  std::lock_guard lock(gPerfMutex);
  return gPerfLines;
}
// The first line of that event, or "".
inline std::string perfLine(const std::string& event) {
  for (const auto& line : perfLines()) {
    // The space after the event keeps it from matching a longer name: "upload" does not find an
    // "upload-start" line.
    if (line.find("[PERF/SEND] " + event + " ") != std::string::npos) return line;
  }
  return "";
}

inline const platform::crypto::StoredSecurityContext& senderIdentity() {
  // Generated once per process, so the fingerprint a test announces belongs to the certificate its
  // clients use.
  static const auto identity = platform::crypto::generateSecurityContext();
  return identity;
}

inline SyncState senderSnapshot() {
  SyncState s;
  s.httpClientFactory = HttpWrapper::create;
  s.securityContext = senderIdentity();
  return s;
}

// A file of size bytes whose content depends on seed and position.
inline void writePattern(const fs::path& path, std::uint64_t size, char seed = 1) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::uint64_t written = 0; written < size; written += block.size()) {
    // One byte in every 512 is set and the rest stay zero. With seed 1, the byte at offset 1024 of
    // the second block is 1 + 1 + 2 = 4.
    for (std::size_t i = 0; i < block.size(); i += 512)
      block[i] = static_cast<char>(seed + written / block.size() + i / 512);
    // Cuts the last block to fit: 1000 bytes are written as one piece of 1000, not a full 1 MiB.
    const std::uint64_t n = std::min<std::uint64_t>(block.size(), size - written);
    out.write(block.data(), static_cast<std::streamsize>(n));
  }
}

inline bool sameContent(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::string bx(1 << 20, '\0'), by(1 << 20, '\0');
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    // A short last read already fails the stream, but its bytes are still compared here before the
    // loop ends.
    if (x.gcount() != y.gcount() || bx.compare(0, x.gcount(), by, 0, y.gcount()) != 0) return false;
  }
  // A file that could not be opened never reaches end of file, so it counts as different.
  return x.eof() && y.eof();
}

inline long peakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // On Linux this is a high-water mark in KiB that never falls, so two readings give the growth of
  // the peak.
  return usage.ru_maxrss;
}

class UploadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setPerfSink(&capturePerfLine);
    {
      std::lock_guard lock(gPerfMutex);
      gPerfLines.clear();
    }
    root = fs::temp_directory_path() /
           ("zt-upload-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    // A parameterized test has a slash in its name, so root can be two levels deep.
    fs::create_directories(root);
  }
  void TearDown() override {
    loop.shutdown();
    container.reset();
    // Reset after the loop and container are gone, so lines logged while they shut down are still
    // captured.
    setPerfSink(nullptr);
    fs::remove_all(root);
  }

  // The worker's container, made on first use.
  state::Container& worker() {
    if (!container) {
      container = std::make_unique<state::Container>(
          loop,
          std::vector<state::Override>{syncProvider.overrideWith([](state::Ref&) {
                                         return std::make_unique<SyncService>(senderSnapshot());
                                       }),
                                       uploadStallTimeoutProvider.overrideWithValue(stallTimeout)});
    }
    return *container;
  }

  asio::awaitable<void> handle(std::int64_t taskId, BaseHttpUploadTask task) {
    UploadResultSink send = [this](IsolateTaskStreamResult<double> item) {
      results.push_back(std::move(item));
    };
    IsolateTask<BaseHttpUploadTask> message{taskId, std::move(task)};
    auto handling = handleHttpUploadTask(worker(), std::move(message), std::move(send));
    co_await std::move(handling);
  }
  void run(std::int64_t taskId, BaseHttpUploadTask task) {
    loop.runUntilComplete(handle(taskId, std::move(task)));
  }

  std::vector<IsolateTaskStreamResult<double>> finals() const {
    std::vector<IsolateTaskStreamResult<double>> out;
    for (const auto& r : results)
      if (r.done) out.push_back(r);
    return out;
  }
  std::vector<double> fractions() const {
    std::vector<double> out;
    // Takes final items too: an item that is done and carries 1.0 appears both here and in finals.
    for (const auto& r : results)
      if (r.data) out.push_back(*r.data);
    return out;
  }
  std::shared_ptr<HttpUploadWorkerState> workerState() {
    return worker().read(httpUploadWorkerStateProvider);
  }

  // Declared before container, which is built on it, and so destroyed after it.
  platform::EventLoop loop{"zt-upload-worker"};
  std::chrono::milliseconds stallTimeout = kUploadStallTimeout;
  std::unique_ptr<state::Container> container;
  std::vector<IsolateTaskStreamResult<double>> results;
  fs::path root;
};

}  // namespace zt::common::test
