/*
 * Answers questions about a session from its file map and renders the session as one log line.
 * Nothing is cached: message and containsDirectories read the entries on each call, so a changed
 * copy of a session gives matching answers without further upkeep.
 */
#include "app/model/server/receive_session_state.h"

#include "common/util/text_form.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace json = platform::json;

std::optional<std::string> ReceiveSessionState::message() const {
  // An empty session has no message, and neither do two text files: those count as an ordinary
  // transfer. This also guarantees that begin() below points at an entry.
  if (files.size() != 1) return std::nullopt;
  const ReceivingFile& only = files.begin()->second;
  if (only.file.fileType != common::FileType::text) return std::nullopt;
  return only.file.preview;
}

bool ReceiveSessionState::containsDirectories() const {
  for (const auto& [id, file] : files) {
    // One name is enough: "a/b.txt" counts as a folder, "a.txt" does not. Only the forward slash
    // is looked for.
    if (file.file.fileName.find('/') != std::string::npos) return true;
  }
  return false;
}

std::string toString(const ReceiveSessionState& s) {
  std::string files = "{";
  bool first = true;
  for (const auto& [id, file] : s.files) {
    // A flag decides on the separator because the text already starts with "{" and is never empty.
    if (!first) files += ", ";
    first = false;
    files += id + ": " + json::toString(file);
  }
  files += "}";
  std::string folders = "{";
  // The flag is reused, so it must be set back before the second list.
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
         ", files: " + files + ", startTime: " + common::optionalText(s.startTime) +
         ", endTime: " + common::optionalText(s.endTime) +
         ", destinationDirectory: " + s.destinationDirectory +
         ", cacheDirectory: " + s.cacheDirectory +
         ", saveToGallery: " + (s.saveToGallery ? "true" : "false") +
         ", groupId: " + common::optionalText(s.groupId) + ", groupName: " + common::optionalText(s.groupName) +
         ", groupMemberCount: " + common::optionalText(s.groupMemberCount) +
         ", groupOwnerFingerprint: " + common::optionalText(s.groupOwnerFingerprint) +
         ", createdDirectories: " + folders +
         ", responseHandler: " + (s.responseHandler ? "<set>" : "null") + ")";
}

}  // namespace zt::app
