#include "app/widget/chat/resolve_transfer.h"

#include <algorithm>
#include <cmath>

namespace zt::app {

namespace {

using common::FileStatus;
using common::SessionStatus;

double progressOf(const TransferSnapshot& snapshot, const std::string& fileId,
                  const std::string& sessionId) {
  const double value = snapshot.progress ? snapshot.progress(fileId, sessionId) : 0.0;
  return std::clamp(value, 0.0, 1.0);
}

std::int64_t nearest(double value) {
  return static_cast<std::int64_t>(std::llround(value));
}

double fraction(std::int64_t part, std::int64_t whole) {
  return whole == 0 ? 0.0 : std::clamp(static_cast<double>(part) / whole, 0.0, 1.0);
}

void setSpeed(TransferViewModel& view, const std::optional<std::int64_t>& startTime,
              std::int64_t now) {
  if (startTime && view.transferredBytes >= 1 && *startTime < now) {
    view.bytesPerSecond = getFileSpeed(view.transferredBytes, now, *startTime);
  }
}

// Sums a whole session: finished files count in full.
template <typename Files>
void addWholeSession(TransferViewModel& view, const Files& files, const std::string& sessionId,
                     const TransferSnapshot& snapshot) {
  for (const auto& [id, file] : files) {
    const double q =
        file.status == FileStatus::finished ? 1.0 : progressOf(snapshot, id, sessionId);
    view.totalBytes += file.file.size;
    view.transferredBytes += nearest(static_cast<double>(file.file.size) * q);
  }
  view.progress = fraction(view.transferredBytes, view.totalBytes);
  view.wholeSession = true;
}

std::optional<TransferViewModel> outgoing(const ChatMessage& message, const std::string& sessionId,
                                          const TransferSnapshot& snapshot) {
  if (!snapshot.sendSessions) return std::nullopt;
  const auto found = snapshot.sendSessions->find(sessionId);
  if (found == snapshot.sendSessions->end()) return std::nullopt;
  const SendSessionState& session = found->second;
  TransferViewModel view{.sessionId = sessionId, .outgoing = true};
  if (!message.transferFileId) {
    addWholeSession(view, session.files, sessionId, snapshot);
  } else {
    const auto file = session.files.find(*message.transferFileId);
    if (file == session.files.end()) return std::nullopt;
    const FileStatus status = file->second.status;
    if (status != FileStatus::queue && status != FileStatus::sending) return std::nullopt;
    const std::int64_t size = message.fileSize.value_or(file->second.file.size);
    view.progress = progressOf(snapshot, *message.transferFileId, sessionId);
    view.transferredBytes = nearest(static_cast<double>(size) * view.progress);
    view.totalBytes = size;
  }
  view.canCancel = session.status == SessionStatus::waiting ||
                   session.status == SessionStatus::sending ||
                   session.status == SessionStatus::finishedWithErrors;
  setSpeed(view, session.startTime, snapshot.nowMillis);
  return view;
}

std::optional<TransferViewModel> incoming(const ChatMessage& message, const std::string& sessionId,
                                          const TransferSnapshot& snapshot) {
  if (!snapshot.receiveSessions) return std::nullopt;
  const auto found = snapshot.receiveSessions->find(sessionId);
  if (found == snapshot.receiveSessions->end() || found->second.sessionId != sessionId) {
    return std::nullopt;
  }
  const ReceiveSessionState& session = found->second;
  TransferViewModel view{.sessionId = sessionId, .outgoing = false};
  if (!message.transferFileId) {
    addWholeSession(view, session.files, sessionId, snapshot);
  } else {
    // The file's own status is not consulted: the delivery decides when the row goes.
    std::int64_t size = 0;
    if (message.fileSize) {
      size = *message.fileSize;
    } else if (const auto file = session.files.find(*message.transferFileId);
               file != session.files.end()) {
      size = file->second.file.size;
    }
    view.progress = progressOf(snapshot, *message.transferFileId, sessionId);
    view.transferredBytes = nearest(static_cast<double>(size) * view.progress);
    view.totalBytes = size;
  }
  view.canCancel = session.status == SessionStatus::sending;
  setSpeed(view, session.startTime, snapshot.nowMillis);
  return view;
}

}  // namespace

std::optional<TransferViewModel> resolveTransfer(const ChatMessage& message,
                                                 const TransferSnapshot& snapshot) {
  if (message.kind != ChatMessageKind::file || message.delivery != ChatMessageDelivery::sending ||
      !message.transferSessionId) {
    return std::nullopt;
  }
  const std::string& sessionId = *message.transferSessionId;
  return message.outgoing ? outgoing(message, sessionId, snapshot)
                          : incoming(message, sessionId, snapshot);
}

std::map<std::string, TransferViewModel> resolveTransfers(const std::vector<ChatMessage>& messages,
                                                          const TransferSnapshot& snapshot) {
  std::map<std::string, TransferViewModel> views;
  for (const ChatMessage& message : messages) {
    if (message.delivery != ChatMessageDelivery::sending) continue;
    if (auto view = resolveTransfer(message, snapshot)) views.emplace(message.id, std::move(*view));
  }
  return views;
}

}  // namespace zt::app
