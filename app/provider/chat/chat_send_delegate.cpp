/*
 * Turns the start and the end of an outgoing send session into actions on chatProvider.
 * Registration is awaited, so its caller resumes only when the awaited dispatch is done and
 * receives what it throws, while finalising is detached and returns at once. The conversion
 * function copies a CrossFile field by field into the chat's own file type and touches no state.
 */
#include "app/provider/chat/chat_send_delegate.h"

#include "common/util/logger.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Chat");
}  // namespace

OutgoingChatFile outgoingChatFileOf(const CrossFile& file) {
  return OutgoingChatFile{.name = file.name,
                          .fileType = file.fileType,
                          .size = file.size,
                          .thumbnail = file.thumbnail,
                          .path = file.path,
                          .bytes = file.bytes};
}

asio::awaitable<void> ChatSendDelegate::registerOutgoingSession(
    OutgoingSessionRegistration registration) {
  RegisterOutgoingSessionAction registering(std::move(registration.sessionId),
                                            std::move(registration.target),
                                            std::move(registration.files));
  auto running = _container.dispatchAsync(chatProvider, std::move(registering));
  co_await std::move(running);
}

void ChatSendDelegate::finalizeOutgoingSession(std::string sessionId, common::SessionStatus status,
                                               SendingFiles files) {
  // The outcome of each file is worked out before the dispatch, so the detached action owns a
  // finished map and needs nothing from files once this call has returned.
  std::map<std::string, common::FileStatus> fileStatuses =
      FinalizeOutgoingSessionAction::outcomesApart(status, files);
  _container.dispatchDetached(
      chatProvider,
      FinalizeOutgoingSessionAction(std::move(sessionId), status, std::move(fileStatuses)),
      [](std::exception_ptr e) {
        if (e) {
          kLog.warning("Finalize outgoing transfer in chat failed", common::describeException(e));
        }
      });
}

}  // namespace zt::app
