/*
 * Fills two callbacks of SendHooks so that the start and the end of a send session reach
 * chatProvider as actions. Both lambdas keep a pointer to the container and hand their arguments
 * on to a helper. The start returns an awaitable that its caller can wait for; the end is
 * dispatched detached, with failures going only to the log. File statuses come from an optional
 * callback that is asked at the moment the session ends.
 */
#include "app/provider/chat/chat_send_hooks.h"

#include "common/util/logger.h"

namespace zt::app {

namespace {

const common::Logger kLog("Zentrove.Chat");

void finalizeOutgoingSessionInChat(platform::state::Container& container, std::string sessionId,
                                   common::SessionStatus status,
                                   std::map<std::string, common::FileStatus> fileStatuses) {
  container.dispatchDetached(
      chatProvider,
      FinalizeOutgoingSessionAction(std::move(sessionId), status, std::move(fileStatuses)),
      [](std::exception_ptr e) {
        if (e)
          kLog.warning("Finalize outgoing transfer in chat failed", common::describeException(e));
      });
}

asio::awaitable<void> registerSession(platform::state::Container& container,
                                      OutgoingSessionRegistration registration) {
  std::vector<OutgoingChatFile> files;
  files.reserve(registration.files.size());
  // The converted files keep the order of registration.files, and fileIds is passed on untouched,
  // so two lists that matched by position on arrival still match in the action.
  for (const CrossFile& file : registration.files) files.push_back(outgoingChatFileOf(file));
  RegisterOutgoingSessionAction registering(std::move(registration.sessionId),
                                            std::move(registration.target), std::move(files),
                                            std::move(registration.fileIds));
  auto running = container.dispatchAsync(chatProvider, std::move(registering));
  co_await std::move(running);
}

}  // namespace

OutgoingChatFile outgoingChatFileOf(const CrossFile& file) {
  return OutgoingChatFile{.name = file.name,
                          .fileType = file.fileType,
                          .size = file.size,
                          .thumbnail = file.thumbnail,
                          .path = file.path,
                          .bytes = file.bytes};
}

void installChatSendHooks(SendHooks& hooks, platform::state::Container& container,
                          OutgoingFileStatuses fileStatuses) {
  platform::state::Container* c = &container;
  hooks.registerOutgoingSession = [c](OutgoingSessionRegistration registration) {
    return registerSession(*c, std::move(registration));
  };
  hooks.finalizeOutgoingSession = [c, fileStatuses](std::string sessionId,
                                                    common::SessionStatus status) {
    std::map<std::string, common::FileStatus> statuses;
    // Without a callback the map stays empty. The lookup must come before the next statement,
    // which moves sessionId away.
    if (fileStatuses) statuses = fileStatuses(sessionId);
    finalizeOutgoingSessionInChat(*c, std::move(sessionId), status, std::move(statuses));
  };
}

}  // namespace zt::app
