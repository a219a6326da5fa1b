/*
 * Changes outgoing sessions by copying them and renders them as text. A change to one file usually
 * nests two steps: updateSession finds the session and hands it to a function, which can return
 * the result of withFileStatus to be stored in a new map.
 */
#include "app/model/send/send_session_state.h"

#include "common/util/text_form.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace json = platform::json;

namespace {
std::string lengthOrNull(const std::optional<platform::Bytes>& bytes) {
  return bytes ? std::to_string(bytes->size()) : "null";
}
}  // namespace

// An id that is not in the session gives back an equal copy. Leaving out the message drops an
// error set earlier, so a caller that wants to keep it must pass it again.
SendSessionState SendSessionState::withFileStatus(const std::string& fileId,
                                                  common::FileStatus next,
                                                  std::optional<std::string> message) const {
  SendSessionState copy = *this;
  auto it = copy.files.find(fileId);
  if (it != copy.files.end()) {
    // The entry is edited as a separate copy and then put back, because other copies of the
    // session may share the stored one.
    SendingFile file = it->second;
    file.status = next;
    file.errorMessage = std::move(message);
    copy.files.insert_or_assign(fileId, std::move(file));
  }
  return copy;
}

SendSessions updateSession(
    const SendSessions& sessions, const std::string& sessionId,
    const std::function<std::optional<SendSessionState>(const std::optional<SendSessionState>&)>&
        fn) {
  // fn sees a copy, so nothing it does to its argument reaches the old map.
  std::optional<SendSessionState> current;
  if (auto it = sessions.find(sessionId); it != sessions.end()) current = it->second;
  // fn runs even when the id is unknown, and a session it returns then is added. To drop a late
  // change to a removed session, fn must return none when it is given none.
  std::optional<SendSessionState> next = fn(current);
  if (!next) return sessions;
  SendSessions updated = sessions;
  // The key is the id passed in, not the one inside the returned session, so fn must keep the two
  // equal.
  updated.insert_or_assign(sessionId, std::move(*next));
  return updated;
}

// An unknown id gives back an equal map, so removing twice has the same result as removing once.
SendSessions removeSession(const SendSessions& sessions, const std::string& sessionId) {
  if (!sessions.contains(sessionId)) return sessions;
  SendSessions updated = sessions;
  updated.erase(sessionId);
  return updated;
}

std::string toString(const SendingFile& file) {
  return "SendingFile(file: " + json::toString(file.file) +
         ", status: " + json::toString(file.status) +
         ", thumbnail: " + lengthOrNull(file.thumbnail) +
         ", asset: " + common::optionalText(std::optional<std::string>(file.asset)) +
         ", path: " + common::optionalText(file.path) + ", bytes: " + lengthOrNull(file.bytes) +
         ", errorMessage: " + common::optionalText(std::optional<std::string>(file.errorMessage)) +
         ")";
}

// Files print as "{id: SendingFile(...), ...}" in map order.
std::string toString(const SendSessionState& session) {
  std::string files = "{";
  bool first = true;
  for (const auto& [id, file] : session.files) {
    if (!first) files += ", ";
    first = false;
    files += id + ": " + toString(file);
  }
  files += "}";
  // No task list prints null, while a list that is present but empty prints [].
  std::string tasks = "null";
  if (session.sendingTasks) {
    tasks = "[";
    for (std::size_t i = 0; i < session.sendingTasks->size(); ++i) {
      const SendingTask& task = (*session.sendingTasks)[i];
      if (i > 0) tasks += ", ";
      tasks += "SendingTask(isolateIndex: " + std::to_string(task.isolateIndex) +
               ", taskId: " + std::to_string(task.taskId) + ")";
    }
    tasks += "]";
  }
  return "SendSessionState(sessionId: " + session.sessionId +
         ", remoteSessionId: " + common::optionalText(session.remoteSessionId) +
         ", background: " + (session.background ? "true" : "false") +
         ", status: " + json::toString(session.status) +
         ", target: " + json::toString(session.target) + ", files: " + files +
         ", startTime: " + common::optionalText(session.startTime) +
         ", endTime: " + common::optionalText(session.endTime) + ", sendingTasks: " + tasks +
         ", errorMessage: " + common::optionalText(session.errorMessage) + ")";
}

}  // namespace zt::app
