/*
 * Runs conversation actions on real stores and compares the chat state with what persistence holds
 * and which notifications were cleared. The seed helper writes to persistence and then reloads the
 * state, because the state does not follow direct writes. Each dispatch waits for its action to
 * end, so the steps of a test happen in the order written. The decoder tests need no chat: they
 * feed hand-made picture headers and byte strings to plain functions. The last test joins both
 * halves, with a picture on disk that is decoded when its conversation is opened.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_media.h"
#include "app/provider/chat/chat_operations.h"
#include "chat_fixture.h"

namespace zt::app {
namespace {

using testing::ChatFixture;
using testing::PrintTo;

// The time 1000 and the count 4 are marks: EnsureConversationTest reads them back to tell a
// conversation that was found from one that was created. The count is not tied to the messages a
// test seeds.
ChatConversation stored(std::string id, std::string fingerprint, std::optional<std::string> ip,
                        std::string title = "Old", int unread = 0) {
  return ChatConversation{.id = std::move(id),
                          .peerFingerprint = std::move(fingerprint),
                          .title = std::move(title),
                          .peerIp = std::move(ip),
                          .updatedAt = 1000,
                          .unread = unread,
                          .messageCount = 4,
                          .lastMessagePreview = "hi",
                          .lastMessageKind = ChatMessageKind::text};
}

ChatMessage textMessage(std::string id, std::string content, std::int64_t timestamp) {
  return ChatMessage{.id = std::move(id), .content = std::move(content), .timestamp = timestamp};
}

class ConversationActionsTest : public ChatFixture {
 protected:
  // Conversations in the archive and messages in the store, as an earlier run left them.
  void seed(const std::vector<ChatConversation>& conversations,
            const std::map<std::string, std::vector<ChatMessage>>& messages = {}) {
    // The reload must come last, as it takes the state from what these writes left. A conversation
    // without an entry in the map simply gets no messages.
    chat.persistence->setChatConversations(conversations);
    for (const auto& [id, list] : messages) chat.persistence->replaceConversationMessages(id, list);
    chat.dispatch(ReloadPersistedChatStateAction());
  }
};

// Each part is trimmed first and a blank one falls through to the next. " Bob " with no
// fingerprint and the address " " gives "alias:bob". When nothing is known the id is the bare
// "alias:", so such peers share one conversation.
TEST(ConversationIdTest, FingerprintThenIpThenLowerCasedAlias) {
  struct Case {
    std::string alias, fingerprint;
    std::optional<std::string> ip;
    std::string id;
  };
  for (const Case& c : std::vector<Case>{{"Bob", "  AB12 ", "10.0.0.2", "fp:AB12"},
                                         {"Bob", " ", " 10.0.0.2 ", "ip:10.0.0.2"},
                                         {" Bob ", "", " ", "alias:bob"},
                                         {"", "", std::nullopt, "alias:"}}) {
    EXPECT_EQ(conversationIdFor(c.alias, c.fingerprint, c.ip), c.id) << c.id;
  }
}

// The alias, fingerprint and ip are the action's arguments; the fields after them are what is
// expected. The last one counts conversations after the action: equal to the seeded number means
// one was found, one more means one was created.
struct EnsureCase {
  std::string name;
  std::vector<ChatConversation> existing;
  std::string alias, fingerprint;
  std::optional<std::string> ip;
  std::string id;
  std::string storedFingerprint;
  std::string title;
  std::size_t conversations;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const EnsureCase& c, std::ostream* os) {
  *os << c.name;
}

class EnsureConversationTest : public ConversationActionsTest,
                               public ::testing::WithParamInterface<EnsureCase> {};

TEST_P(EnsureConversationTest, FindsOrCreatesThePeersConversation) {
  const EnsureCase& c = GetParam();
  seed(c.existing);
  const std::string id = chat.dispatch(EnsureConversationAction(c.alias, c.fingerprint, c.ip));
  EXPECT_EQ(id, c.id);
  const ChatState state = chat.state();
  EXPECT_EQ(state.conversations.size(), c.conversations);
  const ChatConversation& conversation = state.conversations.at(id);
  EXPECT_EQ(conversation.peerFingerprint, c.storedFingerprint);
  EXPECT_EQ(conversation.title, c.title);
  // An unchanged count means the seeded conversation was reused. Its title may still change, as
  // from "Old" to "Bob" in the first case, but that must not move its time or its message count.
  if (c.conversations == c.existing.size()) {
    EXPECT_EQ(conversation.updatedAt, 1000);  // found: summary and order untouched
    EXPECT_EQ(conversation.messageCount, 4);
  }
  // The archive holds what the state holds, in the same order.
  std::vector<std::string> inState, archived;
  for (const auto& [key, value] : state.conversations) inState.push_back(key);
  for (const auto& stored : chat.persistence->getChatConversations()) archived.push_back(stored.id);
  EXPECT_EQ(archived, inState);
}

// The values follow the order of the fields in EnsureCase. The fourth case shows why the search
// goes beyond the computed id: "FPX" would give "fp:FPX", yet the peer is already stored under
// "alias:bob" with that fingerprint, so that id stays and no second conversation appears. The case
// names become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureConversationTest,
    ::testing::Values(EnsureCase{"IpOnlyPeerReusesTheIpConversation",
                                 {stored("ip:10.0.0.5", "", "10.0.0.5")},
                                 "Bob",
                                 "",
                                 "10.0.0.5",
                                 "ip:10.0.0.5",
                                 "",
                                 "Bob",
                                 1},
                      // An address says nothing about who holds it once a fingerprint is known.
                      EnsureCase{"PeerWithFingerprintDoesNotTakeAnIpConversation",
                                 {stored("ip:10.0.0.5", "", "10.0.0.5")},
                                 "Bob",
                                 "FPX",
                                 "10.0.0.5",
                                 "fp:FPX",
                                 "FPX",
                                 "Bob",
                                 2},
                      EnsureCase{"PeerWithoutFingerprintDoesNotTakeAFingerprintConversation",
                                 {stored("fp:FPX", "FPX", "10.0.0.5")},
                                 "Bob",
                                 "",
                                 "10.0.0.5",
                                 "ip:10.0.0.5",
                                 "",
                                 "Bob",
                                 2},
                      EnsureCase{"FingerprintFoundUnderAnOlderIdKeepsThatId",
                                 {stored("alias:bob", "FPX", std::nullopt)},
                                 "Bob",
                                 "FPX",
                                 "10.0.0.7",
                                 "alias:bob",
                                 "FPX",
                                 "Bob",
                                 1},
                      EnsureCase{"StoredFingerprintIsNeverReplacedAndBlankAliasKeepsTheTitle",
                                 {stored("fp:FPX", "FPX", std::nullopt)},
                                 "  ",
                                 " FPX ",
                                 std::nullopt,
                                 "fp:FPX",
                                 "FPX",
                                 "Old",
                                 1},
                      EnsureCase{"NewConversationWithBlankAliasIsUnknown",
                                 {},
                                 " ",
                                 "",
                                 std::nullopt,
                                 "alias:",
                                 "",
                                 "Unknown",
                                 1}),
    [](const auto& info) { return info.param.name; });

// A blank group name falls back to "Group". The second call with the same group id updates title
// and member count in place, which is why reading under the first id sees "Team" and 4.
TEST_F(ConversationActionsTest, EnsureGroupConversationTitlesAndCountsTheGroup) {
  const std::string id = chat.dispatch(EnsureGroupConversationAction({"g1", " ", 3}));
  EXPECT_EQ(id, "group:g1");
  ChatConversation group = chat.conversation(id);
  EXPECT_EQ(group.type, ChatConversationType::group);
  EXPECT_EQ(group.title, "Group");
  EXPECT_EQ(group.memberCount, 3);
  chat.dispatch(EnsureGroupConversationAction({"g1", "Team", 4}));
  group = chat.conversation(id);
  EXPECT_EQ(group.title, "Team");
  EXPECT_EQ(group.memberCount, 4);
}

TEST_F(ConversationActionsTest, SelectLoadsTheNewestPageMarksReadAndPagesBack) {
  std::vector<ChatMessage> history;
  // 25 messages are more than one page of 20. Selecting loads m5 to m24, and the older page then
  // adds m0 to m4 in front.
  for (int i = 0; i < 25; ++i) history.push_back(textMessage("m" + std::to_string(i), "x", i));
  // Alice starts with 3 unread so that the later 0 proves something. She is also first in the
  // list, which the check on front() below relies on.
  seed({stored("fp:A", "A", std::nullopt, "Alice", 3), stored("fp:B", "B", std::nullopt)},
       {{"fp:A", history}});

  chat.dispatch(SelectConversationAction("fp:A"));
  ChatState state = chat.state();
  EXPECT_EQ(state.selectedConversationId, "fp:A");
  // Refers into the local copy of the state, so it must not be used after that copy is assigned
  // again further down.
  const ChatConversation& a = state.conversations.at("fp:A");
  EXPECT_EQ(a.unread, 0);
  ASSERT_EQ(a.messages.size(), 20u);
  EXPECT_EQ(a.messages.front().id, "m5");
  EXPECT_TRUE(state.hasMoreHistory("fp:A"));
  EXPECT_FALSE(state.isLoadingRecentConversation("fp:A"));
  EXPECT_EQ(chat.persistence->getSelectedConversationId(), "fp:A");
  EXPECT_EQ(chat.persistence->getChatConversations().front().unread, 0);
  EXPECT_EQ(chat.cleared(), std::vector<std::string>{"fp:A"});

  // Already selected, read and loaded: nothing happens.
  chat.dispatch(SelectConversationAction("fp:A"));
  // Still one entry: the second select did not clear notifications again.
  EXPECT_EQ(chat.cleared().size(), 1u);

  chat.dispatch(LoadOlderMessagesAction("fp:A"));
  state = chat.state();
  ASSERT_EQ(state.conversations.at("fp:A").messages.size(), 25u);
  EXPECT_EQ(state.conversations.at("fp:A").messages.front().id, "m0");
  // The older page reached the start of the history, so the flag goes off and the next request has
  // nothing to do.
  EXPECT_FALSE(state.hasMoreHistory("fp:A"));
  chat.dispatch(LoadOlderMessagesAction("fp:A"));  // no more history: refused
  // Comparing the whole state also catches a loading flag left behind by the refused request.
  EXPECT_EQ(chat.state(), state);

  // Unknown ids change nothing.
  chat.dispatch(SelectConversationAction("fp:nobody"));
  EXPECT_EQ(chat.state(), state);
}

TEST_F(ConversationActionsTest, SearchFindsStoredMessagesAndBlocksPagingUntilCleared) {
  std::vector<ChatMessage> history;
  for (int i = 0; i < 25; ++i) {
    // Matches are m0, m10 and m20. m0 is outside the loaded page of m5 to m24, so finding three
    // proves that the search reads the store and not just the loaded messages.
    history.push_back(textMessage("m" + std::to_string(i), i % 10 == 0 ? "Needle" : "hay", i));
  }
  seed({stored("fp:A", "A", std::nullopt)}, {{"fp:A", history}});
  chat.dispatch(SelectConversationAction("fp:A"));

  chat.dispatch(SearchConversationMessagesAction("fp:A", "  needle "));
  ChatState state = chat.state();
  // The query is kept trimmed, and it matches "Needle" whatever the case of the letters.
  EXPECT_EQ(state.searchQueryForConversation("fp:A"), "needle");
  EXPECT_FALSE(state.isSearchingConversation("fp:A"));
  ASSERT_EQ(state.messagesForConversation("fp:A").size(), 3u);

  chat.dispatch(LoadOlderMessagesAction("fp:A"));  // refused while a query is set
  EXPECT_EQ(chat.state(), state);

  // A query of blanks counts as none: the loaded page of 20 is shown again and paging back works
  // as before, up to all 25.
  chat.dispatch(SearchConversationMessagesAction("fp:A", "   "));
  state = chat.state();
  EXPECT_EQ(state.searchQueryForConversation("fp:A"), "");
  EXPECT_EQ(state.messagesForConversation("fp:A").size(), 20u);
  chat.dispatch(LoadOlderMessagesAction("fp:A"));
  EXPECT_EQ(chat.state().conversations.at("fp:A").messages.size(), 25u);
}

TEST_F(ConversationActionsTest, ClearSelectionAndRemoveForgetTheConversation) {
  seed({stored("fp:A", "A", std::nullopt), stored("fp:B", "B", std::nullopt)},
       {{"fp:A", {textMessage("m1", "x", 1)}}});
  chat.dispatch(SelectConversationAction("fp:A"));

  // The action names the conversation it wants to leave. With another one selected it does
  // nothing, so a late call for fp:B cannot close fp:A.
  chat.dispatch(ClearSelectedConversationAction("fp:B"));  // not the selected one
  EXPECT_EQ(chat.state().selectedConversationId, "fp:A");
  chat.dispatch(ClearSelectedConversationAction("fp:A"));
  EXPECT_FALSE(chat.state().selectedConversationId);
  // Clearing also drops the loaded messages from the state, and the saved selection goes with it.
  EXPECT_TRUE(chat.conversation("fp:A").messages.empty());
  EXPECT_FALSE(chat.persistence->getSelectedConversationId());

  // Selected once more so that the removal has a selection to clear as well.
  chat.dispatch(SelectConversationAction("fp:A"));
  chat.dispatch(RemoveConversationAction("fp:A"));
  const ChatState state = chat.state();
  EXPECT_FALSE(state.selectedConversationId);
  EXPECT_FALSE(state.conversations.contains("fp:A"));
  // Removal has to reach the messages, the conversation list and the saved selection in the
  // stores, not just the state. Otherwise the next reload would bring parts of it back.
  EXPECT_TRUE(chat.stored("fp:A").empty());
  ASSERT_EQ(chat.persistence->getChatConversations().size(), 1u);
  EXPECT_FALSE(chat.persistence->getSelectedConversationId());
}

// ----- media aspect ratios

platform::Bytes png(std::uint32_t width, std::uint32_t height) {
  // The signature, then the length and type of the first chunk. The 13 bytes are 4 for the width,
  // 4 for the height and 5 for the format fields added below.
  platform::Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                       0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (std::uint32_t v : {width, height}) {
    // PNG stores numbers with the high byte first: 1920 is 0x780 and becomes 00 00 07 80. The
    // shift must be a signed type, because the loop ends when it falls below zero.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // Five format bytes, then four zeros in the checksum's place. No pixel data follows, so the
  // ratio has to come from the header alone.
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

platform::Bytes jpeg(std::uint16_t width, std::uint16_t height) {
  // SOI, an APP0 segment, then a baseline frame header.
  platform::Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00,
                       0x00, 0xFF, 0xC0, 0x00, 0x0B, 0x08};
  // The height comes before the width here, each with the high byte first. The frame's length 0x0B
  // counts 11 bytes: 2 for itself, 1 for the precision, 4 for the sizes, 1 for the number of
  // components and 3 for the one component.
  b.insert(b.end(), {static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                     static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1,
                     0x11, 0});
  return b;
}

TEST(AspectRatioTest, FirstFrameSizeOfKnownFormatsElseNone) {
  struct Case {
    std::string name;
    platform::Bytes bytes;
    std::optional<double> ratio;
  };
  // GIF sizes are two bytes each with the low byte first, so 40, 0, 20, 0 is 40 by 20 and gives
  // 2.0.
  platform::Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 40, 0, 20, 0};
  // 26 bytes reach just to the end of the height field.
  platform::Bytes bmp(26, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;
  bmp[18] = 30;                                        // width 30
  // Low byte first this is 0xFFFFFFF6, which is -10 as a signed number. The ratio uses its size
  // without the sign: 30 / 10 = 3.0.
  bmp[22] = 0xF6, bmp[23] = bmp[24] = bmp[25] = 0xFF;  // height -10: stored top-down
  for (const Case& c : std::vector<Case>{
           {"png", png(1920, 1080), 1920.0 / 1080.0},
           {"zeroWidth", png(0, 10), std::nullopt},
           {"jpeg", jpeg(640, 480), 640.0 / 480.0},
           {"gif", gif, 2.0},
           {"bmp", bmp, 3.0},
       }) {
    // Exact comparison of doubles works here because the expected values come from the same
    // division.
    EXPECT_EQ(decodeAspectRatio(c.bytes), c.ratio) << c.name;
  }
  // A known format without a usable size gives no ratio, but bytes of no known format throw. So
  // does a JPEG that ends before a frame header, as in the second line.
  EXPECT_THROW(decodeAspectRatio(platform::Bytes{'n', 'o', 'p', 'e'}), std::runtime_error);
  EXPECT_THROW(decodeAspectRatio(platform::Bytes{0xFF, 0xD8, 0xFF, 0xD9}), std::runtime_error);
}

TEST(DecodeChatTextTest, MalformedUtf8BecomesThePlaceholder) {
  struct Case {
    platform::Bytes bytes;
    std::string text;
  };
  // One bad sequence replaces the whole text, not just the bad bytes. C0 AF would decode to 0x2F,
  // a slash, which has to be written as one byte; ED A0 80 would be U+D800, which is no character.
  // FF never occurs in UTF-8.
  for (const Case& c : std::vector<Case>{
           {platform::bytesOf("héllo ✓"), "héllo ✓"},
           {{0xC3}, "[Text]"},              // cut short
           {{0xC0, 0xAF}, "[Text]"},        // overlong
           {{0xED, 0xA0, 0x80}, "[Text]"},  // surrogate
           {{0xFF}, "[Text]"},
       }) {
    EXPECT_EQ(decodeChatText(c.bytes), c.text);
  }
}

TEST_F(ConversationActionsTest, OpeningAConversationStoresRatiosOfItsPictures) {
  // Put beside the settings file, in a folder that belongs to this test's chat instance.
  const std::filesystem::path picture = chat.persistence->settingsFile().parent_path() / "p.png";
  {
    const platform::Bytes bytes = png(400, 200);
    // The inner block closes the stream, so the bytes are on disk before the select reads them.
    std::ofstream out(picture, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  auto file = [](std::string id, std::string name, std::optional<std::string> path) {
    return ChatMessage{.id = std::move(id),
                       .kind = ChatMessageKind::file,
                       .content = std::move(name),
                       .filePath = std::move(path),
                       .transferSessionId = "s",
                       .transferFileId = "f"};
  };
  // The three messages separate the conditions. "pic" has a picture name and a readable file,
  // "gone" has a picture name but no file, and "doc" points to the same readable picture under a
  // .pdf name. Only the first gets a ratio, so the name decides whether a file is opened as a
  // picture, and a missing file does not make the select fail.
  seed({stored("fp:A", "A", std::nullopt)},
       {{"fp:A",
         {file("pic", "p.png", picture.string()), file("gone", "q.png", "/nonexistent/q.png"),
          file("doc", "p.pdf", picture.string())}}});
  chat.dispatch(SelectConversationAction("fp:A"));
  const auto loaded = chat.conversation("fp:A").messages;
  ASSERT_EQ(loaded.size(), 3u);
  // 400 / 200 = 2.0. The ratio is already in the state when the dispatch returns.
  EXPECT_EQ(loaded[0].mediaAspectRatio, 2.0);
  EXPECT_FALSE(loaded[1].mediaAspectRatio);
  EXPECT_FALSE(loaded[2].mediaAspectRatio);
  EXPECT_EQ(chat.stored("fp:A")[0].mediaAspectRatio, 2.0);  // decoded once, kept
}

}  // namespace
}  // namespace zt::app
