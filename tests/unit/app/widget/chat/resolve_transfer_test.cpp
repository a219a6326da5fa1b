/*
 * Checks how a file message is turned into the view of its running transfer: progress, bytes,
 * speed and whether it can be cancelled. Rig holds send and receive sessions and a snapshot that
 * points at them, and a table compares resolveTransfer() with the expected view for each message.
 * The last test does the same for a group send, where one message stands for the sends to several
 * members. Time and progress come from the snapshot, so the results do not depend on a clock.
 */
#include "app/widget/chat/resolve_transfer.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt::app {
namespace {

using common::FileStatus;
using common::SessionStatus;

// In milliseconds; the start times below are set relative to it.
constexpr std::int64_t kNow = 1'000'000;
constexpr std::int64_t kMiB = 1 << 20;

SendingFile sendingFile(const std::string& id, std::int64_t size, FileStatus status) {
  return SendingFile{.file = {.id = id, .fileName = id, .size = size}, .status = status};
}

ReceivingFile receivingFile(const std::string& id, std::int64_t size, FileStatus status) {
  return ReceivingFile{.file = {.id = id, .fileName = id, .size = size}, .status = status};
}

// Without a file id the message stands for the whole session. The delivery is "sending" for both
// directions, and tests that need another one change it afterwards.
ChatMessage fileMessage(bool outgoing, std::string session, std::optional<std::string> file,
                        std::optional<std::int64_t> size = std::nullopt) {
  return ChatMessage{.id = "m",
                     .kind = ChatMessageKind::file,
                     .delivery = ChatMessageDelivery::sending,
                     .outgoing = outgoing,
                     .content = "x.bin",
                     .fileSize = size,
                     .transferSessionId = std::move(session),
                     .transferFileId = std::move(file)};
}

// The snapshot holds pointers to the two maps in this same object. A copied or moved Rig would
// still point at the maps of the old one, so use it where it was built.
struct Rig {
  Rig() {
    SendSessionState send{
        .sessionId = "send", .status = SessionStatus::sending, .startTime = kNow - 2000};
    // The four files add up to 400 bytes plus 3 MiB, the total that the folder case expects.
    send.files.insert_or_assign("a", sendingFile("a", 100, FileStatus::finished));
    send.files.insert_or_assign("b", sendingFile("b", 200, FileStatus::sending));
    send.files.insert_or_assign("c", sendingFile("c", 100, FileStatus::queue));
    send.files.insert_or_assign("big", sendingFile("big", 3 * kMiB, FileStatus::sending));
    sends.insert_or_assign("send", send);
    SendSessionState fresh = send;
    fresh.sessionId = "fresh";
    fresh.startTime = kNow;  // not in the past: no speed
    sends.insert_or_assign("fresh", fresh);

    // The session is "waiting", not "sending", so its views must not offer to cancel. It began
    // 1000 ms ago, which makes the expected speed equal to the bytes moved.
    ReceiveSessionState receive{
        .sessionId = "recv", .status = SessionStatus::waiting, .startTime = kNow - 1000};
    receive.files.insert_or_assign("r1", receivingFile("r1", 1000, FileStatus::finished));
    receive.files.insert_or_assign("r2", receivingFile("r2", 1000, FileStatus::sending));
    receives.insert_or_assign("recv", receive);
    ReceiveSessionState moved = receive;
    moved.sessionId = "other";
    // Stored under the key "stale" while the session calls itself "other". A lookup by that key
    // must not accept it.
    receives.insert_or_assign("stale", moved);

    snapshot = {.sendSessions = &sends,
                .receiveSessions = &receives,
                .progress =
                    [](const std::string& file, const std::string&) {
                      // The answer depends on the file alone; the session id is ignored, so "send"
                      // and "fresh" report the same progress.
                      if (file == "b" || file == "big" || file == "r2") return 0.5;
                      if (file == "a") return 0.25;  // finished files count in full regardless
                      return 0.0;
                    },
                .nowMillis = kNow};
  }
  SendSessions sends;
  platform::json::LinkedMap<std::string, ReceiveSessionState> receives;
  TransferSnapshot snapshot;
};

TEST(ResolveTransferTest, ViewsOfSendAndReceiveSessions) {
  Rig rig;
  struct Case {
    const char* name;
    ChatMessage message;
    std::optional<TransferViewModel> view;
  };
  // Both this message and the next name a file that is really being sent, so only the kind or the
  // delivery can be the reason for having no view.
  ChatMessage text = fileMessage(true, "send", "big");
  text.kind = ChatMessageKind::text;
  ChatMessage sent = fileMessage(true, "send", "big");
  sent.delivery = ChatMessageDelivery::sent;
  // Half of 3 MiB, 1572864 bytes. Sent over 2000 ms, that gives 786432 bytes per second.
  const std::int64_t half = 3 * kMiB / 2;
  // In the folder case "a" counts its full 100 bytes despite its 0.25, "b" gives 100 of 200, "c"
  // nothing and "big" half of 3 MiB. That is 1573064 of 3146128 bytes. The speed is the bytes
  // moved times 1000, divided by the milliseconds since the start.
  const std::vector<Case> cases = {
      {"a text never has one", text, std::nullopt},
      {"a sent file has none", sent, std::nullopt},
      {"missing session", fileMessage(true, "gone", "big"), std::nullopt},
      {"one file still sending", fileMessage(true, "send", "big"),
       TransferViewModel{.sessionId = "send",
                         .outgoing = true,
                         .canCancel = true,
                         .progress = 0.5,
                         .transferredBytes = half,
                         .totalBytes = 3 * kMiB,
                         .bytesPerSecond = half * 1000 / 2000}},
      {"its file finished while the session still sends", fileMessage(true, "send", "a"),
       std::nullopt},
      {"a start that is not in the past gives no speed", fileMessage(true, "fresh", "big"),
       TransferViewModel{.sessionId = "fresh",
                         .outgoing = true,
                         .canCancel = true,
                         .progress = 0.5,
                         .transferredBytes = half,
                         .totalBytes = 3 * kMiB}},
      {"nothing moved yet gives no speed", fileMessage(true, "send", "c", 100),
       TransferViewModel{
           .sessionId = "send", .outgoing = true, .canCancel = true, .totalBytes = 100}},
      {"folder: finished files in full, others by progress",
       fileMessage(true, "send", std::nullopt),
       TransferViewModel{.sessionId = "send",
                         .outgoing = true,
                         .canCancel = true,
                         .progress = (100.0 + 100 + half) / (400 + 3 * kMiB),
                         .transferredBytes = 100 + 100 + half,
                         .totalBytes = 400 + 3 * kMiB,
                         .bytesPerSecond = (200 + half) * 1000 / 2000,
                         .wholeSession = true}},
      {"incoming file: cancel only while the session sends", fileMessage(false, "recv", "r2"),
       TransferViewModel{.sessionId = "recv",
                         .outgoing = false,
                         .progress = 0.5,
                         .transferredBytes = 500,
                         .totalBytes = 1000,
                         .bytesPerSecond = 500}},
      // Its progress is forgotten once it finished; the row stays until the delivery changes.
      {"incoming file finished before its delivery: whole", fileMessage(false, "recv", "r1"),
       TransferViewModel{.sessionId = "recv",
                         .outgoing = false,
                         .progress = 1.0,
                         .transferredBytes = 1000,
                         .totalBytes = 1000,
                         .bytesPerSecond = 1000}},
      {"incoming without size and unknown file: zero of zero", fileMessage(false, "recv", "nope"),
       TransferViewModel{.sessionId = "recv", .outgoing = false}},
      {"incoming folder", fileMessage(false, "recv", std::nullopt),
       TransferViewModel{.sessionId = "recv",
                         .outgoing = false,
                         .progress = 0.75,
                         .transferredBytes = 1500,
                         .totalBytes = 2000,
                         .bytesPerSecond = 1500,
                         .wholeSession = true}},
      {"a receive session kept under another id", fileMessage(false, "stale", "r2"), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto view = resolveTransfer(c.message, rig.snapshot);
    EXPECT_EQ(view.has_value(), c.view.has_value()) << c.name;
    // Goes on only when both views exist. A mismatch was already reported above, and reading an
    // empty optional must be avoided.
    if (!view || !c.view) continue;
    EXPECT_DOUBLE_EQ(view->progress, c.view->progress) << c.name;
    TransferViewModel expected = *c.view;
    // Progress was compared with a tolerance above. Taking over the actual value lets the exact
    // comparison below cover all the other fields without failing on rounding.
    expected.progress = view->progress;
    EXPECT_EQ(*view, expected) << c.name << ": " << view->transferredBytes << "/"
                               << view->totalBytes << " speed " << view->bytesPerSecond.value_or(-1)
                               << " cancel " << view->canCancel;
  }

  // The list's views: only messages in delivery, keyed by id.
  std::vector<ChatMessage> list = {fileMessage(true, "send", "big"), sent};
  // Both messages were built with the id "m". The second gets its own, so that the result shows
  // which of the two was kept.
  list[1].id = "done";
  const auto views = resolveTransfers(list, rig.snapshot);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_TRUE(views.contains("m"));
}

}  // namespace
}  // namespace zt::app

namespace zt::app {
namespace {

// One group send to B, C and D: B's session still sends, C's is gone after finishing, D's is
// gone after failing. Its messages are shown as the sum of the members' sends.
TEST(ResolveTransferTest, GroupViewsSumTheMembersSends) {
  SendSessions sends;
  SendSessionState toB{.sessionId = "sB", .status = SessionStatus::sending};
  toB.files.insert_or_assign("f1", sendingFile("f1", 100, FileStatus::sending));
  toB.files.insert_or_assign("f2", sendingFile("f2", 50, FileStatus::finished));
  sends.insert_or_assign("sB", toB);
  // A send session under the aggregate's own id: the aggregate comes first.
  sends.insert_or_assign("agg", SendSessionState{.sessionId = "agg"});
  // Statuses are recorded only for C and D, whose sessions are no longer in the map. B's state has
  // to come from its live session.
  GroupFileTransferAggregate aggregate{
      .id = "agg",
      .targetFingerprints = {"B", "C", "D"},
      .items = {{.fileId = "f1", .fileSize = 100}, {.fileId = "f2", .fileSize = 50}},
      .sessionByFingerprint = {{"B", "sB"}, {"C", "sC"}, {"D", "sD"}},
      .sessionStatusByFingerprint = {{"C", SessionStatus::finished},
                                     {"D", SessionStatus::finishedWithErrors}}};
  const GroupFileTransferState groups = GroupFileTransferState{}.with(aggregate);
  const TransferSnapshot snapshot{
      .sendSessions = &sends,
      .groupFiles = &groups,
      .progress = [](const std::string& file, const std::string& session) {
        // B reports 0.5 for both of its files, yet f2 is finished and must count in full.
        return session == "sB" ? 0.5 : 0.0;
      }};

  struct Case {
    const char* name;
    ChatMessage message;
    std::optional<TransferViewModel> view;
  };
  // The parts shared by the expected views. C is the one success of three targets; D ended with
  // errors and does not count. No speed is expected.
  const TransferViewModel group{.sessionId = "agg",
                                .outgoing = true,
                                .canCancel = true,  // B has not finished
                                .wholeSession = true,
                                .successCount = 1,
                                .targetCount = 3,
                                .group = true};
  // Fills in the three values that differ between the cases. The folder case, for example, has B
  // with 50 + 50, C with 150 and D with 0, which makes 250 of 3 x 150 bytes.
  auto with = [group](double progress, std::int64_t moved, std::int64_t total) {
    TransferViewModel view = group;
    view.progress = progress;
    view.transferredBytes = moved;
    view.totalBytes = total;
    return view;
  };
  const std::vector<Case> cases = {
      // B half of 100, C all of it, D nothing: 150 of 3 x 100.
      {"one file", fileMessage(true, "agg", "f1", 100), with(0.5, 150, 300)},
      // B: 50 of f1 and all of f2; C: both files in full.
      {"folder", fileMessage(true, "agg", std::nullopt), with(250.0 / 450, 250, 450)},
      {"an incoming message of the same id is no group send", fileMessage(false, "agg", "f1"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto view = resolveTransfer(c.message, snapshot);
    // Once this holds, a view that exists also has an expected one, so checking one of them is
    // enough below.
    ASSERT_EQ(view.has_value(), c.view.has_value()) << c.name;
    if (!view) continue;
    EXPECT_DOUBLE_EQ(view->progress, c.view->progress) << c.name;
    TransferViewModel expected = *c.view;
    expected.progress = view->progress;
    EXPECT_EQ(*view, expected) << c.name << ": " << view->transferredBytes << "/"
                               << view->totalBytes;
  }
  // The text ends with the number of successful members out of all targets.
  EXPECT_EQ(transferText(with(0.5, 150, 300)), "150 B / 300 B  1/3");

  // Every member done: nothing left to cancel.
  aggregate.sessionStatusByFingerprint["B"] = SessionStatus::finished;
  // B's session in the map still says "sending", so the status recorded in the aggregate has to
  // take precedence over it.
  const GroupFileTransferState done = GroupFileTransferState{}.with(aggregate);
  // Keeps the same sessions and progress, so the group state is the only difference from the cases
  // above.
  TransferSnapshot after = snapshot;
  after.groupFiles = &done;
  const auto view = resolveTransfer(fileMessage(true, "agg", "f1", 100), after);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->canCancel);
  // B and C succeeded. D is over too, so it no longer allows a cancel, but it is not counted as a
  // success.
  EXPECT_EQ(view->successCount, 2);
}

}  // namespace
}  // namespace zt::app
