/*
 * Turns a file message still in delivery into the numbers of its transfer row. The message's
 * session id is looked up first among the group sends (outgoing only), then among the send or
 * receive sessions, and a failed lookup gives no view. Each path fills in bytes and progress from
 * the session's files, and a speed is then worked out from those bytes, except for group views.
 * Nothing is stored between calls: all state comes from the snapshot, whose pointers and progress
 * function may each be unset.
 */
#include "app/widget/chat/resolve_transfer.h"

#include <algorithm>
#include <cmath>

namespace zt::app {

namespace {

using common::FileStatus;
using common::SessionStatus;

// With no progress function a file counts as not started, and a stored value outside 0..1 is
// clamped so that byte counts derived from it stay between 0 and the file's size.
double progressOf(const TransferSnapshot& snapshot, const std::string& fileId,
                  const std::string& sessionId) {
  const double value = snapshot.progress ? snapshot.progress(fileId, sessionId) : 0.0;
  return std::clamp(value, 0.0, 1.0);
}

// Halves round away from zero: 5 bytes at 0.5 give 2.5, shown as 3.
std::int64_t nearest(double value) {
  return static_cast<std::int64_t>(std::llround(value));
}

// A total of 0, such as a folder of empty files, gives 0 instead of a division by zero.
double fraction(std::int64_t part, std::int64_t whole) {
  return whole == 0 ? 0.0 : std::clamp(static_cast<double>(part) / whole, 0.0, 1.0);
}

void setSpeed(TransferViewModel& view, const std::optional<std::int64_t>& startTime,
              std::int64_t now) {
  // The speed is the average since startTime, not a momentary rate: 3000000 bytes after 2000 ms
  // give 1500000 per second. Without a start time, before the first byte, or with a start not yet
  // past, bytesPerSecond stays empty and no speed is shown.
  if (startTime && view.transferredBytes >= 1 && *startTime < now) {
    view.bytesPerSecond = getFileSpeed(view.transferredBytes, now, *startTime);
  }
}

// Sums a whole session: finished files count in full.
template <typename Files>
void addWholeSession(TransferViewModel& view, const Files& files, const std::string& sessionId,
                     const TransferSnapshot& snapshot) {
  // Adds to the view's byte counts, so it expects a fresh view with both at 0. A finished 100 byte
  // file and a 300 byte file at 0.5 give 250 of 400 bytes, progress 0.625. Large files thereby
  // weigh more than small ones.
  for (const auto& [id, file] : files) {
    const double q =
        file.status == FileStatus::finished ? 1.0 : progressOf(snapshot, id, sessionId);
    view.totalBytes += file.file.size;
    view.transferredBytes += nearest(static_cast<double>(file.file.size) * q);
  }
  view.progress = fraction(view.transferredBytes, view.totalBytes);
  view.wholeSession = true;
}

// The members' sends of one group file send, summed: a member whose session is still held
// counts its progress, one whose session is gone counts in full once it finished.
TransferViewModel groupView(const ChatMessage& message, const GroupFileTransferAggregate& aggregate,
                            const TransferSnapshot& snapshot) {
  TransferViewModel view{.sessionId = aggregate.id, .outgoing = true};
  // At least 1, as it divides the progress sum below. The targetCount shown to the user keeps the
  // real number.
  const std::int64_t targets = std::max(aggregate.totalTargets(), 1);
  // The pointer leads into the snapshot's own map, so it holds only as long as that map is left
  // unchanged.
  const auto held = [&](const std::string& sessionId) -> const SendSessionState* {
    if (!snapshot.sendSessions) return nullptr;
    const auto found = snapshot.sendSessions->find(sessionId);
    return found == snapshot.sendSessions->end() ? nullptr : &found->second;
  };
  const auto finished = [&](const std::string& fingerprint) {
    const auto status = aggregate.sessionStatusByFingerprint.find(fingerprint);
    return status != aggregate.sessionStatusByFingerprint.end() &&
           status->second == SessionStatus::finished;
  };
  // One file sent to several members. With 4 targets and 1000 bytes, a member at 0.5 and a
  // finished one whose session is gone give 1500 of 4000 bytes and progress 1.5 / 4 = 0.375.
  // Targets without a session add nothing but still count in the divisor.
  if (message.transferFileId) {
    const std::string& fileId = *message.transferFileId;
    double progressSum = 0;
    for (const auto& [fingerprint, sessionId] : aggregate.sessionByFingerprint) {
      if (const SendSessionState* session = held(sessionId)) {
        const auto file = session->files.find(fileId);
        // A held session without this file adds nothing, even if the member's status is finished,
        // because that status is consulted only once the session is gone.
        if (file == session->files.end()) continue;
        const double p = file->second.status == FileStatus::finished
                             ? 1.0
                             : progressOf(snapshot, fileId, session->sessionId);
        const std::int64_t size = message.fileSize.value_or(file->second.file.size);
        view.transferredBytes += nearest(static_cast<double>(size) * p);
        progressSum += p;
      } else if (finished(fingerprint)) {
        view.transferredBytes += message.fileSize.value_or(0);
        progressSum += 1.0;
      }
    }
    // The mean of the members' fractions, not a ratio of bytes, so the bar still moves when the
    // message has no file size and totalBytes is 0.
    view.progress = std::clamp(progressSum / static_cast<double>(targets), 0.0, 1.0);
    view.totalBytes = targets * message.fileSize.value_or(0);
  } else {
    // A whole folder sent to several members: items is the byte count one member receives. With
    // 3000 bytes and 2 targets the total is 6000, and one finished member whose session is gone
    // gives 3000, progress 0.5.
    std::int64_t items = 0;
    for (const GroupFileTransferItem& item : aggregate.items) items += item.fileSize;
    for (const auto& [fingerprint, sessionId] : aggregate.sessionByFingerprint) {
      if (const SendSessionState* session = held(sessionId)) {
        for (const auto& [id, file] : session->files) {
          const double q = file.status == FileStatus::finished
                               ? 1.0
                               : progressOf(snapshot, id, session->sessionId);
          view.transferredBytes += nearest(static_cast<double>(file.file.size) * q);
        }
      } else if (finished(fingerprint)) {
        view.transferredBytes += items;
      }
    }
    view.totalBytes = items * targets;
    view.progress = fraction(view.transferredBytes, view.totalBytes);
  }
  // Set for a single file too, since the view covers all the members' sessions. No speed is set,
  // as the members' sessions have no common start time here.
  view.wholeSession = true;
  view.canCancel = aggregate.hasPendingSessions();
  view.successCount = aggregate.successCount();
  view.targetCount = aggregate.totalTargets();
  view.group = true;
  return view;
}

std::optional<TransferViewModel> outgoing(const ChatMessage& message, const std::string& sessionId,
                                          const TransferSnapshot& snapshot) {
  if (!snapshot.sendSessions) return std::nullopt;
  const auto found = snapshot.sendSessions->find(sessionId);
  if (found == snapshot.sendSessions->end()) return std::nullopt;
  const SendSessionState& session = found->second;
  TransferViewModel view{.sessionId = sessionId, .outgoing = true};
  // No file id means the message stands for a folder, so every file of the session is summed.
  if (!message.transferFileId) {
    addWholeSession(view, session.files, sessionId, snapshot);
  } else {
    const auto file = session.files.find(*message.transferFileId);
    if (file == session.files.end()) return std::nullopt;
    const FileStatus status = file->second.status;
    // A file in any other state loses its row at once, even while the rest of the session goes on.
    // The incoming side differs: there a finished file keeps its row.
    if (status != FileStatus::queue && status != FileStatus::sending) return std::nullopt;
    const std::int64_t size = message.fileSize.value_or(file->second.file.size);
    view.progress = progressOf(snapshot, *message.transferFileId, sessionId);
    view.transferredBytes = nearest(static_cast<double>(size) * view.progress);
    view.totalBytes = size;
  }
  // A send can be canceled while it waits for an answer, while it runs, and after it finished with
  // errors.
  view.canCancel = session.status == SessionStatus::waiting ||
                   session.status == SessionStatus::sending ||
                   session.status == SessionStatus::finishedWithErrors;
  // Must follow the byte counts above, because the speed is computed from transferredBytes.
  setSpeed(view, session.startTime, snapshot.nowMillis);
  return view;
}

std::optional<TransferViewModel> incoming(const ChatMessage& message, const std::string& sessionId,
                                          const TransferSnapshot& snapshot) {
  if (!snapshot.receiveSessions) return std::nullopt;
  const auto found = snapshot.receiveSessions->find(sessionId);
  // The entry must also carry the id it was looked up by; otherwise the message gets no view.
  if (found == snapshot.receiveSessions->end() || found->second.sessionId != sessionId) {
    return std::nullopt;
  }
  const ReceiveSessionState& session = found->second;
  TransferViewModel view{.sessionId = sessionId, .outgoing = false};
  if (!message.transferFileId) {
    addWholeSession(view, session.files, sessionId, snapshot);
  } else {
    // The delivery decides when the row goes; until then a finished file (whose progress is
    // forgotten) shows whole.
    const auto file = session.files.find(*message.transferFileId);
    const bool finished =
        file != session.files.end() && file->second.status == FileStatus::finished;
    // The message's size wins over the session's. With neither known it stays 0, and the row shows
    // its progress over 0 bytes.
    std::int64_t size = 0;
    if (message.fileSize) {
      size = *message.fileSize;
    } else if (file != session.files.end()) {
      size = file->second.file.size;
    }
    view.progress = finished ? 1.0 : progressOf(snapshot, *message.transferFileId, sessionId);
    view.transferredBytes = nearest(static_cast<double>(size) * view.progress);
    view.totalBytes = size;
  }
  // Narrower than for sends: a receive session that is still waiting offers no cancel here.
  view.canCancel = session.status == SessionStatus::sending;
  setSpeed(view, session.startTime, snapshot.nowMillis);
  return view;
}

}  // namespace

std::optional<TransferViewModel> resolveTransfer(const ChatMessage& message,
                                                 const TransferSnapshot& snapshot) {
  // Past this check the session id is known to be set, which the dereference below relies on.
  if (message.kind != ChatMessageKind::file || message.delivery != ChatMessageDelivery::sending ||
      !message.transferSessionId) {
    return std::nullopt;
  }
  const std::string& sessionId = *message.transferSessionId;
  // An outgoing id that names no group send falls through to the plain send sessions. Incoming
  // messages are not looked up among the groups.
  if (message.outgoing && snapshot.groupFiles) {
    if (const GroupFileTransferAggregate* aggregate = snapshot.groupFiles->find(sessionId))
      return groupView(message, *aggregate, snapshot);
  }
  return message.outgoing ? outgoing(message, sessionId, snapshot)
                          : incoming(message, sessionId, snapshot);
}

std::map<std::string, TransferViewModel> resolveTransfers(const std::vector<ChatMessage>& messages,
                                                          const TransferSnapshot& snapshot) {
  std::map<std::string, TransferViewModel> views;
  for (const ChatMessage& message : messages) {
    // resolveTransfer makes the same check; testing it here spares the call for messages already
    // settled.
    if (message.delivery != ChatMessageDelivery::sending) continue;
    // emplace keeps the first view if two messages share an id.
    if (auto view = resolveTransfer(message, snapshot)) views.emplace(message.id, std::move(*view));
  }
  return views;
}

}  // namespace zt::app
