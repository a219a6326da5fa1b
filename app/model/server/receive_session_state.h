#pragma once
// One incoming transfer and its files. Sessions live only in the server state; they are never
// stored or sent, so their JSON form is unused.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/model/device.h"
#include "common/model/dto/file_dto.h"
#include "common/model/dto/file_status.h"
#include "common/model/dto/session_status.h"
#include "platform/json/codec.h"
#include "platform/state/heap_optional.h"
#include "platform/state/shared_linked_map.h"

namespace zt::app {

struct ReceivingFile {
  common::FileDto file{};
  common::FileStatus status = common::FileStatus::queue;
  std::optional<std::string> token{};
  // Rarely set: a session holds one record per file, thousands of them.
  platform::state::HeapOptional<std::string> desiredName{};
  std::optional<std::string> path{};
  bool savedToGallery = false;
  platform::state::HeapOptional<std::string> errorMessage{};

  bool operator==(const ReceivingFile&) const = default;
};
ZT_JSON_RECORD(ReceivingFile,
               (file, status, token, desiredName, path, savedToGallery, errorMessage))

// The one-shot decision on a request that waits for the user: file id -> chosen name to accept,
// none to refuse. Sessions of the LAN API never carry one; the first answer wins.
class ReceiveResponseChannel {
 public:
  using Selection = std::map<std::string, std::string>;
  explicit ReceiveResponseChannel(std::function<void(std::optional<Selection>)> onAnswer)
      : _onAnswer(std::move(onAnswer)) {}
  bool open() const { return static_cast<bool>(_onAnswer); }
  void answer(std::optional<Selection> selection) {
    if (auto handler = std::exchange(_onAnswer, {})) handler(std::move(selection));
  }

 private:
  std::function<void(std::optional<Selection>)> _onAnswer;
};

// Copies share unchanged entries: a session is copied at every file's change.
using ReceivingFiles = platform::state::SharedLinkedMap<std::string, ReceivingFile>;

struct ReceiveSessionState {
  std::string sessionId{};
  common::SessionStatus status = common::SessionStatus::waiting;
  common::Device sender{};
  std::string senderAlias{};
  ReceivingFiles files{};
  std::optional<std::int64_t> startTime{};
  std::optional<std::int64_t> endTime{};
  std::string destinationDirectory{};
  std::string cacheDirectory{};
  bool saveToGallery = false;
  std::optional<std::string> groupId{};
  std::optional<std::string> groupName{};
  std::optional<std::int64_t> groupMemberCount{};
  std::optional<std::string> groupOwnerFingerprint{};
  std::set<std::string> createdDirectories{};
  std::shared_ptr<ReceiveResponseChannel> responseHandler{};

  // The text of a lone text message: the preview of the only file when it is a text.
  std::optional<std::string> message() const;
  // Whether any offered name holds a folder.
  bool containsDirectories() const;

  bool operator==(const ReceiveSessionState&) const = default;
};

// "ReceiveSessionState(sessionId: ..., status: ..., ...)" for logs.
std::string toString(const ReceiveSessionState& session);

}  // namespace zt::app
