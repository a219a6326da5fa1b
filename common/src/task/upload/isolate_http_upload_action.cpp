/*
 * Both actions send a message to the worker at the given index and hand back the unchanged state;
 * they meet in the task id, which the upload action returns and the cancel action names.
 */
#include "common/src/task/upload/isolate_http_upload_action.h"

#include "common/src/isolate/task_exchange.h"

namespace zt::common {

std::pair<ParentIsolateState, IsolateHttpUploadActionResult> IsolateHttpUploadAction::reduce() {
  const HttpUploadConnector connector = state().httpUpload.at(_isolateIndex);
  const std::int64_t taskId = ref().read(idProvider).getNextId();
  platform::AsyncStream<double> progress =
      sendTaskAndListenStream<double>(ref(), connector, BaseHttpUploadTask(_task), taskId);
  return {state(), IsolateHttpUploadActionResult{taskId, std::move(progress)}};
}

ParentIsolateState IsolateHttpUploadCancelAction::reduce() {
  const HttpUploadConnector connector = state().httpUpload.at(_isolateIndex);
  // The message gets an id of its own; the upload to stop is the _taskId inside the task.
  SendToIsolateData<IsolateTask<BaseHttpUploadTask>> message;
  message.data = IsolateTask<BaseHttpUploadTask>{ref().read(idProvider).getNextId(),
                                                 BaseHttpUploadTask(HttpUploadCancelTask{_taskId})};
  connector.sendToIsolate(std::move(message));
  return state();
}

}  // namespace zt::common
