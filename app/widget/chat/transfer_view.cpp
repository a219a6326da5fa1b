/*
 * Derives the texts and open targets of a message bubble from the message, its optional transfer
 * view and a group send's state. The functions keep no state, but several take their wording from
 * the current translations through t(), so the same input reads differently after a language
 * change. The folder test feeds both the media test and the open target, and canOpenMessageTarget
 * guards the path that openTargetFor dereferences.
 */
#include "app/widget/chat/transfer_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "app/provider/locale/locale_settings.h"
#include "app/provider/selection/file_path_helpers.h"

namespace zt::app {

namespace {

// A text shorter than the prefix simply compares unequal, so no length check is needed first.
bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Pads to two digits but does not cut: 7 gives "07" and 123 gives "123". The buffer has room for
// any 64 bit value with its sign.
std::string twoDigits(std::int64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(value));
  return buffer;
}

}  // namespace

std::optional<std::int64_t> getFileSpeed(std::int64_t bytes, std::int64_t endMillis,
                                         std::int64_t startMillis) {
  const std::int64_t elapsed = endMillis - startMillis;
  if (elapsed <= 0) return std::nullopt;
  // Multiplying before dividing keeps the fraction of a second: 5000 bytes in 3000 ms give 1666,
  // where whole seconds per byte count first would lose the remainder.
  return bytes * 1000 / elapsed;
}

std::string getRemainingTime(std::int64_t bytesPerSecond, std::int64_t remainingBytes) {
  // Handled first, as the speed is the divisor below.
  if (bytesPerSecond == 0) return remainingBytes > 0 ? "--" : "0:00";
  const std::int64_t seconds = remainingBytes / bytesPerSecond;
  const auto& texts = t().progressPage.remainingTime;
  if (seconds < 60) return texts.seconds(twoDigits(seconds));
  if (seconds < 3600) return texts.minutes(seconds / 60, twoDigits(seconds % 60));
  // Each unit is the remainder of the next larger one. 3725 seconds give 1 hour and 125 / 60 = 2
  // minutes; 90061 seconds give 1 day, 1 hour and 1 minute. Leftover seconds are dropped from an
  // hour upwards.
  if (seconds < 86400) return texts.hours(seconds / 3600, seconds % 3600 / 60);
  return texts.days(seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60);
}

bool isFolderMessage(const ChatMessage& message) {
  return message.kind == ChatMessageKind::file && message.transferSessionId &&
         !message.transferFileId;
}

bool isMediaMessage(const ChatMessage& message) {
  // Folders are ruled out before the name is looked at, so a folder called "trip.jpg" is not drawn
  // as a picture.
  if (message.kind != ChatMessageKind::file || isFolderMessage(message)) return false;
  const common::FileType type = guessFileType(message.content);
  return type == common::FileType::image || type == common::FileType::video;
}

bool canOpenMessageTarget(const ChatMessage& message) {
  return message.delivery != ChatMessageDelivery::sending && message.filePath &&
         !message.filePath->empty();
}

std::string localTimeText(const ChatMessage& message) {
  try {
    // Time of day is what remains after flooring to the day, then floored to the minute, so
    // 14:05:59 reads "14:05". An exception on the way gives an empty text instead of reaching the
    // caller.
    const auto local = message.timestampDateTime();
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::minutes>(local - day));
    return twoDigits(clock.hours().count()) + ":" + twoDigits(clock.minutes().count());
  } catch (const std::exception&) {
    return {};
  }
}

std::string metaText(const ChatMessage& message, const std::optional<TransferViewModel>& transfer,
                     const std::string& localTime) {
  if (message.kind == ChatMessageKind::system) return localTime;
  // A live transfer replaces the delivery label, so "sending" appears only when no view was
  // resolved for the message.
  if (transfer) {
    return localTime + "  " + asReadableFileSize(transfer->transferredBytes) + "/" +
           asReadableFileSize(transfer->totalBytes);
  }
  std::string_view label;
  switch (message.delivery) {
    case ChatMessageDelivery::sending:
      label = message.outgoing ? t().chatUi.metaSending() : t().chatUi.metaReceiving();
      break;
    case ChatMessageDelivery::sent:
      label = t().chatUi.metaSent();
      break;
    case ChatMessageDelivery::failed:
      label = t().chatUi.metaFailed();
      break;
    case ChatMessageDelivery::received:
      break;
  }
  // Received messages have no label and show the time alone, without the two trailing spaces.
  if (label.empty()) return localTime;
  return localTime + "  " + std::string(label);
}

// These names are fixed English and do not follow the language, unlike the "failed" text
// memberStatusLabel puts before them.
std::string_view failureReasonLabel(GroupFileFailureReason reason) {
  using R = GroupFileFailureReason;
  switch (reason) {
    case R::offline:
      return "offline";
    case R::unsupported:
      return "unsupported";
    case R::rejected:
      return "rejected";
    case R::recipientBusy:
      return "busy";
    case R::tooManyAttempts:
      return "rate-limited";
    case R::canceledBySender:
      return "canceled";
    case R::canceledByReceiver:
      return "declined";
    case R::timeout:
      return "timeout";
    case R::networkError:
      return "network";
    case R::transferError:
      return "transfer";
    case R::interrupted:
      return "interrupted";
    // Both leave the switch and share the final return, as would a value outside the enum.
    case R::unknown:
    case R::none:
      break;
  }
  return "unknown";
}

std::string memberStatusLabel(const GroupFileTransferAggregate& aggregate,
                              const std::string& fingerprint) {
  const auto listed = [&fingerprint](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), fingerprint) != list.end();
  };
  const std::string failed(t().chatUi.metaFailed());
  // The two lists are checked before the session status, so a member on one of them gets that
  // label whatever status is also stored. Offline wins if a member is on both.
  if (listed(aggregate.offlineFingerprints)) return std::string(t().general.offline());
  if (listed(aggregate.unsupportedFingerprints)) return failed + " (unsupported)";
  const auto status = aggregate.sessionStatusByFingerprint.find(fingerprint);
  if (status != aggregate.sessionStatusByFingerprint.end() &&
      status->second == common::SessionStatus::finished) {
    return std::string(t().chatUi.metaSent());
  }
  // A member with no status yet counts as sending. From here on the status exists and is an end
  // other than finished, which leaves only the failure texts.
  if (status == aggregate.sessionStatusByFingerprint.end() ||
      status->second == common::SessionStatus::waiting ||
      status->second == common::SessionStatus::sending) {
    return std::string(t().chatUi.metaSending());
  }
  const auto reason = aggregate.failureReasonByFingerprint.find(fingerprint);
  // No reason gives plain "failed", while a stored unknown reason gives "failed (unknown)".
  if (reason == aggregate.failureReasonByFingerprint.end() ||
      reason->second == GroupFileFailureReason::none) {
    return failed;
  }
  return failed + " (" + std::string(failureReasonLabel(reason->second)) + ")";
}

std::string transferText(const TransferViewModel& transfer) {
  std::string text = asReadableFileSize(transfer.transferredBytes) + " / " +
                     asReadableFileSize(transfer.totalBytes);
  // Groups return before the speed is looked at: with 1 of 3 members done the text ends in "1/3".
  if (transfer.group) {
    return text + "  " + std::to_string(transfer.successCount) + "/" +
           std::to_string(transfer.targetCount);
  }
  if (transfer.bytesPerSecond && *transfer.bytesPerSecond > 0) {
    text += "  " + asReadableFileSize(*transfer.bytesPerSecond) + "/s";
  }
  return text;
}

std::optional<OpenTarget> openTargetFor(const ChatMessage& message) {
  if (!canOpenMessageTarget(message)) return std::nullopt;
  const std::string& path = *message.filePath;
  // A content URI has no parent folder to cut out, and a folder message's path is itself the
  // folder, so both are opened as they are with nothing to select.
  if (startsWith(path, "content://") || isFolderMessage(message)) return OpenTarget{path, {}};
  const std::string name = fileName(path);
  // Cuts the name off by length, then strips the separators: "/home/a/b.txt" gives "/home/a" and
  // "b.txt". The loop stops at one character, so "/b.txt" keeps "/" as its folder.
  std::string folder = path.substr(0, path.size() - name.size());
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return OpenTarget{folder, name};
}

}  // namespace zt::app
