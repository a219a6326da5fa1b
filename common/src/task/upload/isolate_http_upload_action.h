#pragma once
// The UI side of uploads: start one on an upload worker and get its progress stream at once,
// or cancel one. Both leave the controller's state unchanged.
//
//   IsolateHttpUploadActionResult upload = ref.dispatch(parentIsolateProvider,
//       IsolateHttpUploadAction(worker, sessionId, token, fileId, path, bytes, mime, size,
//       target));
//   while (auto fraction = co_await upload.progress.next()) { ... }   // IsolateTaskError
//   ref.dispatch(parentIsolateProvider, IsolateHttpUploadCancelAction(worker, upload.taskId));

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/model/device.h"
#include "common/src/isolate/isolate_controller.h"
#include "platform/async/async_stream.h"
#include "platform/state/action.h"

namespace zt::common {

struct IsolateHttpUploadActionResult {
  std::int64_t taskId = 0;
  // Fractions 0 to 1; ends when the upload succeeded, fails with IsolateTaskError (the worker's
  // error text) when it failed.
  platform::AsyncStream<double> progress;
};

class IsolateHttpUploadAction : public platform::state::Action<IsolateController> {
 public:
  IsolateHttpUploadAction(std::size_t isolateIndex, std::optional<std::string> sessionId,
                          std::string token, std::string fileId, std::optional<std::string> path,
                          std::optional<std::string> bytes, std::string mime, std::int64_t size,
                          Device target)
      : _isolateIndex(isolateIndex),
        _task{std::move(sessionId),
              std::move(token),
              std::move(fileId),
              std::move(path),
              std::move(bytes),
              std::move(mime),
              size,
              std::move(target)} {}

  // std::out_of_range when there is no upload worker of that index.
  std::pair<ParentIsolateState, IsolateHttpUploadActionResult> reduce();

 private:
  std::size_t _isolateIndex;
  HttpUploadTask _task;
};

class IsolateHttpUploadCancelAction : public platform::state::Action<IsolateController> {
 public:
  IsolateHttpUploadCancelAction(std::size_t isolateIndex, std::int64_t taskId)
      : _isolateIndex(isolateIndex), _taskId(taskId) {}

  ParentIsolateState reduce();

 private:
  std::size_t _isolateIndex;
  std::int64_t _taskId;
};

}  // namespace zt::common
