/*
 * Checks the functions that turn plain transfer and message values into what the chat shows or
 * opens. No widget or event loop is needed, since the functions take values and return values, so
 * a table of inputs and expected results covers most branches. Speeds and remaining times come
 * first, then the one-line texts under a message, then the labels of group members, and last the
 * decisions about opening a file and treating it as media. The expected time of day is computed in
 * the machine's own time zone, so that test does not depend on where it runs.
 */
#include "app/widget/chat/transfer_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace zt::app {
namespace {

TEST(TransferViewTest, GetFileSpeedIsBytesPerSecondTruncatedAndAbsentWithoutElapsedTime) {
  struct Case {
    std::int64_t bytes, end, start;
    std::optional<std::int64_t> speed;
  };
  // Times are in milliseconds, so the speed is bytes * 1000 / (end - start): 1 byte in 3 ms gives
  // 1000 / 3 = 333. The last row needs 64-bit arithmetic throughout, because 3 GiB * 1000 is about
  // 3.2e12 and even the result, 2147483648, is one more than a signed 32-bit integer holds.
  const std::vector<Case> cases = {
      {1000, 2000, 1000, 1000},
      {1, 3, 0, 333},  // truncated toward zero
      {0, 2000, 1000, 0},
      {5000, 1000, 1000, std::nullopt},  // no time has passed: no division by zero
      {5000, 900, 1000, std::nullopt},   // end before start
      {3LL << 30, 1500, 0, (3LL << 30) * 1000 / 1500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getFileSpeed(c.bytes, c.end, c.start), c.speed)
        << c.bytes << " bytes from " << c.start << " to " << c.end;
  }
}

TEST(TransferViewTest, GetRemainingTimeTexts) {
  struct Case {
    std::int64_t speed, remaining;
    const char* text;
  };
  // Seconds left are remaining bytes divided by speed, so 7999 at 1000 B/s gives 7. The first two
  // rows fix the order of the checks: nothing left reads "0:00" even at speed 0, and only bytes
  // still to send at speed 0 give "--". From 3600 seconds on the seconds are dropped, and from
  // 86400 on days are added: 183845 seconds is 2d 3h 4m.
  const std::vector<Case> cases = {
      {0, 5, "--"},           {0, 0, "0:00"},
      {1, 0, "0:00"},         {1, 7, "0:07"},
      {1000, 7999, "0:07"},  // seconds truncated
      {1, 59, "0:59"},        {1, 60, "1:00"},
      {1, 725, "12:05"},      {1, 3599, "59:59"},
      {1, 3600, "1h 0m"},     {1, 3 * 3600 + 4 * 60 + 59, "3h 4m"},
      {1, 86400, "1d 0h 0m"}, {1, 2 * 86400 + 3 * 3600 + 4 * 60 + 5, "2d 3h 4m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getRemainingTime(c.speed, c.remaining), c.text)
        << c.remaining << " bytes at " << c.speed << " B/s";
  }
}

TEST(TransferViewTest, MetaLineShowsTheDeliveryLabelOrTheTransferredBytes) {
  // Sizes are shown in steps of 1024: 1536 * 1024 bytes is 1.5 MB and 3 << 20 is 3.0 MB.
  const TransferViewModel transfer{.transferredBytes = 1536 * 1024, .totalBytes = 3 << 20};
  struct Case {
    ChatMessageKind kind;
    ChatMessageDelivery delivery;
    bool outgoing;
    bool withTransfer;
    const char* text;
  };
  using K = ChatMessageKind;
  using D = ChatMessageDelivery;
  // A system message shows the time alone, whatever its delivery state. An unfinished message
  // reads "sending" or "receiving" by its direction, and a received one adds no label. In the last
  // row the transfer's bytes take the place of the "sending" that the same message would otherwise
  // show.
  const std::vector<Case> cases = {
      {K::system, D::sent, true, false, "14:05"},
      {K::text, D::sending, true, false, "14:05  sending"},
      {K::file, D::sending, false, false, "14:05  receiving"},
      {K::file, D::sent, true, false, "14:05  sent"},
      {K::text, D::failed, true, false, "14:05  failed"},
      {K::text, D::received, false, false, "14:05"},
      {K::file, D::sending, true, true, "14:05  1.5 MB/3.0 MB"},
  };
  for (const Case& c : cases) {
    const ChatMessage message{.kind = c.kind, .delivery = c.delivery, .outgoing = c.outgoing};
    EXPECT_EQ(metaText(message, c.withTransfer ? std::optional(transfer) : std::nullopt, "14:05"),
              c.text);
  }
}

TEST(TransferViewTest, TheMetaTimeIsTheLocalHourAndMinute) {
  // The second and third values are the first and last millisecond of the same minute, so they
  // must give the same text. The -1 is one millisecond before the epoch.
  for (const std::int64_t millis : {0LL, 1797429900000LL, 1797429959999LL, -1LL}) {
    // Integer division truncates toward zero, so -1 / 1000 would be second 0. Taking one off for a
    // negative remainder rounds down to second -1, which is 23:59 UTC on the day before and not
    // 00:00.
    time_t seconds = static_cast<time_t>(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
    tm local{};
    ASSERT_NE(::localtime_r(&seconds, &local), nullptr);
    char expected[8];
    std::snprintf(expected, sizeof expected, "%02d:%02d", local.tm_hour, local.tm_min);
    EXPECT_EQ(localTimeText(ChatMessage{.timestamp = millis}), expected) << millis;
  }
  // This is some 285,000 years after 1970; a time that cannot be represented gives an empty text.
  EXPECT_EQ(localTimeText(ChatMessage{.timestamp = 9'000'000'000'000'000}), "")
      << "beyond the date range";
}

TEST(TransferViewTest, TransferTextAddsTheSpeedOrTheGroupCount) {
  const TransferViewModel base{.transferredBytes = 1536 * 1024, .totalBytes = 3 << 20};
  TransferViewModel fast = base;
  fast.bytesPerSecond = 512 * 1024;
  TransferViewModel stalled = base;
  // A measured speed of zero must print like no speed at all, without "0 B/s".
  stalled.bytesPerSecond = 0;
  // Copied from the transfer with a speed, so the expected "1/3" proves that the group count
  // replaces the speed and is not added to it.
  TransferViewModel group = fast;
  group.group = true;
  group.successCount = 1;
  group.targetCount = 3;
  EXPECT_EQ(transferText(base), "1.5 MB / 3.0 MB");
  EXPECT_EQ(transferText(stalled), "1.5 MB / 3.0 MB");
  EXPECT_EQ(transferText(fast), "1.5 MB / 3.0 MB  512.0 KB/s");
  EXPECT_EQ(transferText(group), "1.5 MB / 3.0 MB  1/3");
}

TEST(TransferViewTest, AGroupSendsMemberStatesFirstMatchWins) {
  using common::SessionStatus;
  using R = GroupFileFailureReason;
  // OFF and OLD also carry a finished status, so they would read "sent" if the session status were
  // looked at before the offline and unsupported lists. NEW has no entry in either map and counts
  // as still sending. BARE has no failure reason and NONE has the reason none; both must end in a
  // plain "failed" without brackets.
  const GroupFileTransferAggregate aggregate{
      .targetFingerprints = {"OFF", "OLD", "DONE", "WAIT", "NEW", "BARE", "NONE", "BUSY", "GONE"},
      .sessionStatusByFingerprint = {{"OFF", SessionStatus::finished},
                                     {"OLD", SessionStatus::finished},
                                     {"DONE", SessionStatus::finished},
                                     {"WAIT", SessionStatus::waiting},
                                     {"BARE", SessionStatus::finishedWithErrors},
                                     {"NONE", SessionStatus::declined},
                                     {"BUSY", SessionStatus::recipientBusy},
                                     {"GONE", SessionStatus::finishedWithErrors}},
      .failureReasonByFingerprint = {{"NONE", R::none},
                                     {"BUSY", R::recipientBusy},
                                     {"GONE", R::interrupted}},
      .offlineFingerprints = {"OFF"},
      .unsupportedFingerprints = {"OLD"}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OFF", "Offline"},
      {"OLD", "failed (unsupported)"},
      {"DONE", "sent"},
      {"WAIT", "sending"},
      {"NEW", "sending"},
      {"BARE", "failed"},
      {"NONE", "failed"},
      {"BUSY", "failed (busy)"},
      {"GONE", "failed (interrupted)"},
  };
  for (const auto& [fingerprint, label] : cases)
    EXPECT_EQ(memberStatusLabel(aggregate, fingerprint), label) << fingerprint;
  EXPECT_EQ(failureReasonLabel(R::tooManyAttempts), "rate-limited");
  EXPECT_EQ(failureReasonLabel(R::canceledByReceiver), "declined");
  // On its own the reason none reads "unknown", yet the NONE member above shows no "(unknown)", so
  // the member label has to treat none as a missing reason.
  EXPECT_EQ(failureReasonLabel(R::none), "unknown");
}

TEST(TransferViewTest, OpeningSelectsTheFileInItsFolderOrOpensAFolderItself) {
  struct Case {
    const char* name;
    ChatMessage message;
    std::optional<OpenTarget> target;
  };
  const ChatMessage received{.kind = ChatMessageKind::file,
                             .delivery = ChatMessageDelivery::received,
                             .content = "a.txt",
                             .filePath = "/home/u/Downloads/a.txt",
                             .transferSessionId = "r",
                             .transferFileId = "1"};
  // A session id without a file id marks a folder message. The folder is named like a picture, so
  // the extension must not decide: its own path is opened and nothing is selected in it.
  ChatMessage folder = received;
  folder.filePath = "/home/u/Downloads/Holiday.jpg";
  folder.transferFileId.reset();
  ChatMessage sending = received;
  sending.delivery = ChatMessageDelivery::sending;
  ChatMessage noPath = received;
  noPath.filePath = "";
  // Cutting "/a.txt" at its last slash leaves an empty folder, which has to become "/".
  ChatMessage atRoot = received;
  atRoot.filePath = "/a.txt";
  // A content URI is not a file system path, so it is passed on whole and not split into folder
  // and name.
  ChatMessage content = received;
  content.filePath = "content://media/1";
  const std::vector<Case> cases = {
      {"received file", received, OpenTarget{"/home/u/Downloads", "a.txt"}},
      {"folder message", folder, OpenTarget{"/home/u/Downloads/Holiday.jpg", ""}},
      {"still sending", sending, std::nullopt},
      {"empty path", noPath, std::nullopt},
      {"file at the root", atRoot, OpenTarget{"/", "a.txt"}},
      {"content uri", content, OpenTarget{"content://media/1", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(openTargetFor(c.message), c.target) << c.name;
}

TEST(TransferViewTest, MediaIsAFileNamedAsImageOrVideoButNeverAFolder) {
  ChatMessage photo{.kind = ChatMessageKind::file, .content = "IMG_1.jpeg", .transferFileId = "1"};
  ChatMessage clip = photo;
  clip.content = "clip.mp4";
  // Keeps the name IMG_1.jpeg, so only the missing file id beside a session id rules it out.
  ChatMessage folder = photo;
  folder.transferSessionId = "s";
  folder.transferFileId.reset();
  // The name would pass as a picture; the kind is what rejects it.
  ChatMessage text{.kind = ChatMessageKind::text, .content = "look.png"};
  ChatMessage document = photo;
  document.content = "notes.pdf";
  EXPECT_TRUE(isMediaMessage(photo));
  EXPECT_TRUE(isMediaMessage(clip));
  EXPECT_FALSE(isMediaMessage(folder));
  EXPECT_FALSE(isMediaMessage(text));
  EXPECT_FALSE(isMediaMessage(document));
}

}  // namespace
}  // namespace zt::app
