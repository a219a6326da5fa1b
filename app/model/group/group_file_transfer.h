#pragma once
// A file send to a group: one ordinary send session per reachable member, tracked as one
// GroupFileTransferAggregate, whose outcomes fold into one delivery for the chat messages and
// one failure reason per member. GroupFileTransferContext rides in every member's request so
// the receiver files the files under the group.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_enums.h"
#include "common/model/dto/session_status.h"
#include "platform/json/codec.h"

namespace zt::app {

enum class GroupFileFailureReason {
  none,
  offline,
  unsupported,
  rejected,
  recipientBusy,
  tooManyAttempts,
  canceledBySender,
  canceledByReceiver,
  timeout,
  networkError,
  transferError,
  interrupted,
  unknown,
};

std::string_view groupFileFailureReasonName(GroupFileFailureReason reason);
// Unknown names read as unknown.
GroupFileFailureReason groupFileFailureReasonOf(std::string_view name);

struct GroupFileTransferItem {
  std::string fileId{};
  std::string messageId{};
  std::string fileName{};
  std::int64_t fileSize = 0;
  std::optional<std::string> filePath{};
  bool operator==(const GroupFileTransferItem&) const = default;
};

struct GroupFileTransferAggregate {
  std::string id{};
  std::string groupId{};
  std::string groupName{};
  int memberCount = 0;
  std::int64_t createdAt = 0;
  std::vector<std::string> targetFingerprints{};
  std::map<std::string, std::string> memberAliasByFingerprint{};
  std::vector<GroupFileTransferItem> items{};  // file order; written keyed by fileId
  std::map<std::string, std::string> sessionByFingerprint{};
  std::map<std::string, common::SessionStatus> sessionStatusByFingerprint{};
  std::map<std::string, GroupFileFailureReason> failureReasonByFingerprint{};
  std::vector<std::string> offlineFingerprints{};
  std::vector<std::string> unsupportedFingerprints{};

  bool reachable(const std::string& fingerprint) const;
  int totalTargets() const { return static_cast<int>(targetFingerprints.size()); }
  int successCount() const;
  int failureCount() const;
  bool hasPendingSessions() const;
  ChatMessageDelivery computeDelivery() const;
  // After a restart: every reachable member still pending ends finishedWithErrors, interrupted.
  GroupFileTransferAggregate withInterruptedPendingSessions() const;

  bool operator==(const GroupFileTransferAggregate&) const = default;
};

bool isFailureSessionStatus(common::SessionStatus status);
GroupFileFailureReason classifyGroupFileFailureReason(const std::optional<std::string>& error,
                                                      common::SessionStatus status);

platform::json::Json toJson(const GroupFileTransferAggregate& aggregate);
// Throws platform::json::MappingError for values of the wrong type.
GroupFileTransferAggregate groupFileTransferAggregateFromJson(const platform::json::Json& json);

struct GroupFileTransferContext {
  std::string groupId{};
  std::string groupName{};
  std::int64_t memberCount = 0;
  std::string ownerFingerprint{};
};

platform::json::Json toJson(const GroupFileTransferContext& context);
// None without a value or with a blank id or name; MappingError for values of the wrong type.
std::optional<GroupFileTransferContext> tryGroupFileTransferContextFromJson(
    const platform::json::Json* json);

struct GroupFileSendResult {
  std::string aggregateId{};
  std::vector<std::string> startedFingerprints{};
  std::vector<std::string> offlineFingerprints{};
  std::vector<std::string> unsupportedFingerprints{};
};

struct GroupFileTransferState {
  std::vector<std::string> order{};
  std::map<std::string, GroupFileTransferAggregate> aggregates{};
  const GroupFileTransferAggregate* find(const std::string& id) const;
  GroupFileTransferState with(GroupFileTransferAggregate aggregate) const;
  bool operator==(const GroupFileTransferState&) const = default;
};

}  // namespace zt::app
