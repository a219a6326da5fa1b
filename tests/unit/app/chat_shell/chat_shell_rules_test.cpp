/*
 * Checks the plain functions behind the chat shell, which turn conversations, devices and stored
 * messages into what the lists show and what gets sent. They are called with small hand-made
 * values and no window, and the current time is passed in where one is needed, so the results do
 * not depend on when the tests run. The helpers at the top build the inputs and flatten the
 * results into strings, so that a failure prints something readable.
 */
#include "app/pages/chat/chat_shell_rules.h"

#include <gtest/gtest.h>

#include "platform/codec/bytes.h"

namespace zt::app {
namespace {

// The fingerprint is left empty, so a conversation made here can be matched to a device only by
// address unless a test fills it in.
ChatConversation conversation(std::string id, std::string title, std::int64_t updatedAt = 0,
                              std::optional<std::string> ip = std::nullopt,
                              std::string preview = {}) {
  return ChatConversation{.id = std::move(id),
                          .peerFingerprint = "",
                          .title = std::move(title),
                          .peerIp = std::move(ip),
                          .updatedAt = updatedAt,
                          .lastMessagePreview = std::move(preview)};
}

common::Device device(std::string alias, std::string fingerprint, std::optional<std::string> ip,
                      int port = 51516) {
  return common::Device{.ip = std::move(ip),
                        .port = port,
                        .fingerprint = std::move(fingerprint),
                        .alias = std::move(alias)};
}

std::vector<std::string> ids(const std::vector<ChatConversation>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

// Each device becomes "alias@ip:port". Without an address the middle part is empty, as in
// "Zulu@:51516".
std::vector<std::string> aliases(const std::vector<common::Device>& list) {
  std::vector<std::string> out;
  for (const auto& d : list)
    out.push_back(d.alias + "@" + d.ip.value_or("") + ":" + std::to_string(d.port));
  return out;
}

struct ConversationQueryCase {
  std::string name;
  std::string query;
  std::vector<std::string> expected;
};

TEST(ChatShellRulesTest, ConversationSearchTrimsLowersAndLooksAtTitleSubtitleAndIp) {
  // Alice's name is in the title of "a" but only in the preview of "b". A search that looked at
  // titles alone would miss "b".
  const std::vector<ChatConversation> list{
      conversation("a", "alice", 3, "10.0.0.7"),
      conversation("b", "Bob's PC", 2, "192.168.1.20", "see you at ALICE's"),
      conversation("c", "Carol", 1),
  };
  const std::vector<ConversationQueryCase> cases{
      {"capitals and spaces find lower case", " ALICE ", {"a", "b"}},
      {"empty keeps the order", "", {"a", "b", "c"}},
      {"only blanks count as empty", "   ", {"a", "b", "c"}},
      {"peer ip alone", "168.1", {"b"}},
      {"subtitle alone", "see you", {"b"}},
      {"nothing matches", "zed", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(filterConversations(list, c.query)), c.expected) << c.name;
}

TEST(ChatShellRulesTest, ContactsAreUniqueByFingerprintElseAddressAndSortedByCodeUnits) {
  const std::vector<common::Device> devices{
      device("zed", "FP1", "10.0.0.1"),       device("beta", "", "10.0.0.2", 1),
      device("Alpha", "", "10.0.0.2", 2),      // same IP, other port: both stay
      device("later zed", "FP1", "10.0.0.9"),  // same fingerprint: replaces the first in place
      device("Zulu", "FP2", std::nullopt),
  };
  // Capitals sort before small letters by code unit, which puts "Zulu" ahead of "beta". A sort
  // that ignored case or followed a locale would give another order.
  EXPECT_EQ(aliases(uniqueOnlineContacts(devices)),
            (std::vector<std::string>{"Alpha@10.0.0.2:2", "Zulu@:51516", "beta@10.0.0.2:1",
                                      "later zed@10.0.0.9:51516"}));
  // The query is trimmed and its case ignored, so " fp2 " finds fingerprint "FP2". Address and
  // alias are searched in the same way below.
  EXPECT_EQ(aliases(filterContacts(devices, " fp2 ")), (std::vector<std::string>{"Zulu@:51516"}));
  EXPECT_EQ(aliases(filterContacts(devices, "10.0.0.9")),
            (std::vector<std::string>{"later zed@10.0.0.9:51516"}));
  EXPECT_EQ(aliases(filterContacts(devices, "ALP")),
            (std::vector<std::string>{"Alpha@10.0.0.2:2"}));
}

TEST(ChatShellRulesTest, TargetIsFoundByFingerprintThenByIp) {
  const std::vector<common::Device> devices{device("no fp", "", "10.0.0.5"),
                                            device("by fp", "FP", "10.0.0.6")};
  // The two clues point to different devices: the address to "no fp", the fingerprint to "by fp".
  // The fingerprint has to win, because an address can pass to another device.
  ChatConversation byFingerprint = conversation("fp:FP", "x", 0, "10.0.0.5");
  byFingerprint.peerFingerprint = "FP";
  EXPECT_EQ(findTarget(byFingerprint, devices)->alias, "by fp");
  EXPECT_EQ(findTarget(conversation("ip:10.0.0.5", "x", 0, "10.0.0.5"), devices)->alias, "no fp");
  EXPECT_FALSE(findTarget(conversation("alias:x", "x"), devices));
  // An empty fingerprint on both sides is no match.
  EXPECT_FALSE(findTarget(conversation("alias:y", "y"), {device("z", "", std::nullopt)}));
}

TEST(ChatShellRulesTest, ConversationTimeShowsHoursTodayAndMonthDayBefore) {
  // What counts is the calendar day and not the distance in time. 23:59 the evening before is less
  // than eleven hours back, yet it already shows as a date.
  const QDateTime now(QDate(2026, 3, 14), QTime(10, 30));
  const QDateTime earlierToday(QDate(2026, 3, 14), QTime(0, 5));
  const QDateTime yesterdayLate(QDate(2026, 3, 13), QTime(23, 59));
  EXPECT_EQ(formatConversationTime(earlierToday.toMSecsSinceEpoch(), now), QStringLiteral("00:05"));
  EXPECT_EQ(formatConversationTime(yesterdayLate.toMSecsSinceEpoch(), now),
            QStringLiteral("03/13"));
}

TEST(ChatShellRulesTest, TransferredFilesSkipSendingAndPathlessAndTitleByConversation) {
  ChatConversation known = conversation("fp:A", "Alice");
  known.messageCount = 4;
  known.updatedAt = 99;
  auto file = [](std::string name, ChatMessageDelivery delivery, std::optional<std::string> path) {
    return ChatMessage{.kind = ChatMessageKind::file,
                       .delivery = delivery,
                       .content = std::move(name),
                       .filePath = std::move(path),
                       .fileSize = 12,
                       .timestamp = 1000};
  };
  // Four entries, two results: "busy.bin" is still being sent and "nopath.bin" has no place on
  // disk. The failed "old.bin" stays, since it has a path and is no longer under way.
  const std::vector<ChatStoredMessageEntry> entries{
      {"fp:A", file("done.bin", ChatMessageDelivery::sent, "/tmp/done.bin")},
      {"fp:A", file("busy.bin", ChatMessageDelivery::sending, "/tmp/busy.bin")},
      {"fp:A", file("nopath.bin", ChatMessageDelivery::received, std::nullopt)},
      {"fp:gone", file("old.bin", ChatMessageDelivery::failed, "/tmp/old.bin")},
  };
  const std::vector<TransferredFileItem> items = transferredFileItems(entries, {known});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].conversationTitle, "Alice");
  EXPECT_EQ(items[0].fileName, "done.bin");
  // Its conversation is not in the list, so the id takes the place of the title and the file is
  // still shown.
  EXPECT_EQ(items[1].conversationTitle, "fp:gone");
  EXPECT_EQ(items[1].delivery, ChatMessageDelivery::failed);

  EXPECT_EQ(transferredFilesKey({}), "");
  // Each conversation adds its id, message count and update time, and "|" separates them. A new
  // message changes the key, which tells a caller that its file list is out of date.
  EXPECT_EQ(transferredFilesKey({known, conversation("b", "B", 5)}), "fp:A:4:99|b:0:5");
}

TEST(ChatShellRulesTest, TextTravelsAsUtf8MessageFileNamedByMilliseconds) {
  // In UTF-8 the letters g, r, e and the space take one byte each, ü and ß two each and the hand
  // four: 4 + 4 + 4 = 12.
  const std::string text = "grüße 👋";
  const CrossFile file = textMessageFile(text, 1700000000123);
  EXPECT_EQ(file.name, "message_1700000000123.txt");
  EXPECT_EQ(file.fileType, common::FileType::text);
  EXPECT_EQ(file.size, 12);  // bytes, not the 7 characters
  EXPECT_EQ(file.bytes, platform::bytesOf(text));
  // The content is carried in memory, so there is no path to read from.
  EXPECT_FALSE(file.path);
}

TEST(ChatShellRulesTest, EmojiPanelOffersTwentyFourSingleCodePoints) {
  const auto& emojis = emojiCandidates();
  ASSERT_EQ(emojis.size(), 24u);
  // The comparison is with a list of one, so it fails if an emoji is made of several code points.
  EXPECT_EQ(emojis[0].toUcs4(), QList<uint>{0x1F600});
  EXPECT_EQ(emojis[19].toUcs4(), QList<uint>{0x2764});  // without a variation selector
  EXPECT_EQ(emojis[23].toUcs4(), QList<uint>{0x1F61C});
}

}  // namespace
}  // namespace zt::app
