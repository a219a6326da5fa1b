/*
 * Checks the record kept for a file sent to a group: how the members' session outcomes fold into
 * one delivery, into counts and into failure reasons, and what survives a restart or a trip
 * through JSON. No transfer runs; each test starts from twoTargets() and edits its maps by hand.
 * The maps are keyed by member fingerprint, and a missing entry has a meaning of its own, such as
 * no session or no status yet. The last test covers the reader of the context that accompanies a
 * transfer.
 */
#include <gtest/gtest.h>

#include "app/model/group/group_file_transfer.h"

namespace zt::app {
namespace {

using common::SessionStatus;
using platform::json::Json;
using Reason = GroupFileFailureReason;

// Both members have a session but no status, which is the state of a transfer still pending.
GroupFileTransferAggregate twoTargets() {
  return GroupFileTransferAggregate{.id = "a1",
                                    .targetFingerprints = {"B", "C"},
                                    .items = {{.fileId = "f1", .messageId = "m1"}},
                                    .sessionByFingerprint = {{"B", "sB"}, {"C", "sC"}}};
}

struct DeliveryCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits or underscores.
  std::string name;
  std::map<std::string, SessionStatus> statuses;
  std::vector<std::string> offline;
  std::vector<std::string> targets;
  ChatMessageDelivery delivery;
};

class GroupFileDeliveryTest : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(GroupFileDeliveryTest, FoldsTheMembersOutcomes) {
  GroupFileTransferAggregate a = twoTargets();
  a.sessionStatusByFingerprint = GetParam().statuses;
  a.offlineFingerprints = GetParam().offline;
  a.targetFingerprints = GetParam().targets;
  // An offline member has no session, so its entry is removed to keep the record consistent with
  // the offline list.
  for (const std::string& fp : GetParam().offline) a.sessionByFingerprint.erase(fp);
  EXPECT_EQ(a.computeDelivery(), GetParam().delivery);
}

// One member still sending keeps the whole message at sending, even beside a finished one. Sent
// needs each target to have finished, and one decline is enough for failed. An empty target list
// also gives failed, not sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupFileDeliveryTest,
    ::testing::Values(DeliveryCase{"OneStillSending",
                                   {{"B", SessionStatus::finished}, {"C", SessionStatus::sending}},
                                   {},
                                   {"B", "C"},
                                   ChatMessageDelivery::sending},
                      DeliveryCase{"BothFinished",
                                   {{"B", SessionStatus::finished}, {"C", SessionStatus::finished}},
                                   {},
                                   {"B", "C"},
                                   ChatMessageDelivery::sent},
                      DeliveryCase{"OneDeclined",
                                   {{"B", SessionStatus::finished}, {"C", SessionStatus::declined}},
                                   {},
                                   {"B", "C"},
                                   ChatMessageDelivery::failed},
                      DeliveryCase{
                          "OnlyTargetOffline", {}, {"C"}, {"C"}, ChatMessageDelivery::failed},
                      DeliveryCase{"NoOtherMembers", {}, {}, {}, ChatMessageDelivery::failed}),
    [](const auto& info) { return info.param.name; });

TEST(GroupFileRecordsTest, CountsAndReasonOfADeclineBesideAFinish) {
  GroupFileTransferAggregate a = twoTargets();
  a.sessionStatusByFingerprint = {{"B", SessionStatus::finished}, {"C", SessionStatus::declined}};
  EXPECT_EQ(a.successCount(), 1);
  EXPECT_EQ(a.failureCount(), 1);
  // A decline is recognised by the status alone and needs no error text.
  EXPECT_EQ(classifyGroupFileFailureReason(std::nullopt, SessionStatus::declined),
            Reason::rejected);
}

TEST(GroupFileRecordsTest, ErrorTextsChooseTheReason) {
  // Matching ignores case, and both "timed out" and "timeout" mean a timeout. A text of blanks is
  // treated like a missing one, and wording that fits no rule gives unknown.
  const std::vector<std::pair<std::optional<std::string>, Reason>> cases = {
      {"Connection REFUSED", Reason::networkError},
      {"request timed out", Reason::timeout},
      {"Could not save file. Check receiving device for more information.", Reason::transferError},
      {"upload timeout", Reason::timeout},
      {std::nullopt, Reason::unknown},
      {"  ", Reason::unknown},
      {"something odd", Reason::unknown}};
  for (const auto& [text, reason] : cases) {
    EXPECT_EQ(classifyGroupFileFailureReason(text, SessionStatus::finishedWithErrors), reason)
        << text.value_or("(none)");
  }
  // The status comes first: a finished session has no failure reason, whatever its text says.
  EXPECT_EQ(classifyGroupFileFailureReason("refused", SessionStatus::finished), Reason::none);
}

// B was sending and C had no status at all. Both count as pending, since no session outlives the
// process, and both end as interrupted.
TEST(GroupFileRecordsTest, AfterARestartPendingMembersAreInterrupted) {
  GroupFileTransferAggregate a = twoTargets();
  a.targetFingerprints = {"B", "C", "D"};
  a.offlineFingerprints = {"D"};
  a.failureReasonByFingerprint = {{"D", Reason::offline}};
  a.sessionStatusByFingerprint = {{"B", SessionStatus::sending}};
  const GroupFileTransferAggregate after = a.withInterruptedPendingSessions();
  for (const char* fp : {"B", "C"}) {
    EXPECT_EQ(after.sessionStatusByFingerprint.at(fp), SessionStatus::finishedWithErrors);
    EXPECT_EQ(after.failureReasonByFingerprint.at(fp), Reason::interrupted);
  }
  // D has no status either, but its place in the offline list keeps it from being treated as
  // pending. Its original reason must not be overwritten.
  EXPECT_FALSE(after.sessionStatusByFingerprint.contains("D"));
  EXPECT_EQ(after.failureReasonByFingerprint.at("D"), Reason::offline);
  EXPECT_EQ(after.computeDelivery(), ChatMessageDelivery::failed);
}

TEST(GroupFileRecordsTest, JsonRoundTripsAndUnknownNamesFallBack) {
  GroupFileTransferAggregate a = twoTargets();
  a.sessionStatusByFingerprint = {{"B", SessionStatus::finished}};
  a.failureReasonByFingerprint = {{"C", Reason::timeout}};
  EXPECT_EQ(groupFileTransferAggregateFromJson(toJson(a)), a);
  Json stored = toJson(a);
  // Replaces valid names with ones the reader does not know. The status falls back to a final one,
  // so the member does not appear to be still sending, and the reason falls back to unknown.
  stored["sessionStatusByFingerprint"]["B"] = "vanished";
  stored["failureReasonByFingerprint"]["C"] = "gremlins";
  const GroupFileTransferAggregate read = groupFileTransferAggregateFromJson(stored);
  EXPECT_EQ(read.sessionStatusByFingerprint.at("B"), SessionStatus::finishedWithErrors);
  EXPECT_EQ(read.failureReasonByFingerprint.at("C"), Reason::unknown);
  // Unknown names are tolerated, but an item that is not an object makes the whole read fail.
  stored["items"] = Json::array({1});
  EXPECT_ANY_THROW(groupFileTransferAggregateFromJson(stored));
}

// The reader takes a pointer so that an absent value can be passed as null. Null, a blank id and a
// missing name all give no context instead of an exception.
TEST(GroupFileRecordsTest, AContextNeedsAnIdAndAName) {
  const Json blankId = Json::parse(R"({"groupId":"  ","groupName":"T"})");
  const Json noName = Json::parse(R"({"groupId":"g"})");
  const Json full = Json::parse(R"({"groupId":"g","groupName":"T","memberCount":3})");
  EXPECT_FALSE(tryGroupFileTransferContextFromJson(&blankId));
  EXPECT_FALSE(tryGroupFileTransferContextFromJson(&noName));
  EXPECT_FALSE(tryGroupFileTransferContextFromJson(nullptr));
  const auto context = tryGroupFileTransferContextFromJson(&full);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->memberCount, 3);
  // The owner is not required: when the key is missing, the field is left empty and the context is
  // still valid.
  EXPECT_EQ(context->ownerFingerprint, "");
}

}  // namespace
}  // namespace zt::app
