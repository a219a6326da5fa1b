#pragma once
// The send side's view of the upload workers: start an upload of one file in the worker of a
// given index (the task id and the progress stream come back at once, before any byte is
// sent) and cancel one by its task id. The stream yields fractions from 0 to 1, ends when the
// upload succeeded and fails with the worker's error text when it failed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/model/device.h"
#include "platform/async/async_stream.h"
#include "platform/codec/bytes.h"

namespace zt::app {

struct IsolateHttpUploadAction {
  int isolateIndex = 0;
  std::optional<std::string> sessionId{};  // the receiver's; none for a "1.0" receiver
  std::string token{};
  std::string fileId{};
  std::optional<std::string> path{};
  std::optional<platform::Bytes> bytes{};
  std::string mime{};
  std::int64_t size = 0;
  common::Device target{};
};

struct IsolateHttpUploadActionResult {
  std::int64_t taskId = 0;
  std::shared_ptr<platform::AsyncStream<double>> progress{};
};

struct IsolateHttpUploadCancelAction {
  int isolateIndex = 0;
  std::int64_t taskId = 0;
};

class UploadWorkers {
 public:
  virtual ~UploadWorkers() = default;

  virtual std::size_t uploadIsolateCount() const = 0;
  virtual IsolateHttpUploadActionResult upload(const IsolateHttpUploadAction& action) = 0;
  // Posted to the worker; the upload then ends in its own time.
  virtual void cancel(const IsolateHttpUploadCancelAction& action) = 0;
};

}  // namespace zt::app
