/*
 * Pins down how chat messages, conversations and archive snapshots are written to and read from
 * JSON, and how the in-memory records and the chat state answer queries. The mapper tests feed
 * literal JSON to decode, or compare encoded output as text or after reading it back. Lenient and
 * strict reading of a message are held in two tables, whose rows each become a separate
 * parameterized test. The state tests start from a fixture that builds the same three
 * conversations anew on each call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/model/chat/chat_archive_snapshot.h"
#include "app/model/chat/chat_conversation.h"
#include "app/model/chat/chat_message.h"
#include "app/model/chat/chat_state.h"
#include "platform/json/mapper.h"
#include "tests/unit/app/chat/chat_store_fixture.h"

namespace zt::app {
namespace {

namespace json = platform::json;
using json::Json;
using json::MappingError;
using testing::conversation;
using testing::textMessage;

// Comparing the dumped text, not a parsed value, also fixes the key order. Optional fields without
// a value must appear as null; leaving their keys out would fail here.
TEST(ChatMessageJson, WritesAllThirteenKeysInOrderWithNulls) {
  const Json written = ChatMessageMapper::encode(textMessage("a", "hello", 77));
  EXPECT_EQ(
      written.dump(),
      R"({"id":"a","kind":"text","delivery":"received","outgoing":false,"content":"hello",)"
      R"("filePath":null,"fileSize":null,"transferSessionId":null,"transferFileId":null,)"
      R"("senderFingerprint":null,"senderAlias":null,"mediaAspectRatio":null,"timestamp":77})");
}

// The enums and the flag differ from what decode falls back to, so a key lost on the way would not
// pass as a default. The file size, 1234567890123, does not fit in 32 bits and would expose a
// narrowing conversion.
TEST(ChatMessageJson, RoundTripKeepsEveryField) {
  const ChatMessage message{.id = "x",
                            .kind = ChatMessageKind::file,
                            .delivery = ChatMessageDelivery::failed,
                            .outgoing = true,
                            .content = "photo.jpg",
                            .filePath = "/tmp/photo.jpg",
                            .fileSize = 1234567890123,
                            .transferSessionId = "s",
                            .transferFileId = "f",
                            .senderFingerprint = "FP",
                            .senderAlias = "Ann",
                            .mediaAspectRatio = 1.5,
                            .timestamp = 1700000000000};
  EXPECT_EQ(ChatMessageMapper::decode(ChatMessageMapper::encode(message)), message);
}

// The check is a function because the rows assert on different fields. The name becomes part of
// the test name, so it must be unique in the table and made of letters, digits or underscores.
struct MessageDefaultCase {
  const char* name;
  const char* json;
  std::function<void(const ChatMessage&)> check;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const MessageDefaultCase& c, std::ostream* os) {
  *os << c.name;
}

class ChatMessageDefaults : public ::testing::TestWithParam<MessageDefaultCase> {};

// Decoding must succeed for every row here; a MappingError would escape and fail the test. Rows
// that must be refused belong in the wrong-type table below.
TEST_P(ChatMessageDefaults, MissingOrUnknownValuesFallBack) {
  GetParam().check(ChatMessageMapper::decode(Json::parse(GetParam().json)));
}

// An unknown enum name such as "video" falls back to text just as a missing kind does, so an
// unrecognised value does not make the message unreadable. A kind that is not a string is refused
// instead, as the NumericKind row below shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatMessageDefaults,
    ::testing::Values(
        MessageDefaultCase{
            "NoDelivery", R"({"id":"a","timestamp":1})",
            [](const ChatMessage& m) { EXPECT_EQ(m.delivery, ChatMessageDelivery::received); }},
        MessageDefaultCase{"NoKind", R"({"id":"a","timestamp":1})",
                           [](const ChatMessage& m) { EXPECT_EQ(m.kind, ChatMessageKind::text); }},
        MessageDefaultCase{"UnknownKind", R"({"id":"a","kind":"video","timestamp":1})",
                           [](const ChatMessage& m) { EXPECT_EQ(m.kind, ChatMessageKind::text); }},
        MessageDefaultCase{
            "UnknownDelivery", R"({"id":"a","delivery":"lost","timestamp":1})",
            [](const ChatMessage& m) { EXPECT_EQ(m.delivery, ChatMessageDelivery::received); }},
        MessageDefaultCase{"IntegerAspectRatio", R"({"id":"a","mediaAspectRatio":2})",
                           [](const ChatMessage& m) {
                             // Stops this check when the value is absent, because the next line
                             // dereferences the optional. The JSON integer 2 has to arrive as the
                             // double 2.0.
                             ASSERT_TRUE(m.mediaAspectRatio);
                             EXPECT_DOUBLE_EQ(*m.mediaAspectRatio, 2.0);
                           }},
        MessageDefaultCase{"NullsAndMissing", R"({"id":"a","content":null,"outgoing":null})",
                           [](const ChatMessage& m) {
                             // Content and outgoing are present but null, while filePath and
                             // fileSize are absent. Plain fields take their default in the null
                             // case, and optional ones stay unset in the missing case.
                             EXPECT_EQ(m.content, "");
                             EXPECT_FALSE(m.outgoing);
                             EXPECT_FALSE(m.filePath);
                             EXPECT_FALSE(m.fileSize);
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

// The exact millisecond cannot be predicted, so the decoded time is bracketed between a clock
// reading taken before the decode and another taken after it.
TEST(ChatMessageJson, MissingTimestampTakesTheTimeOfReading) {
  const std::int64_t before = currentEpochMillis();
  const ChatMessage message = ChatMessageMapper::decode(Json::parse(R"({"id":"a"})"));
  EXPECT_GE(message.timestamp, before);
  EXPECT_LE(message.timestamp, currentEpochMillis());
}

// Each row holds JSON that parses correctly but must be refused by the mapper, together with the
// key that the error has to report.
struct WrongTypeCase {
  const char* name;
  const char* json;
  const char* key;  // the key the error names
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const WrongTypeCase& c, std::ostream* os) {
  *os << c.name;
}

class ChatMessageWrongTypes : public ::testing::TestWithParam<WrongTypeCase> {};

// FAIL returns from the test and does not throw a MappingError, so the handler below cannot hide
// it. An exception of another type, for example from malformed JSON in a row, is not caught here
// and fails the test.
TEST_P(ChatMessageWrongTypes, ReaderFailsNamingTheKey) {
  try {
    ChatMessageMapper::decode(Json::parse(GetParam().json));
    FAIL() << "read " << GetParam().json;
  } catch (const MappingError& error) {
    EXPECT_EQ(error.key(), GetParam().key);
    EXPECT_EQ(error.typeName(), "ChatMessage");
  }
}

// The id has no default, so missing and null are errors for it, although null is accepted for
// other fields. Numbers are not converted freely either: fileSize refuses 1.5, while
// mediaAspectRatio takes the integer 2 in the table above. Quoted numbers and booleans are refused
// too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatMessageWrongTypes,
    ::testing::Values(WrongTypeCase{"MissingId", R"({"content":"x"})", "id"},
                      WrongTypeCase{"NullId", R"({"id":null})", "id"},
                      WrongTypeCase{"NumericId", R"({"id":7})", "id"},
                      WrongTypeCase{"TextFileSize", R"({"id":"a","fileSize":"12"})", "fileSize"},
                      WrongTypeCase{"RealFileSize", R"({"id":"a","fileSize":1.5})", "fileSize"},
                      WrongTypeCase{"TextOutgoing", R"({"id":"a","outgoing":"true"})", "outgoing"},
                      WrongTypeCase{"NumericKind", R"({"id":"a","kind":1})", "kind"},
                      WrongTypeCase{"TextTimestamp", R"({"id":"a","timestamp":"1"})", "timestamp"},
                      WrongTypeCase{"TextAspect", R"({"id":"a","mediaAspectRatio":"2"})",
                                    "mediaAspectRatio"}),
    [](const auto& info) { return std::string(info.param.name); });

// A field left out of the argument keeps its old value, so an empty argument gives an equal
// message. Changing delivery must leave filePath alone, and a given filePath replaces the old one.
TEST(ChatMessageRecord, CopyWithAbsentArgumentsKeepsValues) {
  const ChatMessage message = testing::fileMessage("a", "doc.pdf", 5);
  EXPECT_EQ(message.copyWith({}), message);
  const ChatMessage changed = message.copyWith({.delivery = ChatMessageDelivery::failed});
  EXPECT_EQ(changed.delivery, ChatMessageDelivery::failed);
  EXPECT_EQ(changed.filePath, message.filePath);
  EXPECT_EQ(message.copyWith({.filePath = "/new"}).filePath, "/new");
}

// This form carries the type name, as in "ChatMessageKind.file", whereas the JSON holds just
// "file". For the whole message only one fragment is searched, so the rest of its layout is not
// fixed here.
TEST(ChatMessageRecord, TextFormNamesEnumsWithTheirType) {
  EXPECT_EQ(toString(ChatMessageKind::file), "ChatMessageKind.file");
  EXPECT_EQ(toString(ChatMessageDelivery::sending), "ChatMessageDelivery.sending");
  EXPECT_EQ(toString(ChatConversationType::group), "ChatConversationType.group");
  EXPECT_NE(json::toString(testing::fileMessage("a", "b", 1)).find("kind: ChatMessageKind.file"),
            std::string::npos);
}

// The limit equals 100,000,000 days of 86,400,000 milliseconds. The limit itself is still
// accepted, and one millisecond more throws, as does the same distance before the epoch.
TEST(ChatMessageRecord, TimestampDateTimeRefusesValuesBeyondTheDateRange) {
  ChatMessage message = textMessage("a", "x", 8'640'000'000'000'000);
  EXPECT_NO_THROW(message.timestampDateTime());
  message.timestamp = 8'640'000'000'000'001;
  EXPECT_THROW(message.timestampDateTime(), std::out_of_range);
  message.timestamp = -8'640'000'000'000'001;
  EXPECT_THROW(message.timestampDateTime(), std::out_of_range);
}

// This round trip is deliberately not exact: an unset kind is written as a null under its key, and
// reading that null gives text, not an unset value.
TEST(ChatConversationJson, LastMessageKindNullReadsBackAsTextWithoutMessages) {
  ChatConversation stored = conversation("fp:1");
  stored.lastMessageKind.reset();
  const Json written = ChatConversationMapper::encode(stored);
  ASSERT_TRUE(written.contains("lastMessageKind"));
  EXPECT_TRUE(written["lastMessageKind"].is_null());
  EXPECT_EQ(ChatConversationMapper::decode(written).lastMessageKind, ChatMessageKind::text);
}

// The bare 5 is not an object and is skipped, so three messages remain. With no summary stored,
// the count becomes 3, and the preview and kind come from message "c", the last one read. The
// missing type reads as direct.
TEST(ChatConversationJson, SummaryFallsBackToTheLastMessageRead) {
  const Json value = Json::parse(R"({"id":"fp:1","messages":[
      {"id":"a","content":"one"},{"id":"b","content":"two"},
      {"id":"c","kind":"file","content":"three.png"},5]})");
  const ChatConversation read = ChatConversationMapper::decode(value);
  EXPECT_EQ(testing::idsOf(read.messages), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(read.messageCount, 3);
  EXPECT_EQ(read.lastMessagePreview, "three.png");
  EXPECT_EQ(read.lastMessageKind, ChatMessageKind::file);
  EXPECT_EQ(read.type, ChatConversationType::direct);
}

// The stored count of 9 stands although only one message is listed, so the two may disagree. A
// stored kind with an unknown name still counts as stored: it reads as text and does not fall back
// to the message's file kind.
TEST(ChatConversationJson, StoredSummaryWinsOverMessages) {
  const Json value = Json::parse(R"({"id":"g","type":"group","messageCount":9,
      "lastMessagePreview":"p","lastMessageKind":"bogus","messages":[{"id":"a","kind":"file"}]})");
  const ChatConversation read = ChatConversationMapper::decode(value);
  EXPECT_EQ(read.type, ChatConversationType::group);
  EXPECT_EQ(read.messageCount, 9);
  EXPECT_EQ(read.lastMessagePreview, "p");
  EXPECT_EQ(read.lastMessageKind, ChatMessageKind::text);  // unknown name, not the message's
}

// The last row shows where skipping ends. A list element that is not an object is dropped, but an
// object with a numeric id makes the whole conversation fail.
TEST(ChatConversationJson, WrongTypesFail) {
  for (const char* text :
       {R"({"id":"a","title":5})", R"({"id":"a","messages":{}})", R"({"id":"a","unread":"1"})",
        R"({"title":"x"})", R"({"id":"a","messages":[{"id":3}]})"}) {
    EXPECT_THROW(ChatConversationMapper::decode(Json::parse(text)), MappingError) << text;
  }
}

// Only the file kind adds the "[File] " prefix, and only when there is a preview to put after it.
// An unset kind shows the preview as it is.
TEST(ChatConversationRecord, SubtitleByKindAndPreview) {
  struct Case {
    std::optional<ChatMessageKind> kind;
    std::string preview;
    std::string subtitle;
  };
  for (const Case& c : std::vector<Case>{{ChatMessageKind::file, "a.txt", "[File] a.txt"},
                                         {ChatMessageKind::text, "hello", "hello"},
                                         {ChatMessageKind::system, "Call ended", "Call ended"},
                                         {std::nullopt, "hello", "hello"},
                                         {ChatMessageKind::file, "", ""}}) {
    ChatConversation value = conversation("fp:1");
    value.lastMessageKind = c.kind;
    value.lastMessagePreview = c.preview;
    EXPECT_EQ(value.subtitle(), c.subtitle) << c.preview;
  }
}

// An explicit nullopt means the same as leaving the argument out, so copyWith cannot be used this
// way to clear peerIp. The id and fingerprint carry over while unread changes.
TEST(ChatConversationRecord, CopyWithNullKeepsAndNeverTouchesIdentity) {
  ChatConversation value = conversation("fp:1");
  value.peerIp = "10.0.0.2";
  value.peerFingerprint = "FP";
  const ChatConversation copy = value.copyWith({.peerIp = std::nullopt, .unread = 4});
  EXPECT_EQ(copy.peerIp, "10.0.0.2");
  EXPECT_EQ(copy.unread, 4);
  EXPECT_EQ(copy.id, "fp:1");
  EXPECT_EQ(copy.peerFingerprint, "FP");
}

// The numbers 300, 900 and 100 put the conversations in an order that differs from their ids, and
// the sorting test relies on that. Only "a" is given a message here, and it is also the selected
// one.
class ChatStateQueries : public ::testing::Test {
 protected:
  ChatState state() const {
    ChatState value;
    ChatConversation a = conversation("a", 300);
    a.messages = {textMessage("loaded", "x")};
    value.conversations.insert_or_assign("a", a);
    value.conversations.insert_or_assign("b", conversation("b", 900));
    value.conversations.insert_or_assign("c", conversation("c", 100));
    value.selectedConversationId = "a";
    return value;
  }
};

// Sorting 900, 300, 100 gives b, a, c. Neither insertion order nor id order would produce that
// list.
TEST_F(ChatStateQueries, SortedConversationsNewestFirst) {
  std::vector<std::string> ids;
  for (const ChatConversation& c : state().sortedConversations()) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c"}));
}

// Walks one conversation through a search. A stored query alone already hides the loaded messages,
// and the results take their place once they arrive.
TEST_F(ChatStateQueries, MessagesFollowTheSearchWhileAQueryIsStored) {
  ChatState value = state();
  EXPECT_EQ(testing::idsOf(value.messagesForConversation("a")), std::vector<std::string>{"loaded"});

  ChatMap<std::string> queries{{"a", "foo"}};
  value = value.copyWith({.searchQueryByConversation = queries});
  EXPECT_TRUE(value.messagesForConversation("a").empty());  // search still running

  ChatMap<std::vector<ChatMessage>> results{{"a", {textMessage("hit", "food")}}};
  value = value.copyWith({.searchResultsByConversation = results});
  EXPECT_EQ(testing::idsOf(value.messagesForConversation("a")), std::vector<std::string>{"hit"});

  // An empty map is a given value, so it replaces the stored queries, unlike an absent argument.
  // The results are still in the state, yet the loaded messages return, because it is the query
  // that decides which list is shown.
  value = value.copyWith({.searchQueryByConversation = ChatMap<std::string>{}});
  EXPECT_EQ(testing::idsOf(value.messagesForConversation("a")), std::vector<std::string>{"loaded"});
}

TEST_F(ChatStateQueries, UnknownIdsGiveEmptyAnswers) {
  const ChatState value = state();
  EXPECT_TRUE(value.messagesForConversation("zzz").empty());
  EXPECT_FALSE(value.hasMoreHistory("zzz"));
  EXPECT_FALSE(value.isLoadingRecentConversation("zzz"));
  EXPECT_FALSE(value.isLoadingOlderConversation("zzz"));
  EXPECT_FALSE(value.isSearchingConversation("zzz"));
  EXPECT_EQ(value.searchQueryForConversation("zzz"), "");
  // copyWith accepts an id that names no conversation, so callers must expect a null pointer even
  // when an id is selected.
  EXPECT_EQ(value.copyWith({.selectedConversationId = "zzz"}).selectedConversation(), nullptr);
}

// Since an absent id means keep the old one, clearing needs its own flag. The id given alongside
// it, "b", does exist, so the empty result can only come from the flag.
TEST_F(ChatStateQueries, ClearSelectionWinsOverAGivenId) {
  const ChatState value = state();
  ASSERT_NE(value.selectedConversation(), nullptr);
  EXPECT_EQ(value.selectedConversation()->id, "a");
  const ChatState cleared =
      value.copyWith({.selectedConversationId = "b", .clearSelectedConversation = true});
  EXPECT_FALSE(cleared.selectedConversationId);
  EXPECT_EQ(value.copyWith({}).selectedConversationId, "a");
}

// List elements that are not objects (7, "x" and null) are dropped and the others keep their
// order, which puts "b" at index 1. A missing schemaVersion reads as 2, and a missing groups list
// reads as empty.
TEST(ChatArchiveSnapshotJson, PayloadDefaultsAndSkippedElements) {
  const Json payload = Json::parse(R"({"conversations":[{"id":"a"},7,"x",{"id":"b"}],
      "selectedConversationId":"missing","groupCallRooms":[{"roomId":"r"},null],
      "selectedGroupId":"g"})");
  const ChatArchiveSnapshot read = ChatArchiveSnapshotMapper::decode(payload);
  EXPECT_EQ(read.schemaVersion, 2);
  ASSERT_EQ(read.conversations.size(), 2u);
  EXPECT_EQ(read.conversations[1].id, "b");
  EXPECT_TRUE(read.groups.empty());
  EXPECT_EQ(read.groupCallRooms.size(), 1u);
  EXPECT_FALSE(read.selectedConversationId);  // names no conversation
  EXPECT_FALSE(read.selectedGroupId);         // names no group
}

// The keys zeta, id, alpha are out of alphabetical order on purpose, so storage that sorts keys
// would fail. Both selected ids name a stored entry, because decode drops a selection that matches
// nothing and the snapshots would then differ.
TEST(ChatArchiveSnapshotJson, RoundTripKeepsOpaqueRecordsAndTheirKeyOrder) {
  ChatArchiveSnapshot snapshot;
  snapshot.conversations = {conversation("a")};
  snapshot.selectedConversationId = "a";
  snapshot.groups = {Json::parse(R"({"zeta":1,"id":"g1","alpha":[1,2]})")};
  snapshot.selectedGroupId = "g1";
  snapshot.groupFileTransfers = {Json::parse(R"({"id":"t"})")};
  const Json written = ChatArchiveSnapshotMapper::encode(snapshot);
  EXPECT_EQ(written["groups"][0].dump(), R"({"zeta":1,"id":"g1","alpha":[1,2]})");
  EXPECT_EQ(ChatArchiveSnapshotMapper::decode(written), snapshot);
}

// An empty selected id counts as no selection. One list entry is enough to make the snapshot
// non-empty, even if that entry is an object without keys.
TEST(ChatArchiveSnapshotRecord, EmptyMeansNoListEntryAndNoSelection) {
  EXPECT_TRUE(ChatArchiveSnapshot{}.isEmpty());
  EXPECT_TRUE(ChatArchiveSnapshot{.selectedConversationId = ""}.isEmpty());
  EXPECT_FALSE(ChatArchiveSnapshot{.selectedGroupId = "g"}.isEmpty());
  EXPECT_FALSE(ChatArchiveSnapshot{.groupCallRooms = {Json::object()}}.isEmpty());
}

}  // namespace
}  // namespace zt::app
