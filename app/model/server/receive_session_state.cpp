#include "app/model/server/receive_session_state.h"

#include "platform/json/mapper.h"

namespace zt::app {

namespace json = platform::json;

std::optional<std::string> ReceiveSessionState::message() const {
  if (files.size() != 1) return std::nullopt;
  const ReceivingFile& only = files.begin()->second;
  if (only.file.fileType != common::FileType::text) return std::nullopt;
  return only.file.preview;
}

bool ReceiveSessionState::containsDirectories() const {
  for (const auto& [id, file] : files) {
    if (file.file.fileName.find('/') != std::string::npos) return true;
  }
  return false;
}

namespace {
template <class T>
std::string optionalText(const std::optional<T>& value) {
  if (!value) return "null";
  if constexpr (std::is_same_v<T, std::string>) {
    return *value;
  } else {
    return std::to_string(*value);
  }
}
}  // namespace

std::string toString(const ReceiveSessionState& s) {
  std::string files = "{";
  bool first = true;
  for (const auto& [id, file] : s.files) {
    if (!first) files += ", ";
    first = false;
    files += id + ": " + json::toString(file);
  }
  files += "}";
  std::string folders = "{";
  first = true;
  for (const auto& folder : s.createdDirectories) {
    if (!first) folders += ", ";
    first = false;
    folders += folder;
  }
  folders += "}";
  return "ReceiveSessionState(sessionId: " + s.sessionId +
         ", status: " + std::string(json::enumName(s.status)) +
         ", sender: " + json::toString(s.sender) + ", senderAlias: " + s.senderAlias +
         ", files: " + files + ", startTime: " + optionalText(s.startTime) +
         ", endTime: " + optionalText(s.endTime) +
         ", destinationDirectory: " + s.destinationDirectory +
         ", cacheDirectory: " + s.cacheDirectory +
         ", saveToGallery: " + (s.saveToGallery ? "true" : "false") +
         ", groupId: " + optionalText(s.groupId) + ", groupName: " + optionalText(s.groupName) +
         ", groupMemberCount: " + optionalText(s.groupMemberCount) +
         ", groupOwnerFingerprint: " + optionalText(s.groupOwnerFingerprint) +
         ", createdDirectories: " + folders +
         ", responseHandler: " + (s.responseHandler ? "<set>" : "null") + ")";
}

}  // namespace zt::app
