#pragma once
// One outgoing transfer and its files. Sessions live in memory only; every change makes a copy
// (see updateSession), so a change aimed at a session removed meanwhile is dropped. Copies
// share the file entries they do not change.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/model/device.h"
#include "common/model/dto/file_dto.h"
#include "common/model/dto/file_status.h"
#include "common/model/dto/session_status.h"
#include "platform/codec/bytes.h"
#include "platform/json/codec.h"
#include "platform/json/linked_map.h"
#include "platform/state/heap_optional.h"
#include "platform/state/shared_linked_map.h"

namespace zt::app {

// A session holds one for each of thousands of files: what is rarely set is kept on the heap.
struct SendingFile {
  common::FileDto file{};
  common::FileStatus status = common::FileStatus::queue;  // skipped: the receiver declined it
  platform::state::HeapOptional<platform::Bytes> thumbnail{};
  platform::state::HeapOptional<std::string> asset{};
  std::optional<std::string> path{};  // the upload reads the path when there is one,
  platform::state::HeapOptional<platform::Bytes> bytes{};  // else these bytes
  platform::state::HeapOptional<std::string> errorMessage{};

  bool operator==(const SendingFile&) const = default;
};
ZT_JSON_RECORD(SendingFile, (file, status, thumbnail, asset, path, bytes, errorMessage))

// One upload handed to an upload worker and not ended yet.
struct SendingTask {
  int isolateIndex = 0;
  std::int64_t taskId = 0;

  bool operator==(const SendingTask&) const = default;
};

using SendingFiles = platform::state::SharedLinkedMap<std::string, SendingFile>;

struct SendSessionState {
  std::string sessionId{};
  std::optional<std::string> remoteSessionId{};  // none for a "1.0" receiver
  bool background = true;
  common::SessionStatus status = common::SessionStatus::waiting;
  common::Device target{};
  SendingFiles files{};                     // in the order of the chosen files
  std::optional<std::int64_t> startTime{};  // milliseconds since the epoch
  std::optional<std::int64_t> endTime{};
  std::optional<std::vector<SendingTask>> sendingTasks{};
  std::optional<std::string> errorMessage{};

  // A copy whose file `fileId` has this status and error message (none clears it).
  SendSessionState withFileStatus(const std::string& fileId, common::FileStatus status,
                                  std::optional<std::string> errorMessage = std::nullopt) const;

  bool operator==(const SendSessionState&) const = default;
};

using SendSessions = platform::json::LinkedMap<std::string, SendSessionState>;

// fn gets the session under the id, or none; a none result leaves the map as it is.
SendSessions updateSession(
    const SendSessions& sessions, const std::string& sessionId,
    const std::function<std::optional<SendSessionState>(const std::optional<SendSessionState>&)>&
        fn);
SendSessions removeSession(const SendSessions& sessions, const std::string& sessionId);

std::string toString(const SendingFile& file);
std::string toString(const SendSessionState& session);

}  // namespace zt::app
