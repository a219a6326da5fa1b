#pragma once
// What a message bubble shows of a live transfer and the texts around it. Plain values and pure
// functions (no Qt), so the list model, the delegate and the tests share one set of rules.

#include <cstdint>
#include <optional>
#include <string>

#include "app/model/chat/chat_message.h"
#include "app/model/group/group_file_transfer.h"

namespace zt::app {

// The live transfer behind one file message; made fresh from the session states on every change.
struct TransferViewModel {
  std::string sessionId{};  // send session, receive session or group aggregate id
  bool outgoing = true;
  bool canCancel = false;
  double progress = 0;  // 0..1
  std::int64_t transferredBytes = 0;
  std::int64_t totalBytes = 0;
  std::optional<std::int64_t> bytesPerSecond{};  // none when it cannot be computed
  bool wholeSession = false;                     // a folder message or a group view
  int successCount = 0;                          // group views only
  int targetCount = 0;                           // group views only
  bool group = false;                            // the view is a group aggregate's

  bool operator==(const TransferViewModel&) const = default;
};

// Bytes per second, truncated; none when no time has passed (end at or before start).
std::optional<std::int64_t> getFileSpeed(std::int64_t bytes, std::int64_t endMillis,
                                         std::int64_t startMillis);

// "0:07", "12:05", "3h 4m", "2d 3h 4m"; "--" at speed 0 with bytes left, "0:00" with none.
std::string getRemainingTime(std::int64_t bytesPerSecond, std::int64_t remainingBytes);

// A file message with a session and no file id: it stands for a whole folder.
bool isFolderMessage(const ChatMessage& message);
// A file (not a folder) whose name says image or video: drawn as a preview, without a bubble.
bool isMediaMessage(const ChatMessage& message);
// Not while still in delivery, and only with a path.
bool canOpenMessageTarget(const ChatMessage& message);

// "14:05", "14:05  sent", or with a transfer "14:05  1.5 MB/3.0 MB". localTime is "HH:mm".
std::string metaText(const ChatMessage& message, const std::optional<TransferViewModel>& transfer,
                     const std::string& localTime);
// The message's local time as "HH:mm"; "" when it is out of range.
std::string localTimeText(const ChatMessage& message);

// "1.5 MB / 3.0 MB  512.0 KB/s"; groups end with "  1/3" in place of the speed.
std::string transferText(const TransferViewModel& transfer);

// A member's line in a group send's details: "Offline", "failed (unsupported)", "sent",
// "sending", or "failed" with its reason in brackets when one is known.
std::string memberStatusLabel(const GroupFileTransferAggregate& aggregate,
                              const std::string& fingerprint);
// The fixed short name of a failure reason ("busy", "declined", ...; "unknown" for none).
std::string_view failureReasonLabel(GroupFileFailureReason reason);

// Where opening a message leads on the desktop: a folder, and the file in it to select ("" to
// open the folder itself). None when the message cannot be opened.
struct OpenTarget {
  std::string folder{};
  std::string selectFileName{};
  bool operator==(const OpenTarget&) const = default;
};
std::optional<OpenTarget> openTargetFor(const ChatMessage& message);

}  // namespace zt::app
