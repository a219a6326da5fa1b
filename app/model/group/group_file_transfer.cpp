/*
 * Folds the per-member outcomes of a group file send into one delivery and classifies why a member
 * failed. A target is either listed as offline or unsupported, or is followed by its session
 * status; the counts, the pending test and computeDelivery derive from these on each call and
 * store nothing. The JSON functions write and read this record, and withInterruptedPendingSessions
 * closes sends that a restart cut off. Changes return a new aggregate or state and leave the old
 * one as it was.
 */
#include "app/model/group/group_file_transfer.h"

#include <algorithm>
#include <array>

#include "app/model/chat/chat_json_reader.h"
#include "platform/json/mapper.h"

namespace zt::app {

using common::SessionStatus;
using platform::json::Json;

namespace {

// Indexed by the enum's numeric value, so the order must match GroupFileFailureReason entry for
// entry. These names are also what the JSON holds; renaming one makes stored records read as
// unknown.
constexpr std::array<std::string_view, 13> kReasonNames = {
    "none",          "offline",         "unsupported",      "rejected",
    "recipientBusy", "tooManyAttempts", "canceledBySender", "canceledByReceiver",
    "timeout",       "networkError",    "transferError",    "interrupted",
    "unknown"};

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Absent and blank text both give "", so callers need a single empty test.
std::string lowerTrimmed(const std::optional<std::string>& text) {
  if (!text) return {};
  const auto first = text->find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text->find_last_not_of(" \t\r\n\f\v");
  std::string out = text->substr(first, last - first + 1);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // outside ASCII can have as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool hasAny(const std::string& text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return text.find(p) != std::string::npos; });
}

// A name the mapper rejects becomes a failure instead of failing the whole read. The member then
// counts as ended, not as pending.
SessionStatus statusOf(const std::string& name) {
  try {
    return platform::json::fromJson<SessionStatus>(Json(name));
  } catch (const std::exception&) {
    return SessionStatus::finishedWithErrors;
  }
}

std::string statusName(SessionStatus status) {
  return platform::json::toJson(status).get<std::string>();
}

// Repeats are dropped and the first place is kept: ["a","b","a"] gives a, b. failureCount adds
// list sizes, so a repeated fingerprint would otherwise count twice. A missing key gives an empty
// list.
std::vector<std::string> textList(const chat_json::Reader& reader, std::string_view key) {
  std::vector<std::string> out;
  if (const Json* list = reader.optionalArray(key)) {
    for (const Json& v : *list) {
      if (!v.is_string()) reader.fail(key, "expected text");
      const std::string s = v.get<std::string>();
      if (!contains(out, s)) out.push_back(s);
    }
  }
  return out;
}

// One value that is not text fails the whole read; no partial map is returned.
std::map<std::string, std::string> textMap(const chat_json::Reader& reader, std::string_view key) {
  std::map<std::string, std::string> out;
  if (const Json* object = reader.find(key)) {
    if (!object->is_object()) reader.fail(key, "expected an object");
    for (const auto& [k, v] : object->items()) {
      if (!v.is_string()) reader.fail(key, "expected text");
      out[k] = v.get<std::string>();
    }
  }
  return out;
}

}  // namespace

std::string_view groupFileFailureReasonName(GroupFileFailureReason reason) {
  return kReasonNames[static_cast<std::size_t>(reason)];
}

// The position in the table is the enum value, the reverse of groupFileFailureReasonName.
GroupFileFailureReason groupFileFailureReasonOf(std::string_view name) {
  for (std::size_t i = 0; i < kReasonNames.size(); ++i) {
    if (kReasonNames[i] == name) return static_cast<GroupFileFailureReason>(i);
  }
  return GroupFileFailureReason::unknown;
}

// Statuses not listed, among them waiting, sending and finished, are not failures. A new failing
// status must be added here, or failureCount will miss it.
bool isFailureSessionStatus(SessionStatus status) {
  switch (status) {
    case SessionStatus::finishedWithErrors:
    case SessionStatus::declined:
    case SessionStatus::recipientBusy:
    case SessionStatus::tooManyAttempts:
    case SessionStatus::canceledBySender:
    case SessionStatus::canceledByReceiver:
      return true;
    default:
      return false;
  }
}

// A specific status decides alone and the error text is ignored. The text is searched only for
// finishedWithErrors, which says nothing about the cause; statuses that are not failures give
// none.
GroupFileFailureReason classifyGroupFileFailureReason(const std::optional<std::string>& error,
                                                      SessionStatus status) {
  using R = GroupFileFailureReason;
  switch (status) {
    case SessionStatus::declined:
      return R::rejected;
    case SessionStatus::recipientBusy:
      return R::recipientBusy;
    case SessionStatus::tooManyAttempts:
      return R::tooManyAttempts;
    case SessionStatus::canceledBySender:
      return R::canceledBySender;
    case SessionStatus::canceledByReceiver:
      return R::canceledByReceiver;
    case SessionStatus::finishedWithErrors:
      break;
    default:
      return R::none;
  }
  const std::string text = lowerTrimmed(error);
  if (text.empty()) return R::unknown;
  // The order of the searches settles texts that match several: "Connection timed out" contains
  // both "timed out" and "connection", and ends as timeout because this test comes first.
  if (hasAny(text, {"timeout", "timed out"})) return R::timeout;
  // The fragments must be lower case, since the text was lowered; "sendRequest" would never match.
  if (hasAny(text, {"socket", "connection", "network", "refused", "sendrequest"})) {
    return R::networkError;
  }
  if (hasAny(text, {"upload", "save file", "invalid token"})) return R::transferError;
  return R::unknown;
}

// Tells whether a session is expected for the member, not whether one exists. It does not check
// that the fingerprint is a target.
bool GroupFileTransferAggregate::reachable(const std::string& fingerprint) const {
  return !contains(offlineFingerprints, fingerprint) &&
         !contains(unsupportedFingerprints, fingerprint);
}

int GroupFileTransferAggregate::successCount() const {
  return static_cast<int>(
      std::count_if(sessionStatusByFingerprint.begin(), sessionStatusByFingerprint.end(),
                    [](const auto& e) { return e.second == SessionStatus::finished; }));
}

// Adds failed sessions to members that never got one: one declined, two offline and one
// unsupported give 4. The sum assumes that a member appears in just one of these groups.
int GroupFileTransferAggregate::failureCount() const {
  const auto failed =
      std::count_if(sessionStatusByFingerprint.begin(), sessionStatusByFingerprint.end(),
                    [](const auto& e) { return isFailureSessionStatus(e.second); });
  return static_cast<int>(failed + offlineFingerprints.size() + unsupportedFingerprints.size());
}

// A reachable target without a status counts as pending, so a send whose sessions are still being
// created is not taken for finished. Offline and unsupported targets are skipped, as no status
// will come for them.
bool GroupFileTransferAggregate::hasPendingSessions() const {
  for (const std::string& target : targetFingerprints) {
    if (!reachable(target)) continue;
    const auto status = sessionStatusByFingerprint.find(target);
    if (status == sessionStatusByFingerprint.end() || status->second == SessionStatus::waiting ||
        status->second == SessionStatus::sending) {
      return true;
    }
  }
  return false;
}

// Pending sessions win over failures: with one member declined and another still sending, the
// result is sending, and it turns to failed only once the last session ends. One failed or offline
// member is then enough for failed, even if the others finished.
ChatMessageDelivery GroupFileTransferAggregate::computeDelivery() const {
  if (hasPendingSessions()) return ChatMessageDelivery::sending;
  // False for an empty target list too, which therefore ends as failed.
  const bool anyReachable = std::any_of(targetFingerprints.begin(), targetFingerprints.end(),
                                        [this](const std::string& t) { return reachable(t); });
  const bool allFinished =
      std::all_of(sessionStatusByFingerprint.begin(), sessionStatusByFingerprint.end(),
                  [](const auto& e) { return e.second == SessionStatus::finished; });
  // all_of is true for an empty map, so allFinished alone proves nothing; the size comparison also
  // requires as many statuses as sessions.
  if (anyReachable && sessionStatusByFingerprint.size() == sessionByFingerprint.size() &&
      allFinished && failureCount() == 0) {
    return ChatMessageDelivery::sent;
  }
  if (failureCount() > 0 || !anyReachable) return ChatMessageDelivery::failed;
  // Left for the case without failures where the counts disagree, such as one finished status but
  // no recorded session.
  return ChatMessageDelivery::sending;
}

// Uses the same pending test as hasPendingSessions, so the result has no pending session, and
// computeDelivery gives failed for it if anything was changed. Finished and already failed members
// keep their status and reason.
GroupFileTransferAggregate GroupFileTransferAggregate::withInterruptedPendingSessions() const {
  if (!hasPendingSessions()) return *this;
  GroupFileTransferAggregate next = *this;
  for (const std::string& target : targetFingerprints) {
    if (!reachable(target)) continue;
    const auto status = next.sessionStatusByFingerprint.find(target);
    if (status == next.sessionStatusByFingerprint.end() ||
        status->second == SessionStatus::waiting || status->second == SessionStatus::sending) {
      // Status and reason are set together, since finishedWithErrors alone would not tell a
      // restart from a transfer that broke. The subscript also adds the entry when the target had
      // no status yet.
      next.sessionStatusByFingerprint[target] = SessionStatus::finishedWithErrors;
      next.failureReasonByFingerprint[target] = GroupFileFailureReason::interrupted;
    }
  }
  return next;
}

Json toJson(const GroupFileTransferAggregate& a) {
  Json object = Json::object();
  object["id"] = a.id;
  object["groupId"] = a.groupId;
  object["groupName"] = a.groupName;
  object["memberCount"] = a.memberCount;
  object["createdAt"] = a.createdAt;
  object["targetFingerprints"] = a.targetFingerprints;
  object["memberAliasByFingerprint"] = Json(a.memberAliasByFingerprint);
  Json items = Json::object();
  // Keyed by fileId, so file ids must be distinct within an aggregate; a later item with the same
  // id replaces the earlier one.
  for (const GroupFileTransferItem& item : a.items) {
    Json entry = Json::object();
    entry["fileId"] = item.fileId;
    entry["messageId"] = item.messageId;
    entry["fileName"] = item.fileName;
    entry["fileSize"] = item.fileSize;
    // A missing path is written as null, so the key is present in each entry.
    entry["filePath"] = item.filePath ? Json(*item.filePath) : Json(nullptr);
    items[item.fileId] = std::move(entry);
  }
  object["items"] = std::move(items);
  object["sessionByFingerprint"] = Json(a.sessionByFingerprint);
  Json statuses = Json::object();
  for (const auto& [k, v] : a.sessionStatusByFingerprint) statuses[k] = statusName(v);
  object["sessionStatusByFingerprint"] = std::move(statuses);
  Json reasons = Json::object();
  for (const auto& [k, v] : a.failureReasonByFingerprint) {
    reasons[k] = std::string(groupFileFailureReasonName(v));
  }
  object["failureReasonByFingerprint"] = std::move(reasons);
  object["offlineFingerprints"] = a.offlineFingerprints;
  object["unsupportedFingerprints"] = a.unsupportedFingerprints;
  return object;
}

// Missing keys give empty text, 0 or empty containers, so a record lacking some fields still
// loads.
GroupFileTransferAggregate groupFileTransferAggregateFromJson(const Json& json) {
  const chat_json::Reader reader(json, "GroupFileTransferAggregate");
  GroupFileTransferAggregate a;
  a.id = reader.optionalText("id").value_or("");
  a.groupId = reader.optionalText("groupId").value_or("");
  a.groupName = reader.optionalText("groupName").value_or("");
  a.memberCount = static_cast<int>(reader.optionalInteger("memberCount").value_or(0));
  a.createdAt = reader.optionalInteger("createdAt").value_or(0);
  a.targetFingerprints = textList(reader, "targetFingerprints");
  a.memberAliasByFingerprint = textMap(reader, "memberAliasByFingerprint");
  if (const Json* items = reader.find("items")) {
    if (!items->is_object()) reader.fail("items", "expected an object");
    // The key is not used; the id comes from the entry's own fileId, and an entry without one gets
    // "".
    for (const auto& [key, value] : items->items()) {
      const chat_json::Reader item(value, "GroupFileTransferItem");
      a.items.push_back(
          GroupFileTransferItem{.fileId = item.optionalText("fileId").value_or(""),
                                .messageId = item.optionalText("messageId").value_or(""),
                                .fileName = item.optionalText("fileName").value_or(""),
                                .fileSize = item.optionalInteger("fileSize").value_or(0),
                                .filePath = item.optionalText("filePath")});
    }
  }
  a.sessionByFingerprint = textMap(reader, "sessionByFingerprint");
  // Read as text first and converted after: a status that is not text fails the read, while an
  // unknown name becomes finishedWithErrors.
  for (const auto& [k, v] : textMap(reader, "sessionStatusByFingerprint")) {
    a.sessionStatusByFingerprint[k] = statusOf(v);
  }
  for (const auto& [k, v] : textMap(reader, "failureReasonByFingerprint")) {
    a.failureReasonByFingerprint[k] = groupFileFailureReasonOf(v);
  }
  a.offlineFingerprints = textList(reader, "offlineFingerprints");
  a.unsupportedFingerprints = textList(reader, "unsupportedFingerprints");
  return a;
}

Json toJson(const GroupFileTransferContext& context) {
  Json object = Json::object();
  object["groupId"] = context.groupId;
  object["groupName"] = context.groupName;
  object["memberCount"] = context.memberCount;
  object["ownerFingerprint"] = context.ownerFingerprint;
  return object;
}

// A null pointer and a JSON null both mean that the request belongs to no group.
std::optional<GroupFileTransferContext> tryGroupFileTransferContextFromJson(const Json* json) {
  if (json == nullptr || json->is_null()) return std::nullopt;
  const chat_json::Reader reader(*json, "GroupFileTransferContext");
  GroupFileTransferContext context;
  context.groupId = reader.optionalText("groupId").value_or("");
  context.groupName = reader.optionalText("groupName").value_or("");
  // Trimming serves the test only; the name " Team " passes and keeps its spaces. The return comes
  // before memberCount is read, so a wrong type there does not fail a context that is dropped
  // anyway.
  if (lowerTrimmed(context.groupId).empty() || lowerTrimmed(context.groupName).empty()) {
    return std::nullopt;
  }
  context.memberCount = reader.optionalInteger("memberCount").value_or(0);
  context.ownerFingerprint = reader.optionalText("ownerFingerprint").value_or("");
  return context;
}

// The pointer refers into this state's map and must not be used after the state is gone.
const GroupFileTransferAggregate* GroupFileTransferState::find(const std::string& id) const {
  const auto it = aggregates.find(id);
  return it == aggregates.end() ? nullptr : &it->second;
}

GroupFileTransferState GroupFileTransferState::with(GroupFileTransferAggregate aggregate) const {
  GroupFileTransferState next = *this;
  // Tested before the insert, so an update keeps its place in order and only a new id is appended.
  if (!next.aggregates.contains(aggregate.id)) next.order.push_back(aggregate.id);
  // Copied because aggregate, and its id with it, is moved into the map by the next call.
  std::string id = aggregate.id;
  next.aggregates.insert_or_assign(std::move(id), std::move(aggregate));
  return next;
}

}  // namespace zt::app
