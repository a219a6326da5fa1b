/*
 * Exercises a store that keeps one encrypted JSON file per conversation plus a ".changes" journal
 * beside it. The fixture owns a temporary folder and opens the store on first use, so a test can
 * write through the store, inspect or damage the raw files, then drop the store and read the disk
 * afresh. Early tests cover paging, search, tampering and leftover files; a derived fixture covers
 * how journal records are replayed, ignored when stale and folded in by rewrites. The last tests
 * drive the envelope sealing functions and the folder lookup without a fixture.
 */
#include "app/provider/chat/store/chat_message_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/provider/chat/store/chat_envelope_crypto.h"
#include "app/provider/chat/store/chat_store_error.h"
#include "platform/codec/gzip.h"
#include "platform/json/mapper.h"
#include "tests/unit/app/chat/chat_store_fixture.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;
using platform::json::Json;
using testing::fileMessage;
using testing::idsOf;
using testing::numberedMessages;
using testing::textMessage;

constexpr char kConversation[] = "fp:ABCDEF";

// Holds the folder and the store for one test. Helpers that need a file path go through store(),
// so asking for a path is enough to open the store.
class ChatMessageStoreTest : public ::testing::Test {
 protected:
  // Two levels below the temporary folder, neither made here, so the store's own handling of its
  // folder and that folder's parent can be checked, as the permission test does.
  fs::path root() const { return _folder.path() / "Zentrove" / "chat_messages"; }
  // Opens the store on the first call and again after _store was reset, with no legacy messages. A
  // test that needs other arguments must assign _store itself before anything calls this,
  // including file(). The check takes no lock, so make the first call before starting threads.
  ChatMessageStore& store() {
    if (!_store) _store = ChatMessageStore::initializeAt(root(), {}, testing::kSecret);
    return *_store;
  }
  fs::path file(const std::string& id = kConversation) { return store().fileForConversation(id); }

  // Parses the conversation's main file as it lies on disk, without decrypting. Messages that are
  // still in the journal do not show up here.
  Json envelope(const std::string& id = kConversation) {
    return Json::parse(testing::readText(file(id)));
  }
  // Overwrites the main file behind the store's back. dump() without an indent gives compact text,
  // the same shape the store writes.
  void writeEnvelope(const Json& value, const std::string& id = kConversation) {
    testing::writeText(file(id), value.dump());
  }

  // Declared before _store so that it is destroyed after it: the store is gone before its folder
  // goes.
  testing::TempFolder _folder;
  std::unique_ptr<ChatMessageStore> _store;
};

// Runs each read against a conversation that has no file, then lists the folder to prove that
// neither reading nor removing created one. The appends afterwards show that the earlier answer of
// "not contained" does not stick.
TEST_F(ChatMessageStoreTest, ConversationWithoutFileReadsAsEmpty) {
  EXPECT_TRUE(store().loadAllMessages(kConversation).empty());
  EXPECT_TRUE(store().searchMessages(kConversation, "x").empty());
  EXPECT_EQ(store().loadRecentMessages(kConversation), ChatMessagePage{});
  EXPECT_FALSE(store().containsMessage(kConversation, "m0"));
  EXPECT_NO_THROW(store().removeConversation(kConversation));
  EXPECT_TRUE(testing::namesIn(root()).empty());

  store().appendMessages(kConversation, numberedMessages(2));
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_TRUE(store().containsMessage(kConversation, "m1"));
  // A blank id is answered with false even when the conversation has messages.
  EXPECT_FALSE(store().containsMessage(kConversation, ""));
}

TEST_F(ChatMessageStoreTest, AppendAddsAtTheEndAndReplaceWithNothingDeletes) {
  store().appendMessages(kConversation, numberedMessages(2));
  // The timestamp 1 is there to tempt a sort. Appending keeps arrival order, so "late" still comes
  // last; ordering by time is what merging does.
  store().appendMessages(kConversation, {textMessage("late", "z", 1)});
  EXPECT_EQ(idsOf(store().loadAllMessages(kConversation)),
            (std::vector<std::string>{"m0", "m1", "late"}));

  // An empty replacement removes the file instead of storing an empty list, which leaves the
  // conversation in the same state as one that was never written.
  store().replaceMessages(kConversation, {});
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(store().loadAllMessages(kConversation).empty());
}

TEST_F(ChatMessageStoreTest, AppendingNothingLeavesTheDiskUntouched) {
  store().appendMessages(kConversation, numberedMessages(1));
  const std::string before = testing::readText(file());
  store().appendMessages(kConversation, {});
  EXPECT_EQ(testing::readText(file()), before);
  // Not even a read: a damaged file does not make it fail.
  testing::writeText(file(), "not json");
  EXPECT_NO_THROW(store().appendMessages(kConversation, {}));
}

// One paging scenario. The expected page is given as indices into the stored list, so first <=
// last <= stored must hold or the slice in the test would leave the vector.
struct PageCase {
  const char* name;
  int stored;
  int beforeIndex;  // -1: the recent page; -2: an id that is not stored
  int first;        // expected indices [first, last); first == last: empty page
  int last;
  bool hasMore;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds the parameter to the common fixture, so every case gets its own folder and store.
class ChatMessageStorePaging : public ChatMessageStoreTest,
                               public ::testing::WithParamInterface<PageCase> {};

// Stores c.stored messages, asks for the recent page or the page before one message, and compares
// the result with the same slice of the source list. That checks content, order and the hasMore
// flag together.
TEST_P(ChatMessageStorePaging, PagesAreSlicesOfTheStoredList) {
  const PageCase& c = GetParam();
  const std::vector<ChatMessage> all = numberedMessages(c.stored);
  store().replaceMessages(kConversation, all);
  ChatMessagePage page;
  if (c.beforeIndex == -1) {
    page = store().loadRecentMessages(kConversation);
  } else {
    // -2 has to be handled before indexing, because a negative beforeIndex must not reach all[].
    // The id "unknown" stands for a message that is not in the list.
    const std::string before = c.beforeIndex == -2 ? "unknown" : all[c.beforeIndex].id;
    page = store().loadOlderMessages(kConversation, before);
  }
  EXPECT_EQ(page.messages, std::vector<ChatMessage>(all.begin() + c.first, all.begin() + c.last));
  EXPECT_EQ(page.hasMore, c.hasMore);
}

// The cases sit on the edges of the two page sizes. A recent page holds 20: of 21 messages it is
// [1, 21) and index 0 remains, so hasMore is true. An older page holds 30: before index 31 it is
// [1, 31) with one left, before index 30 it is [0, 30) with none. A first or unknown id gives an
// empty page without more.
INSTANTIATE_TEST_SUITE_P(Cases, ChatMessageStorePaging,
                         ::testing::Values(PageCase{"RecentOfTwenty", 20, -1, 0, 20, false},
                                           PageCase{"RecentOfTwentyOne", 21, -1, 1, 21, true},
                                           PageCase{"RecentOfThree", 3, -1, 0, 3, false},
                                           PageCase{"OlderBeforeIndex31", 40, 31, 1, 31, true},
                                           PageCase{"OlderBeforeIndex30", 40, 30, 0, 30, false},
                                           PageCase{"OlderBeforeIndex5", 40, 5, 0, 5, false},
                                           PageCase{"OlderBeforeFirst", 40, 0, 0, 0, false},
                                           PageCase{"OlderBeforeUnknown", 40, -2, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty id must not be taken as "from the end": the result is an empty page, not the recent
// one.
TEST_F(ChatMessageStoreTest, OlderPageOfBlankIdIsEmpty) {
  store().replaceMessages(kConversation, numberedMessages(5));
  EXPECT_EQ(store().loadOlderMessages(kConversation, ""), ChatMessagePage{});
}

// Each matching message carries the term in one field only, so losing one field from the search
// drops exactly one id. "Foo" is found in "food", "FOOTBALL" and "/data/foo/a.txt", and the
// results keep stored order.
TEST_F(ChatMessageStoreTest, SearchMatchesContentAliasAndPathIgnoringCase) {
  ChatMessage byContent = textMessage("content", "We need food");
  ChatMessage byAlias = textMessage("alias", "unrelated");
  byAlias.senderAlias = "FOOTBALL";
  ChatMessage byPath = fileMessage("path", "a.txt", 3);
  byPath.filePath = "/data/foo/a.txt";
  ChatMessage unicode = textMessage("unicode", "ÄPFEL und Birnen");
  store().replaceMessages(kConversation,
                          {byContent, textMessage("miss", "nothing"), byAlias, byPath, unicode});

  EXPECT_EQ(idsOf(store().searchMessages(kConversation, "  Foo \t")),
            (std::vector<std::string>{"content", "alias", "path"}));
  // Lower-casing only ASCII would miss this one: the stored text begins with a capital Ä, the
  // query with a small ä.
  EXPECT_EQ(idsOf(store().searchMessages(kConversation, "äpfel")),
            std::vector<std::string>{"unicode"});
  // Trimming has to know Unicode blanks as well. The query is wrapped in a no-break space and an
  // ideographic space, and neither occurs around the stored word.
  EXPECT_EQ(idsOf(store().searchMessages(kConversation, "\u00a0äpfel\u3000")),
            std::vector<std::string>{"unicode"});
}

TEST_F(ChatMessageStoreTest, BlankSearchReturnsNothingWithoutReading) {
  store().appendMessages(kConversation, numberedMessages(1));
  // The damage works as a tripwire: a read now throws, as the last check confirms, so the blank
  // search can only succeed by returning before it opens the file.
  testing::writeText(file(), "damaged");
  EXPECT_TRUE(store().searchMessages(kConversation, "   ").empty());
  EXPECT_THROW(store().searchMessages(kConversation, "text"), std::exception);
}

// All 150 messages match, and the scan runs from the oldest on and ends at 100 hits: m0 to m99
// come back and m100 to m149 do not. A caller gets the oldest matches, not the latest.
TEST_F(ChatMessageStoreTest, SearchStopsAtTheOldestHundred) {
  store().replaceMessages(kConversation, numberedMessages(150));
  const std::vector<ChatMessage> found = store().searchMessages(kConversation, "TEXT");
  ASSERT_EQ(found.size(), 100u);
  EXPECT_EQ(found.front().id, "m0");
  EXPECT_EQ(found.back().id, "m99");
}

// The first function makes the new message, the second picks which messages it applies to. With no
// pick the file must stay byte for byte the same, since a rewrite would be visible through its
// fresh random values.
TEST_F(ChatMessageStoreTest, UpdateRewritesOnlyWhenSomethingMatched) {
  store().replaceMessages(kConversation, numberedMessages(3));
  const std::string before = testing::readText(file());
  store().updateMessages(
      kConversation, [](const ChatMessage& m) { return m; },
      [](const ChatMessage&) { return false; });
  EXPECT_EQ(testing::readText(file()), before);  // same salt, IV and tag

  // Only m1 is picked. The checks afterwards make sure that its neighbours keep their delivery
  // state and that the order is unchanged.
  store().updateMessages(
      kConversation,
      [](const ChatMessage& m) { return m.copyWith({.delivery = ChatMessageDelivery::failed}); },
      [](const ChatMessage& m) { return m.id == "m1"; });
  const std::vector<ChatMessage> after = store().loadAllMessages(kConversation);
  EXPECT_EQ(idsOf(after), (std::vector<std::string>{"m0", "m1", "m2"}));
  EXPECT_EQ(after[0].delivery, ChatMessageDelivery::received);
  EXPECT_EQ(after[1].delivery, ChatMessageDelivery::failed);
}

// Writes the same list twice and compares the raw envelopes. Equal plaintext must not give equal
// ciphertext, or the files would reveal that nothing changed.
TEST_F(ChatMessageStoreTest, EveryWriteUsesFreshSaltAndIv) {
  const std::vector<ChatMessage> messages = numberedMessages(4);
  store().replaceMessages(kConversation, messages);
  const Json first = envelope();
  store().replaceMessages(kConversation, messages);
  const Json second = envelope();
  for (const char* key : {"salt", "iv", "ciphertext", "mac"}) EXPECT_NE(first[key], second[key]);
  EXPECT_EQ(store().loadAllMessages(kConversation), messages);
  // Putting the first envelope back shows that a file carries the salt and IV it needs. The store
  // reads it although its own latest write used others.
  writeEnvelope(first);
  EXPECT_EQ(store().loadAllMessages(kConversation), messages);
}

// Pins the on-disk format: the names, their order and the algorithm labels. Changing one of them
// makes files written earlier differ from what this code expects, so treat a failure here as a
// format change.
TEST_F(ChatMessageStoreTest, EnvelopeMembersAreWrittenInOrder) {
  store().replaceMessages(kConversation, numberedMessages(1));
  const Json written = envelope();
  std::vector<std::string> keys;
  // Iteration yields the members in file order. With a JSON type that sorts its keys, "cipher"
  // would come before "format" and the comparison below would fail.
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "cipher", "kdf", "iterations", "salt", "iv",
                                            "ciphertext", "mac"}));
  EXPECT_EQ(envelope()["format"], "zentrove-chat-messages");
  EXPECT_EQ(envelope()["cipher"], "aes-256-cbc+hmac-sha256");
  EXPECT_EQ(envelope()["kdf"], "pbkdf2-hmac-sha256");
  EXPECT_EQ(envelope()["iterations"], 1);
  EXPECT_EQ(testing::readText(file()).find(' '), std::string::npos);  // compact
}

// One way of damaging an envelope and the error that reading it should give.
struct TamperCase {
  const char* name;
  std::function<void(Json&)> tamper;
  const char* message;  // the ChatStoreFormatError text; nullptr: any other error
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const TamperCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds the damage to the common fixture; the test itself is the same for every kind.
class ChatMessageStoreTampering : public ChatMessageStoreTest,
                                  public ::testing::WithParamInterface<TamperCase> {};

// Follows one damaged file through three operations. Loading and updating must fail and leave its
// bytes alone, so that nothing is lost while it might still be recovered. Appending must succeed,
// which needs the damaged file moved out of the way first.
TEST_P(ChatMessageStoreTampering, DamagedFileFailsAndStaysInPlace) {
  store().replaceMessages(kConversation, numberedMessages(3));
  Json value = envelope();
  GetParam().tamper(value);
  writeEnvelope(value);
  // Taken from disk after the damage, so the later comparisons are byte for byte and do not depend
  // on how JSON is printed.
  const std::string damaged = testing::readText(file());
  try {
    // The specific error is caught before std::exception, which would otherwise take it too. Cases
    // with a message must arrive in the first handler and cases with nullptr in the second;
    // landing in the wrong one fails the test.
    store().loadAllMessages(kConversation);
    FAIL() << "read a tampered file";
  } catch (const ChatStoreFormatError& error) {
    // Must stop the test when no message was expected, because the comparison after it would be
    // given a null pointer.
    ASSERT_NE(GetParam().message, nullptr) << error.what();
    EXPECT_STREQ(error.what(), GetParam().message);
  } catch (const std::exception& error) {
    EXPECT_EQ(GetParam().message, nullptr) << error.what();
  }
  // An update has nothing to change: it fails without writing.
  EXPECT_ANY_THROW(store().updateMessages(
      kConversation, [](const ChatMessage& m) { return m; },
      [](const ChatMessage&) { return true; }));
  EXPECT_EQ(testing::readText(file()), damaged);

  // An arriving message is not dropped: the damaged file is kept aside, the message starts anew.
  const std::vector<ChatMessage> arriving = {textMessage("arrived", "hello")};
  store().appendMessages(kConversation, arriving);
  // The three earlier messages are no longer part of the conversation. They live on only in the
  // file that was set aside.
  EXPECT_EQ(idsOf(store().loadAllMessages(kConversation)), std::vector<std::string>{"arrived"});
  std::vector<std::string> asides;
  for (const std::string& name : testing::namesIn(root())) {
    // The name set aside begins with the full original file name, so it can be matched to its
    // conversation. What follows ".corrupt." is left open here.
    if (name.starts_with(file().filename().string() + ".corrupt.")) asides.push_back(name);
  }
  ASSERT_EQ(asides.size(), 1u);
  // Setting aside must keep the content exactly; a copy that was parsed and written again would
  // not pass.
  EXPECT_EQ(testing::readText(root() / asides[0]), damaged);
}

// Changes one character but stays inside the Base64 alphabet, so decoding still works and the
// failure has to come from the authentication check. 'A' becomes 'B' and any other character
// becomes 'A', so the text always differs. The text must not be empty.
std::string flipFirstCiphertextByte(const std::string& base64) {
  std::string text = base64;
  text[0] = text[0] == 'A' ? 'B' : 'A';
  return text;
}

// Damaged data and a wrong local secret give this same text, so the message alone does not tell
// the two apart.
constexpr char kMessageStoreAuthFailed[] = "Chat message store authentication failed.";

// The expected text shows which check fires. A missing or short MAC, a missing IV and a different
// but well-formed 16-byte salt all end in the authentication error. A wrong format or an iteration
// count outside the range is reported as such, not as failed authentication, although the MAC is
// untouched. Salts that are not Base64 or not text fail with some other exception type.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatMessageStoreTampering,
    ::testing::Values(
        TamperCase{"FlippedCiphertext",
                   [](Json& e) { e["ciphertext"] = flipFirstCiphertextByte(e["ciphertext"]); },
                   kMessageStoreAuthFailed},
        TamperCase{"MissingMac", [](Json& e) { e.erase("mac"); }, kMessageStoreAuthFailed},
        TamperCase{"ShortenedMac", [](Json& e) { e["mac"] = "AAAA"; }, kMessageStoreAuthFailed},
        TamperCase{"OtherSalt", [](Json& e) { e["salt"] = "AAAAAAAAAAAAAAAAAAAAAA=="; },
                   kMessageStoreAuthFailed},
        TamperCase{"MissingIv", [](Json& e) { e.erase("iv"); }, kMessageStoreAuthFailed},
        TamperCase{"OtherFormat", [](Json& e) { e["format"] = "zentrove-chat-archive"; },
                   "Unsupported chat message store format."},
        TamperCase{"MissingIterations", [](Json& e) { e.erase("iterations"); },
                   "Chat message store iteration count is out of range."},
        TamperCase{"HugeIterations", [](Json& e) { e["iterations"] = 10'000'001; },
                   "Chat message store iteration count is out of range."},
        TamperCase{"SaltNotBase64", [](Json& e) { e["salt"] = "!!!!"; }, nullptr},
        TamperCase{"SaltNotText", [](Json& e) { e["salt"] = 5; }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is intact here and only the secret differs. A second store on the same folder must
// refuse it with the authentication error instead of returning unreadable messages.
TEST_F(ChatMessageStoreTest, OtherLocalSecretCannotAuthenticate) {
  store().replaceMessages(kConversation, numberedMessages(1));
  auto other = ChatMessageStore::initializeAt(root(), {}, "another secret");
  try {
    other->loadAllMessages(kConversation);
    FAIL();
  } catch (const ChatStoreFormatError& error) {
    EXPECT_STREQ(error.what(), kMessageStoreAuthFailed);
  }
}

// File names are Base64 of the id without padding: "ab" becomes "YWI", with the "=" dropped. The
// listing relies on the way back, since it has only file names to learn the conversation ids from.
TEST(ChatMessageStoreFileNames, ConversationIdsSurviveTheWayToAFileNameAndBack) {
  testing::TempFolder folder;
  auto store = ChatMessageStore::initializeAt(folder.path(), {}, testing::kSecret);
  EXPECT_EQ(store->fileForConversation("ab").filename(), "YWI.ztm");
  // The first three ids are 42, 67 and 11 bytes long, so their Base64 would end in no, two and one
  // padding characters. The ids with punctuation and non-ASCII letters exercise the characters
  // past the letters and digits of the alphabet.
  for (const std::string& id : std::vector<std::string>{
           "group:0b9d7c4e-3f0a-4b7e-9a51-2c4d8e6f1a23", "fp:" + std::string(64, 'A'),
           "ip:10.0.0.7", "alias:ab", "alias:abcd", "alias:ü?>~", "alias:漢字"}) {
    const fs::path file = store->fileForConversation(id);
    // A "/" from the standard Base64 alphabet would split the name into a folder and a file. The
    // parent would then no longer be the store's folder.
    EXPECT_EQ(file.parent_path(), folder.path());
    EXPECT_EQ(file.filename().string().find('='), std::string::npos) << id;
    EXPECT_EQ(ChatMessageStore::conversationIdForFile(file), id);
  }
}

// Ordering is by message time across conversations, not file by file: 30 from "fp:a", then 20 from
// "group:g", then 10 from "fp:a" again. The text message is the newest of all with 50 and is still
// left out.
TEST_F(ChatMessageStoreTest, FileMessagesOfAllConversationsNewestFirst) {
  store().replaceMessages("fp:a", {fileMessage("a1", "one", 10), textMessage("a2", "t", 50),
                                   fileMessage("a3", "three", 30)});
  store().replaceMessages("group:g", {fileMessage("g1", "folder", 20)});
  std::vector<std::pair<std::string, std::string>> listed;
  for (const ChatStoredMessageEntry& entry : store().loadAllFileMessages()) {
    listed.emplace_back(entry.conversationId, entry.message.id);
  }
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                        {"fp:a", "a3"}, {"group:g", "g1"}, {"fp:a", "a1"}}));
}

// One bad file must not hide the others. The folder gets a damaged envelope, names and contents
// that do not belong, a temporary and a directory with the right suffix; the listing returns the
// single good entry and logs a warning instead of throwing.
TEST_F(ChatMessageStoreTest, ListingSkipsDamagedForeignAndUnrelatedFiles) {
  // Capturing has to start before the listing runs, or the warning would be missed.
  zt::testing::LogCapture log;
  store().replaceMessages("fp:good", {fileMessage("ok", "kept", 10)});
  store().replaceMessages("fp:bad", {fileMessage("lost", "x", 20)});
  // The format is right but the rest is missing, so this file passes the first check and fails a
  // later one.
  testing::writeText(file("fp:bad"), R"({"format":"zentrove-chat-messages"})");
  testing::writeText(root() / "a.ztm", "{}");                // not a conversation id
  testing::writeText(root() / "b2s.ztm", "from elsewhere");  // not an envelope
  testing::writeText(root() / "notes.txt", "ignored");
  testing::writeText(file("fp:good").string() + ".tmp", "half written");
  fs::create_directory(root() / "sub.ztm");

  const std::vector<ChatStoredMessageEntry> entries = store().loadAllFileMessages();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.id, "ok");
  EXPECT_TRUE(
      log.contains("Skipping an unreadable chat message file.", "Zentrove.ChatMessageStore"));
}

TEST_F(ChatMessageStoreTest, LeftoverTemporaryThatAuthenticatesIsPromoted) {
  const std::vector<ChatMessage> messages = numberedMessages(2);
  store().replaceMessages("fp:crashed", messages);
  // Simulates a crash after the temporary was fully written but before it got its final name: the
  // complete data exists under ".tmp" alone.
  fs::rename(file("fp:crashed"), file("fp:crashed").string() + ".tmp");

  // Loading authenticates the temporary and gives it the final name, as the two checks after it
  // show. The file on disk changes although this is a read.
  EXPECT_EQ(store().loadAllMessages("fp:crashed"), messages);
  EXPECT_TRUE(fs::exists(file("fp:crashed")));
  EXPECT_FALSE(fs::exists(file("fp:crashed").string() + ".tmp"));

  // Listings find such a conversation too.
  store().replaceMessages("fp:other", {fileMessage("f", "x", 1)});
  fs::rename(file("fp:other"), file("fp:other").string() + ".tmp");
  EXPECT_EQ(store().loadAllFileMessages().size(), 1u);
  EXPECT_TRUE(fs::exists(file("fp:other")));
}

// Both ways of deleting must also remove a temporary. Since a valid one is promoted when the main
// file is missing, a survivor would bring the deleted messages back.
TEST_F(ChatMessageStoreTest, DeletingAConversationAlsoDropsItsLeftoverTemporary) {
  struct Case {
    const char* name;
    std::function<void(ChatMessageStore&)> remove;
  };
  for (const Case& c : std::vector<Case>{
           {"removeConversation", [](ChatMessageStore& s) { s.removeConversation(kConversation); }},
           {"replaceWithNothing",
            [](ChatMessageStore& s) { s.replaceMessages(kConversation, {}); }}}) {
    store().replaceMessages(kConversation, numberedMessages(2));
    fs::copy_file(file(), file().string() + ".tmp");
    c.remove(store());
    // Loading comes before the folder check on purpose: this is the call that would promote a
    // forgotten temporary.
    EXPECT_TRUE(store().loadAllMessages(kConversation).empty()) << c.name;
    EXPECT_TRUE(testing::namesIn(root()).empty()) << c.name;
  }
}

// The counterpart of promotion. A temporary cut off in mid-write has no valid content, so it
// counts as absent: reading gives an empty list without an error, and the next write takes over
// its name and leaves none behind.
TEST_F(ChatMessageStoreTest, LeftoverTemporaryThatFailsIsIgnoredAndReplaced) {
  const std::string temp = file().string() + ".tmp";
  testing::writeText(temp, R"({"format":"zentrove-chat-messages","iterations":1,"salt":"AA")");
  EXPECT_TRUE(store().loadAllMessages(kConversation).empty());
  EXPECT_FALSE(fs::exists(file()));
  store().appendMessages(kConversation, numberedMessages(1));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(store().loadAllMessages(kConversation).size(), 1u);
}

// Checks the modes of the folder, its parent, the file and the journal: 0700 for folders, 0600 for
// files.
TEST_F(ChatMessageStoreTest, FilesAreOwnerOnlyAndNoTemporaryRemains) {
  store().appendMessages(kConversation, numberedMessages(1));
  EXPECT_EQ(testing::modeOf(root()), 0700u);
  EXPECT_EQ(testing::modeOf(root().parent_path()), 0700u);
  EXPECT_EQ(testing::modeOf(file()), 0600u);
  // Replaces the whole mode, giving 0404. The append after it goes to the journal, as the folder
  // listing shows, yet it must still bring the main file back to 0600.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::others_read);  // an older copy
  store().appendMessages(kConversation, numberedMessages(1));
  EXPECT_EQ(testing::modeOf(file()), 0600u);
  EXPECT_EQ(testing::modeOf(file().string() + ".changes"), 0600u);
  EXPECT_EQ(testing::namesIn(root()),
            (std::vector<std::string>{file().filename().string(),
                                      file().filename().string() + ".changes"}));
}

// Blocks both places an append could write to, the temporary for a rewrite and the journal. Each
// call must report the failure, and the two stored messages must stay readable.
TEST_F(ChatMessageStoreTest, FailedWriteKeepsTheOldFile) {
  store().replaceMessages(kConversation, numberedMessages(2));
  fs::create_directory(file().string() + ".tmp");  // the temporary cannot be created
  fs::create_symlink(root() / "nowhere", file().string() + ".changes");  // nor the journal
  EXPECT_THROW(store().appendMessages(kConversation, numberedMessages(1)), fs::filesystem_error);
  EXPECT_THROW(store().replaceMessages(kConversation, numberedMessages(3)), fs::filesystem_error);
  EXPECT_EQ(store().loadAllMessages(kConversation).size(), 2u);
}

// Four threads append ten messages each. If two appends could read the same state and write it
// back one after the other, one message would vanish and the count would fall below 40.
TEST_F(ChatMessageStoreTest, ConcurrentAppendsToOneConversationLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  // Opens the store before the threads start, because store() creates it without a lock. The
  // threads use this reference and do not call store() themselves.
  ChatMessageStore& shared = store();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. It is
    // part of the message id, which keeps the 40 ids distinct.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        shared.appendMessages(kConversation,
                              {textMessage(std::to_string(t) + "-" + std::to_string(i), "x")});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(store().loadAllMessages(kConversation).size(), std::size_t{kThreads * kEach});
}

// Legacy messages fill in conversations that have no file yet. "fp:stored" keeps its own content,
// "fp:new" is written, and an empty list creates no file.
TEST_F(ChatMessageStoreTest, LegacyMessagesNeverOverwriteStoredOnes) {
  store().replaceMessages("fp:stored", {textMessage("kept", "x")});
  // The first store must be gone, and store() and file() must not be called until the assignment
  // below, or a store without the legacy messages would be opened in its place.
  _store.reset();
  ChatMessageStore::LegacyMessages legacy;
  legacy.insert_or_assign("fp:stored", std::vector<ChatMessage>{textMessage("legacy", "y")});
  legacy.insert_or_assign("fp:new", std::vector<ChatMessage>{textMessage("moved", "z")});
  legacy.insert_or_assign("fp:empty", std::vector<ChatMessage>{});
  _store = ChatMessageStore::initializeAt(root(), legacy, testing::kSecret);
  EXPECT_EQ(idsOf(store().loadAllMessages("fp:stored")), std::vector<std::string>{"kept"});
  EXPECT_EQ(idsOf(store().loadAllMessages("fp:new")), std::vector<std::string>{"moved"});
  EXPECT_FALSE(fs::exists(file("fp:empty")));
}

// When a legacy entry meets a file that cannot be read, opening throws. Here the damaged file is
// not set aside as it is for an append, so a start does not silently choose between the two.
TEST_F(ChatMessageStoreTest, LegacyEntryOverDamagedFileFailsTheStart) {
  store().replaceMessages("fp:stored", {textMessage("kept", "x")});
  testing::writeText(file("fp:stored"), "{}");
  _store.reset();
  ChatMessageStore::LegacyMessages legacy;
  legacy.insert_or_assign("fp:stored", std::vector<ChatMessage>{textMessage("legacy", "y")});
  EXPECT_THROW(ChatMessageStore::initializeAt(root(), legacy, testing::kSecret),
               ChatStoreFormatError);
}

// Merging sorts by time and lets stored messages win. The result is d at 5, a at 10, b at 20, c at
// 30, and c keeps "local c" because its id was already known.
TEST_F(ChatMessageStoreTest, MergeAddsUnknownIdsInTimeOrder) {
  store().replaceMessages(kConversation,
                          {textMessage("a", "local a", 10), textMessage("c", "local c", 30)});
  store().mergeMessages(kConversation,
                        {textMessage("b", "imported b", 20), textMessage("c", "imported c", 30),
                         textMessage("d", "imported d", 5)});
  const std::vector<ChatMessage> merged = store().loadAllMessages(kConversation);
  EXPECT_EQ(idsOf(merged), (std::vector<std::string>{"d", "a", "b", "c"}));
  EXPECT_EQ(merged[3].content, "local c");
}

TEST_F(ChatMessageStoreTest, MergeSetsAnUnreadableFileAside) {
  zt::testing::LogCapture log;
  store().replaceMessages(kConversation, {textMessage("a", "x")});
  _store.reset();
  // The file itself is undamaged; a different secret makes it unreadable. Assigning _store
  // directly keeps store() from opening it with the usual secret.
  _store = ChatMessageStore::initializeAt(root(), {}, "secret after a settings reset");
  // Merging into a file that cannot be read works like appending to one: the old file is moved
  // aside and the merged messages begin a new one.
  store().mergeMessages(kConversation, {textMessage("restored", "y")});
  EXPECT_EQ(idsOf(store().loadAllMessages(kConversation)), std::vector<std::string>{"restored"});
  int asides = 0;
  for (const std::string& name : testing::namesIn(root())) {
    if (name.starts_with(file().filename().string() + ".corrupt.")) ++asides;
  }
  EXPECT_EQ(asides, 1);
  EXPECT_TRUE(
      log.contains("Set an unreadable chat message file aside", "Zentrove.ChatMessageStore"));
}

// ----- outcomes of incoming files: appended to the change log, folded in by rewrites

ChatMessage incomingFile(const std::string& fileId, std::int64_t timestamp) {
  return ChatMessage{.id = "in-" + fileId,
                     .kind = ChatMessageKind::file,
                     .delivery = ChatMessageDelivery::sending,
                     .content = fileId + ".bin",
                     .fileSize = 4096,
                     .transferSessionId = "s1",
                     .transferFileId = fileId,
                     .timestamp = timestamp};
}

// The change reported when a file has arrived. It sets delivery and path; fields left unset in the
// changes mean "keep what is stored".
IncomingFileChange received(const std::string& fileId, const std::string& path) {
  return IncomingFileChange{
      .sessionId = "s1",
      .fileId = fileId,
      .changes = ChatMessageChanges{.delivery = ChatMessageDelivery::received, .filePath = path}};
}

// Adds access to the journal and a way to begin a new run. Most tests compare what one store
// answers with what a fresh store reads back, so a difference between memory and disk shows up.
class ChatMessageStoreChanges : public ChatMessageStoreTest {
 protected:
  fs::path log() {
    fs::path p = file();
    // += glues the suffix to the file name. The / operator would make it a child of the file
    // instead.
    p += std::string(ChatMessageStore::kChangesSuffix);
    return p;
  }
  // Stands for a restart of the program. The next store() call opens the same folder with nothing
  // remembered, so what it returns comes from the disk.
  void reopen() { _store.reset(); }
  // Looks a message up through a full load. A missing id marks the test as failed but returns an
  // empty message, so the remaining checks still run.
  ChatMessage stored(const std::string& id) {
    for (const ChatMessage& m : store().loadAllMessages(kConversation)) {
      if (m.id == id) return m;
    }
    ADD_FAILURE() << "no message " << id;
    return {};
  }
};

TEST_F(ChatMessageStoreChanges, ChangesReachTheNamedIncomingFilesWithoutRewritingTheFile) {
  ChatMessage outgoing = incomingFile("a", 999);
  outgoing.id = "out-a";
  outgoing.outgoing = true;  // same ids, but sent by this device
  store().appendMessages(kConversation, {outgoing, incomingFile("a", 1000), incomingFile("b", 1001),
                                         textMessage("t", "hello", 1002)});
  // The conversation had no file, so the append above created it. From here on the bytes must stay
  // the same: changes go to the journal.
  const std::string before = testing::readText(file());

  store().changeIncomingFiles(kConversation, {received("a", "/dl/a.bin")});
  // The order inside the batch and an unknown file id must not matter. "b" fails, "a" gets a ratio
  // on top of the delivery and path from the earlier call, and the entry for "unknown" has no
  // message to apply to.
  store().changeIncomingFiles(
      kConversation,
      {IncomingFileChange{.sessionId = "s1",
                          .fileId = "b",
                          .changes = ChatMessageChanges{.delivery = ChatMessageDelivery::failed}},
       IncomingFileChange{.sessionId = "s1",
                          .fileId = "a",
                          .changes = ChatMessageChanges{.mediaAspectRatio = 1.5}},
       received("unknown", "/dl/x")});
  EXPECT_EQ(testing::readText(file()), before);
  EXPECT_TRUE(fs::exists(log()));
  EXPECT_EQ(testing::modeOf(log()), 0600u);

  for (bool reopened : {false, true}) {
    if (reopened) reopen();
    SCOPED_TRACE(reopened ? "after reopening" : "same store");
    const ChatMessage a = stored("in-a");
    EXPECT_EQ(a.delivery, ChatMessageDelivery::received);
    EXPECT_EQ(a.filePath, "/dl/a.bin");
    EXPECT_EQ(a.mediaAspectRatio, 1.5);  // a later change keeps what it does not name
    EXPECT_EQ(stored("in-b").delivery, ChatMessageDelivery::failed);
    EXPECT_EQ(stored("in-b").filePath, std::nullopt);
    EXPECT_EQ(stored("out-a"), outgoing);
    EXPECT_EQ(stored("t").content, "hello");
    // The newest file message is "in-b" with 1001, since the text at 1002 is not listed, so
    // front() is the one that failed.
    EXPECT_EQ(store().loadAllFileMessages().front().message.delivery,
              ChatMessageDelivery::failed);  // the listing reads the changes too
  }
}

// A session's end reaches its outgoing messages still sending and nothing else: its file
// messages by the session, a text of it by id, a failed file by its id.
TEST_F(ChatMessageStoreChanges, AnOutgoingSessionsOutcomeReachesItsMessagesStillSending) {
  const auto outgoing = [](std::string id, std::optional<std::string> session,
                           std::optional<std::string> fileId, ChatMessageDelivery delivery) {
    // The fields are initialised in the order written, so kind is decided from fileId before
    // fileId is moved from. Moving .kind below .transferFileId would break that.
    return ChatMessage{.id = std::move(id),
                       .kind = fileId ? ChatMessageKind::file : ChatMessageKind::text,
                       .delivery = delivery,
                       .outgoing = true,
                       .content = "x",
                       .transferSessionId = std::move(session),
                       .transferFileId = std::move(fileId),
                       .timestamp = 1000};
  };
  const ChatMessageDelivery sending = ChatMessageDelivery::sending;
  // Each message differs from "sent-a" in one respect that matters: direction, a file-specific
  // result, a state already final, no session, not being named, or another session. A rule that
  // matches too broadly changes one that should stay.
  store().appendMessages(kConversation,
                         {incomingFile("a", 999), outgoing("sent-a", "s1", "a", sending),
                          outgoing("failed-b", "s1", "b", sending),
                          outgoing("already", "s1", "c", ChatMessageDelivery::failed),
                          outgoing("text", std::nullopt, std::nullopt, sending),
                          outgoing("other-text", std::nullopt, std::nullopt, sending),
                          outgoing("other-session", "s2", "a", sending)});
  const std::string before = testing::readText(file());
  // Files of the session get "sent" unless listed with their own result, as "b" is. "text" has no
  // session and is reached by its id. "gone" names nothing stored and must be harmless.
  store().settleOutgoingSession(
      kConversation, OutgoingSessionOutcome{.sessionId = "s1",
                                            .delivery = ChatMessageDelivery::sent,
                                            .files = {{"b", ChatMessageDelivery::failed}},
                                            .messages = {{"text", ChatMessageDelivery::sent},
                                                         {"gone", ChatMessageDelivery::sent}}});
  EXPECT_EQ(testing::readText(file()), before);

  const std::vector<std::pair<std::string, ChatMessageDelivery>> expected{
      {"in-a", sending},
      {"sent-a", ChatMessageDelivery::sent},
      {"failed-b", ChatMessageDelivery::failed},
      {"already", ChatMessageDelivery::failed},
      {"text", ChatMessageDelivery::sent},
      {"other-text", sending},
      {"other-session", sending}};
  // Runs the same expectations after each stage, and the trace tells which stage a failure belongs
  // to.
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const auto& [id, delivery] : expected) EXPECT_EQ(stored(id).delivery, delivery) << id;
  };
  check("same store");
  reopen();
  check("after reopening");
  // Merging writes a new main file with the journal's outcomes included and removes the journal.
  // The expectations must hold without it.
  store().mergeMessages(kConversation, {textMessage("late", "z", 2000)});
  EXPECT_FALSE(fs::exists(log()));
  check("after the rewrite that folded the log in");
}

TEST_F(ChatMessageStoreChanges, RewriteFoldsTheLogInAndARecordOfAnEarlierFileIsIgnored) {
  store().appendMessages(kConversation, {incomingFile("a", 1000), incomingFile("b", 1001)});
  store().changeIncomingFiles(kConversation, {received("a", "/dl/a.bin")});
  // Kept so that the journal can be put back after the main file has been replaced.
  const std::string earlierLog = testing::readText(log());

  store().mergeMessages(kConversation, {textMessage("t", "later", 1002)});
  EXPECT_FALSE(fs::exists(log()));
  EXPECT_EQ(stored("in-a").delivery, ChatMessageDelivery::received);

  // A crash between a rewrite and the log's removal: the old records name the old file.
  store().updateMessages(
      kConversation,
      [](const ChatMessage& m) { return m.copyWith({.delivery = ChatMessageDelivery::failed}); },
      [](const ChatMessage& m) { return m.id == "in-a"; });
  testing::writeText(log(), earlierLog);
  reopen();
  EXPECT_EQ(stored("in-a").delivery, ChatMessageDelivery::failed);

  // New records after it still count; a torn or foreign line is skipped.
  store().changeIncomingFiles(kConversation, {received("b", "/dl/b.bin")});
  // Appends an unfinished record without a line end, as a crash in mid-write would leave it. The
  // complete record for "b" in front of it must still count.
  testing::writeText(log(), testing::readText(log()) + "{\"format\":\"zentrove-chat-mess");
  reopen();
  EXPECT_EQ(stored("in-b").filePath, "/dl/b.bin");
  EXPECT_EQ(stored("in-a").delivery, ChatMessageDelivery::failed);

  // Removing a conversation has to take the journal with it, since the folder must end up empty.
  store().removeConversation(kConversation);
  EXPECT_TRUE(testing::namesIn(root()).empty());
}

// Makes 400 changes to 50 messages. Without folding, the journal would grow by one record per
// change although only the last path of each message matters.
TEST_F(ChatMessageStoreChanges, LogStaysBoundedByTheFileItChanges) {
  std::vector<ChatMessage> files;
  for (int i = 0; i < 50; ++i) files.push_back(incomingFile("f" + std::to_string(i), 1000 + i));
  store().appendMessages(kConversation, files);
  std::uintmax_t largest = 0;
  bool folded = false;
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 50; ++i) {
      store().changeIncomingFiles(
          kConversation,
          {received("f" + std::to_string(i), "/dl/" + std::to_string(round) + ".bin")});
      const std::uintmax_t size = fs::exists(log()) ? fs::file_size(log()) : 0;
      // A journal smaller than one seen before, or gone, means its records were folded into the
      // main file.
      folded = folded || size < largest;
      largest = std::max(largest, size);
    }
  }
  EXPECT_TRUE(folded);
  // The limit scales with the main file: eight times its size plus 64 KiB, with 4096 bytes of
  // slack for the record that crosses the line. A small conversation can thus collect about 68 KiB
  // of journal before a rewrite pays off.
  EXPECT_LE(largest, 8 * fs::file_size(file()) + 64 * 1024 + 4096);
  reopen();
  for (const ChatMessage& m : store().loadAllMessages(kConversation)) {
    // Round 7 is the last one. An older path here would mean that a fold lost changes or replayed
    // them in the wrong order.
    EXPECT_EQ(m.filePath, "/dl/7.bin") << m.id;
  }
}

// ----- new messages: one journal line each, whatever the conversation holds

TEST_F(ChatMessageStoreChanges, AppendAddsOneJournalLineAndLeavesALargeFileAlone) {
  constexpr int kStored = 3000;
  store().replaceMessages(kConversation, numberedMessages(kStored));
  const std::string before = testing::readText(file());
  std::vector<std::string> expected = idsOf(numberedMessages(kStored));
  std::vector<std::uintmax_t> lineBytes;
  for (int round = 0; round < 2; ++round) {
    reopen();  // a new run first checks the file once, then only appends
    for (int i = 0; i < 3; ++i) {
      const std::string id = "new-" + std::to_string(round) + "-" + std::to_string(i);
      const std::uintmax_t logBefore = fs::exists(log()) ? fs::file_size(log()) : 0;
      store().appendMessages(kConversation, {textMessage(id, "hello " + id, 5000 + i)});
      expected.push_back(id);
      // The difference is unsigned. If the journal were folded in between and shrank, the value
      // would wrap to a huge number and fail the 1024-byte limit below instead of going unnoticed.
      lineBytes.push_back(fs::file_size(log()) - logBefore);
    }
  }
  EXPECT_EQ(testing::readText(file()), before);
  for (const std::uintmax_t bytes : lineBytes) EXPECT_LT(bytes, 1024u);
  EXPECT_EQ(testing::modeOf(log()), 0600u);
  EXPECT_TRUE(store().containsMessage(kConversation, "new-1-2"));
  for (bool reopened : {false, true}) {
    if (reopened) reopen();
    EXPECT_EQ(idsOf(store().loadAllMessages(kConversation)), expected);
    EXPECT_EQ(store().loadRecentMessages(kConversation).messages.back().content, "hello new-1-2");
    EXPECT_EQ(store().searchMessages(kConversation, "NEW-0-1").size(), 1u);
  }
}

// A crash can cut off the last line. The intact line before it must be read, and a later append
// must not be glued to the fragment, which would make the new message unreadable as well.
TEST_F(ChatMessageStoreChanges, LineTornByACrashLosesOnlyItselfAndLaterAppendsCount) {
  store().appendMessages(kConversation, numberedMessages(2));  // the file
  store().appendMessages(kConversation, {textMessage("a", "first line")});
  store().appendMessages(kConversation, {textMessage("b", "torn line")});
  const std::string journal = testing::readText(log());
  // Makes sure that both appends went to the journal as one line each; otherwise the cut below
  // would not hit the second one.
  ASSERT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2);
  // The process died while writing the second line.
  testing::writeText(log(), journal.substr(0, journal.size() - 40));
  reopen();
  EXPECT_EQ(idsOf(store().loadAllMessages(kConversation)),
            (std::vector<std::string>{"m0", "m1", "a"}));
  store().appendMessages(kConversation, {textMessage("c", "after the crash")});
  reopen();
  EXPECT_EQ(idsOf(store().loadAllMessages(kConversation)),
            (std::vector<std::string>{"m0", "m1", "a", "c"}));
}

// Replay must follow the order of writing. The path for "b" is recorded after "b" itself, so
// applying changes before appended messages would find no message to change.
TEST_F(ChatMessageStoreChanges, AppendsAndFileChangesReplayInTheirOrder) {
  store().appendMessages(kConversation, {textMessage("t", "hello")});
  store().appendMessages(kConversation, {incomingFile("a", 1000)});
  store().changeIncomingFiles(kConversation, {received("a", "/dl/a.bin")});
  store().appendMessages(kConversation, {incomingFile("b", 1001)});
  store().changeIncomingFiles(kConversation, {received("b", "/dl/b.bin")});
  EXPECT_TRUE(fs::exists(log()));
  reopen();
  EXPECT_EQ(idsOf(store().loadAllMessages(kConversation)),
            (std::vector<std::string>{"t", "in-a", "in-b"}));
  EXPECT_EQ(stored("in-a").filePath, "/dl/a.bin");
  EXPECT_EQ(stored("in-b").filePath, "/dl/b.bin");
  EXPECT_EQ(store().loadAllFileMessages().size(), 2u);
}

// The recent page keeps only the newest messages while it reads: the file's, then whole
// records of the journal, of which changes and outcomes reach only what the page keeps.
TEST_F(ChatMessageStoreChanges, TheRecentPageReadsFileAndJournalAsTheWholeListDoes) {
  // Every third one sent by this device in the session the outcome ends.
  const auto incoming = [](int from, int count) {
    std::vector<ChatMessage> messages;
    for (int i = from; i < from + count; ++i) {
      ChatMessage m = incomingFile(std::to_string(i), i);
      if (i % 3 == 1) {
        m.id = "out-" + std::to_string(i);
        m.outgoing = true;
      }
      messages.push_back(std::move(m));
    }
    return messages;
  };
  struct Shape {
    const char* name;
    int inFile;
    std::vector<int> appended;  // one journal record each
  };
  // The shapes put the edge of the page in different places: inside the file, inside one large
  // record, or across several records. With 30, 200 and 7 messages the total is 237 and the page
  // begins at 217, inside the second part.
  const std::vector<Shape> shapes{
      {"a file of few", 5, {}},
      {"a file of many", 300, {}},
      {"a record of many after a few", 5, {300}},
      {"records of a few after many", 300, {3, 4}},
      {"a record of many, then a few", 30, {200, 7}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    store().replaceMessages(kConversation, incoming(0, shape.inFile));
    int next = shape.inFile;
    for (int count : shape.appended) {
      store().appendMessages(kConversation, incoming(next, count));
      next += count;
    }
    // The newest two (one of them incoming), one just out of the page and the oldest.
    store().changeIncomingFiles(kConversation, {received(std::to_string(next - 1), "/dl/newest"),
                                                received(std::to_string(next - 2), "/dl/newest"),
                                                received(std::to_string(next - 21), "/dl/out"),
                                                received("0", "/dl/oldest")});
    store().settleOutgoingSession(
        kConversation,
        OutgoingSessionOutcome{.sessionId = "s1", .delivery = ChatMessageDelivery::failed});
    for (bool reopened : {false, true}) {
      if (reopened) reopen();
      const std::vector<ChatMessage> all = store().loadAllMessages(kConversation);
      // Stops the test before the slicing and the indexing of all[0] and all[1] below when
      // messages are missing.
      ASSERT_EQ(all.size(), static_cast<std::size_t>(next));
      const std::size_t start = all.size() > 20 ? all.size() - 20 : 0;
      const ChatMessagePage page = store().loadRecentMessages(kConversation);
      EXPECT_EQ(page.messages, std::vector<ChatMessage>(all.begin() + start, all.end()));
      EXPECT_EQ(page.hasMore, start > 0);
      // Without this check, a change that got lost in both reads would still leave the page equal
      // to the list.
      EXPECT_TRUE(std::any_of(page.messages.begin(), page.messages.end(),
                              [](const ChatMessage& m) { return m.filePath == "/dl/newest"; }));
      EXPECT_EQ(all[0].filePath, "/dl/oldest");
      EXPECT_EQ(all[1].delivery, ChatMessageDelivery::failed);
    }
  }
}

// The same limit as for changes, but reached through new messages. Here the main file grows with
// each fold, so the limit is checked after every append against the file's size at that moment.
TEST_F(ChatMessageStoreChanges, JournalOfAppendsStaysBoundedByItsFile) {
  store().appendMessages(kConversation, numberedMessages(1));
  std::uintmax_t largest = 0;
  bool folded = false;
  constexpr int kAppends = 400;
  for (int i = 0; i < kAppends; ++i) {
    store().appendMessages(kConversation,
                           {textMessage("a" + std::to_string(i), std::string(600, 'x'), 2000 + i)});
    const std::uintmax_t size = fs::exists(log()) ? fs::file_size(log()) : 0;
    folded = folded || size < largest;
    largest = std::max(largest, size);
    EXPECT_LE(size, 8 * fs::file_size(file()) + 64 * 1024 + 4096) << i;
  }
  EXPECT_TRUE(folded);
  reopen();
  const std::vector<ChatMessage> all = store().loadAllMessages(kConversation);
  // One message from the start plus 400 appended. Both a lost and a doubled message at a fold
  // would change the count.
  ASSERT_EQ(all.size(), std::size_t{kAppends + 1});
  EXPECT_EQ(all.back().id, "a" + std::to_string(kAppends - 1));
}

// A group text's duplicate check: answered from what this run has seen, not by reading the
// conversation again for every text that arrives.
TEST_F(ChatMessageStoreChanges, DuplicateCheckKnowsAppendedIdsWithoutReadingAgain) {
  store().appendMessages(kConversation, numberedMessages(3));
  // This first question lets the store learn the stored ids; later appends add theirs, as "late"
  // shows below.
  EXPECT_TRUE(store().containsMessage(kConversation, "m1"));
  store().appendMessages(kConversation, {textMessage("late", "x")});
  // Anything read from here on would fail.
  testing::writeText(file(), "not json");
  EXPECT_TRUE(store().containsMessage(kConversation, "late"));
  EXPECT_TRUE(store().containsMessage(kConversation, "m2"));
  // A plain "no" also has to come without reading, since an id not seen before is the usual case
  // for a new message.
  EXPECT_FALSE(store().containsMessage(kConversation, "never"));
  // A rewrite forgets them: the next question reads what is stored.
  store().replaceMessages(kConversation, {textMessage("only", "y")});
  EXPECT_FALSE(store().containsMessage(kConversation, "late"));
  EXPECT_TRUE(store().containsMessage(kConversation, "only"));
}

// The cap counts payload bytes and is inclusive: 4096 pass and 4097 are refused, on sealing and on
// opening alike.
TEST(ChatEnvelope, SealsAndOpensUpToTheCapAndRefusesMore) {
  constexpr std::size_t kCap = 4096;
  const chat_envelope::OpenFailures failures{"iterations", "authentication"};
  const platform::Bytes atCap(kCap, 7);
  const auto sealed = chat_envelope::seal(atCap, "secret", 1, {}, kCap);
  EXPECT_EQ(chat_envelope::open(sealed, "secret", 1, {}, failures, kCap), atCap);
  const platform::Bytes tooLarge(kCap + 1, 7);
  EXPECT_THROW(chat_envelope::seal(tooLarge, "secret", 1, {}, kCap), std::length_error);
  // A payload sealed under a larger cap inflates past this one: refused, never grown.
  const auto larger = chat_envelope::seal(tooLarge, "secret", 1, {});
  EXPECT_THROW(chat_envelope::open(larger, "secret", 1, {}, failures, kCap),
               platform::codec::DecompressedSizeExceeded);
}

// Compares sealing piece by piece with sealing the whole text: the collected pieces must equal the
// envelope text built in one go, and must open to the payload.
TEST(ChatEnvelope, SealedAsWrittenIsTheWholeTextsEnvelopeAndOpensToWhatWasWritten) {
  const chat_envelope::OpenFailures failures{"iterations", "authentication"};
  // Produces repeatable noise, so a failure can be reproduced. Unsigned arithmetic wraps by
  // definition. The top byte is used because the low bits of such a generator repeat quickly and
  // would compress; the first step from state 1 gives 1103527590, whose top byte is 65.
  const auto noise = [](std::size_t size) {
    std::string text;
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < size; ++i)
      text += static_cast<char>((state = state * 1103515245 + 12345) >> 24);
    return text;
  };
  // Nothing; less than a Base64 group; incompressible and larger than one piece of text.
  for (const std::string& payload : {std::string(), std::string("ab"), noise(200'000)}) {
    std::string text;
    int pieces = 0;
    chat_envelope::EnvelopeSealer sealer("fmt", "secret", 1, platform::asBytes("prefix"),
                                         [&](std::string_view piece) {
                                           text += piece;
                                           ++pieces;
                                         });
    // 200'000 bytes arrive in 258 writes, the last with 311 bytes because substr stops at the end.
    // The empty payload makes no write at all, so finish() must be able to stand alone.
    for (std::size_t at = 0; at < payload.size(); at += 777) sealer.write(payload.substr(at, 777));
    // Must come before the text is read: the envelope is complete only after finish(), which also
    // returns the MAC that was written.
    const platform::Bytes mac = sealer.finish();
    // The large payload has to come out in several pieces, which shows it is not held back until
    // the end. The two small ones may use one piece at most.
    EXPECT_EQ(pieces > 1, payload.size() > 100'000) << "handed on as it is made";

    const chat_envelope::EnvelopeParts parts = chat_envelope::readEnvelope(text, "fmt", "other");
    EXPECT_EQ(parts.sealed.mac, mac);
    EXPECT_EQ(text, chat_envelope::envelopeText("fmt", 1, parts.sealed));
    EXPECT_EQ(platform::asText(chat_envelope::open(parts.sealed, "secret", 1,
                                                   platform::asBytes("prefix"), failures)),
              payload);
  }
}

// The cap applies to the sum of the writes, not to each one: 4095 and 1 bytes fill it exactly, and
// the next single byte throws.
TEST(ChatEnvelope, SealingAsWrittenRefusesAPayloadPastTheCap) {
  constexpr std::size_t kCap = 4096;
  chat_envelope::EnvelopeSealer sealer(
      "fmt", "secret", 1, {}, [](std::string_view) {}, true, kCap);
  sealer.write(std::string(kCap - 1, 'x'));
  sealer.write("x");
  EXPECT_THROW(sealer.write("x"), std::length_error);
}

// The environment is passed in as a function, so the result does not depend on the machine that
// runs the test.
TEST(ChatMessageStoreLocation, FolderFollowsTheSettingsFolder) {
  const auto env = [](const char* name) -> std::optional<std::string> {
    // Comparing as std::string compares the characters; two const char pointers would compare
    // addresses.
    if (std::string(name) == "APPDATA") return "/data/app";
    return std::nullopt;
  };
  EXPECT_EQ(ChatMessageStore::resolveRootDirectory(false, env),
            fs::path("/data/app/Zentrove/chat_messages"));
  // With true, only the last component is checked, which leaves the folder above it open.
  EXPECT_EQ(ChatMessageStore::resolveRootDirectory(true, env).filename(), "chat_messages");
}

}  // namespace
}  // namespace zt::app
