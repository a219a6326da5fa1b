#pragma once
// Upload workers as threads of this process, each with its own loop and its own HTTP client
// (30-day time-out, this device's certificate, the target's fingerprint pinned). Serves the
// send side until the worker machinery's upload worker takes over behind UploadWorkers.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/provider/network/send/upload_workers.h"
#include "platform/async/event_loop.h"
#include "platform/http/cancel_handle.h"
#include "platform/http/http_client.h"

namespace zt::app {

class LocalUploadWorkers final : public UploadWorkers {
 public:
  struct Options {
    std::size_t count = 2;
    platform::http::ClientOptions client{.timeout = std::chrono::hours(24 * 30)};
    // An upload that sends nothing for this long fails, whatever the overall time-out says.
    std::chrono::milliseconds stallTimeout{60'000};
  };

  explicit LocalUploadWorkers(Options options);
  ~LocalUploadWorkers() override;

  std::size_t uploadIsolateCount() const override { return _workers.size(); }
  IsolateHttpUploadActionResult upload(const IsolateHttpUploadAction& action) override;
  void cancel(const IsolateHttpUploadCancelAction& action) override;

  // Cancel tokens still registered, over all workers (they go when their upload ends).
  std::size_t pendingCancelTokens() const;

 private:
  struct Worker;

  Options _options;
  std::vector<std::unique_ptr<Worker>> _workers;
  std::atomic<int> _nextTaskId{1};
};

}  // namespace zt::app
