/*
 * Drives the encrypted chat archive through its life on disk: start with or without migrated data,
 * changes to the lists, export under a passphrase and import that merges by id. The fixture keeps
 * an archive store and a message store in a temporary folder; an export combines the lists of the
 * first with the messages of the second. Many tests compare the snapshot in memory with one
 * decrypted afresh from the file, so a change that never reached the disk shows. CraftedExport and
 * editEnvelope produce unusual or damaged files, and parameterized suites run the same steps over
 * a table of them.
 */
#include "app/provider/chat/store/chat_archive_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/provider/chat/store/chat_message_store.h"
#include "app/provider/chat/store/chat_store_error.h"
#include "platform/codec/base64.h"
#include "platform/codec/gzip.h"
#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/pbkdf2.h"
#include "platform/crypto/random.h"
#include "tests/unit/app/chat/chat_store_fixture.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::json::Json;
using testing::conversation;
using testing::idsOf;
using testing::numberedMessages;
using testing::textMessage;

constexpr char kPassphrase[] = "correct horse battery staple";

// An exported envelope assembled step by step from the primitives, so that tests can hand the
// reader payloads the store itself would never write.
struct CraftedExport {
  Bytes payload{};  // the bytes before gzip, or already gzip when `gzipped`
  bool gzipped = false;
  std::string passphrase = kPassphrase;
  // The reader takes the count from the envelope, so a crafted file can use fewer rounds than the
  // 180000 the store writes into its exports.
  std::int64_t iterations = 1000;
  std::string purpose = "export";

  // Builds an authentic file: compress, encrypt, then authenticate the ciphertext. Salt and IV are
  // drawn anew on each call, so two calls with the same payload give different text.
  Json envelope() const {
    const Bytes salt = platform::crypto::randomBytes(16);
    const Bytes iv = platform::crypto::randomBytes(16);
    // One derivation yields 64 bytes: the first 32 are the AES-256 key, the last 32 the HMAC key.
    // Swapping the halves would make the reader reject the tag.
    const Bytes keys =
        platform::crypto::pbkdf2HmacSha256(platform::asBytes(passphrase), salt, iterations, 64);
    const Bytes aesKey(keys.begin(), keys.begin() + 32);
    const Bytes macKey(keys.begin() + 32, keys.end());
    const Bytes ciphertext = platform::crypto::aes256CbcEncrypt(
        gzipped ? payload : platform::codec::gzipCompress(payload), aesKey, iv);
    // The tag covers the label, the purpose and the decimal iteration count, each closed by a zero
    // byte, then the raw salt, IV and ciphertext. The zero bytes keep neighbours apart: "export"
    // and "1000" can't be taken for "export1" and "000". The order must match the reader's
    // exactly, or the crafted files fail authentication. The schema version isn't part of it.
    Bytes macInput;
    for (const std::string& part :
         {std::string("zentrove-chat-archive"), purpose, std::to_string(iterations)}) {
      macInput.insert(macInput.end(), part.begin(), part.end());
      macInput.push_back(0);
    }
    for (const Bytes* bytes : {&salt, &iv, &ciphertext}) {
      macInput.insert(macInput.end(), bytes->begin(), bytes->end());
    }
    Json value = Json::object();
    value["format"] = "zentrove-chat-archive";
    value["schemaVersion"] = 2;
    value["purpose"] = purpose;
    value["cipher"] = "aes-256-cbc+hmac-sha256";
    value["kdf"] = "pbkdf2-hmac-sha256";
    value["iterations"] = iterations;
    value["salt"] = platform::codec::base64Encode(salt);
    value["iv"] = platform::codec::base64Encode(iv);
    value["ciphertext"] = platform::codec::base64Encode(ciphertext);
    value["mac"] = platform::codec::base64Encode(platform::crypto::hmacSha256(macKey, macInput));
    return value;
  }
};

// Gives each test its own temporary folder and opens the two stores on first use. A test that
// needs starting data must pass it to open() before anything calls store(), because a readable
// archive wins over the migration. The path accessors are public because the import failure cases
// call archive() from outside the class.
class ChatArchiveStoreTest : public ::testing::Test {
 public:
  fs::path archive() const { return _folder.path() / "Zentrove" / "chat_archive.ztc"; }
  fs::path exported() const { return _folder.path() / "backup" / "chat.ztc"; }

 protected:
  ChatArchiveStore& open(const ChatArchiveSnapshot& migration = {},
                         std::function<void()> callback = {}) {
    // The old store goes before the new one opens the same file. References from earlier calls to
    // open() or store() dangle afterwards.
    _store.reset();
    _store = ChatArchiveStore::initializeAt(archive(), callback, migration, testing::kSecret);
    return *_store;
  }
  ChatArchiveStore& store() { return _store ? *_store : open(); }
  ChatMessageStore& messages() {
    if (!_messages) {
      _messages = ChatMessageStore::initializeAt(_folder.path() / "Zentrove" / "chat_messages", {},
                                                 testing::kSecret);
    }
    return *_messages;
  }

  // The snapshot the archive file holds now.
  ChatArchiveSnapshot onDisk() const {
    return ChatArchiveStore::decryptSnapshot(Json::parse(testing::readText(archive())), "local",
                                             testing::kSecret);
  }

  void writeExport(const CraftedExport& crafted) const {
    fs::create_directories(exported().parent_path());
    testing::writeText(exported(), crafted.envelope().dump());
  }

  std::vector<std::string> corruptCopies() const {
    std::vector<std::string> names;
    for (const std::string& name : testing::namesIn(archive().parent_path())) {
      if (name.starts_with("chat_archive.ztc.corrupt.")) names.push_back(name);
    }
    return names;
  }

  static ChatArchiveSnapshot legacySnapshot() {
    ChatConversation legacy = conversation("fp:legacy");
    legacy.messages = numberedMessages(2);
    return ChatArchiveSnapshot{.conversations = {legacy},
                               .selectedConversationId = "fp:legacy",
                               .groups = {Json::parse(R"({"id":"g1","name":"Team"})")},
                               .selectedGroupId = "g1"};
  }

  testing::TempFolder _folder;
  std::unique_ptr<ChatArchiveStore> _store;
  std::unique_ptr<ChatMessageStore> _messages;
};

TEST_F(ChatArchiveStoreTest, FirstStartWithoutDataWritesAnEmptyArchiveAndSkipsTheCallback) {
  int calls = 0;
  open({}, [&] { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(onDisk(), ChatArchiveSnapshot{});
  EXPECT_EQ(testing::modeOf(archive()), 0600u);
  EXPECT_EQ(testing::modeOf(archive().parent_path()), 0700u);
}

TEST_F(ChatArchiveStoreTest, FirstStartWithLegacyDataWritesItBeforeTheCallback) {
  int calls = 0;
  open(legacySnapshot(), [&] {
    ++calls;
    // The callback runs inside open(), before _store is assigned, so it has to look at the file;
    // calling store() here would start a second open.
    EXPECT_EQ(onDisk(), legacySnapshot());  // already stored when the keys go
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*store().snapshot(), legacySnapshot());
}

TEST_F(ChatArchiveStoreTest, ReadableArchiveIsKeptUntouchedAndTheMigrationIgnored) {
  open(legacySnapshot());
  const std::string bytes = testing::readText(archive());
  int calls = 0;
  // The second start brings different data, yet neither loads nor stores it, and the callback
  // stays silent because nothing was migrated.
  open(ChatArchiveSnapshot{.conversations = {conversation("fp:other")}}, [&] { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(*store().snapshot(), legacySnapshot());
  EXPECT_EQ(testing::readText(archive()), bytes);
}

struct DamageCase {
  const char* name;
  std::function<void(const fs::path&)> damage;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

class ChatArchiveStoreDamage : public ChatArchiveStoreTest,
                               public ::testing::WithParamInterface<DamageCase> {};

// Stores a valid archive, spoils it, then starts again with other data. "fp:lost" must not come
// back, the new data must be in memory and on disk, and the callback runs since the migration was
// used.
TEST_P(ChatArchiveStoreDamage, DamagedArchiveIsSetAsideAndTheMigrationUsed) {
  zt::testing::LogCapture log;
  open(ChatArchiveSnapshot{.conversations = {conversation("fp:lost")}});
  _store.reset();
  GetParam().damage(archive());
  const std::string damaged = testing::readText(archive());

  const ChatArchiveSnapshot migration{.conversations = {conversation("fp:migrated")}};
  int calls = 0;
  open(migration, [&] { ++calls; });
  EXPECT_EQ(*store().snapshot(), migration);
  EXPECT_EQ(onDisk(), migration);
  EXPECT_EQ(calls, 1);
  const std::vector<std::string> asides = corruptCopies();
  ASSERT_EQ(asides.size(), 1u);
  EXPECT_EQ(testing::readText(archive().parent_path() / asides[0]), damaged);
  EXPECT_TRUE(log.contains("Failed to read chat archive. Falling back to migration path.",
                           "Zentrove.ChatArchive"));
}

// Leaves the tag as it was, so an edit to an authenticated member makes the file fail
// authentication unless an earlier check refuses it.
void editEnvelope(const fs::path& file, const std::function<void(Json&)>& edit) {
  Json value = Json::parse(testing::readText(file));
  edit(value);
  testing::writeText(file, value.dump());
}

// The case name becomes part of the test's name, where GoogleTest allows no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatArchiveStoreDamage,
    ::testing::Values(
        DamageCase{"FlippedCiphertextByte",
                   [](const fs::path& f) {
                     editEnvelope(f, [](Json& e) {
                       std::string text = e["ciphertext"];
                       // Picks a letter that differs from the one there: 'A' becomes 'B', anything
                       // else becomes 'A'. Both belong to the base64 alphabet, so the text still
                       // decodes and the damage lies in the bytes.
                       text[3] = text[3] == 'A' ? 'B' : 'A';
                       e["ciphertext"] = text;
                     });
                   }},
        DamageCase{"NotJson", [](const fs::path& f) { testing::writeText(f, "\x01garbage"); }},
        DamageCase{"JsonArray", [](const fs::path& f) { testing::writeText(f, "[]"); }},
        DamageCase{"OtherPurpose",
                   [](const fs::path& f) { editEnvelope(f, [](Json& e) { e["purpose"] = "x"; }); }},
        DamageCase{
            "ZeroIterations",
            [](const fs::path& f) { editEnvelope(f, [](Json& e) { e["iterations"] = 0; }); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatArchiveStoreTest, ArchiveThatCannotBeReadFailsTheStartAndStaysInPlace) {
  fs::create_directories(archive());  // reading it fails with an I/O error
  // An archive that can't be read isn't the same as a damaged one: its content may be intact, so
  // the start fails and the migration isn't used in its place.
  EXPECT_THROW(open(legacySnapshot()), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(archive()));
  EXPECT_TRUE(corruptCopies().empty());
}

TEST_F(ChatArchiveStoreTest, LeftoverTemporaryIsPromotedWhenTheArchiveIsMissing) {
  open(legacySnapshot());
  _store.reset();
  // Recreates the state left when a write finished its temporary file but stopped before the
  // rename to the archive's name.
  fs::rename(archive(), archive().string() + ".tmp");
  int calls = 0;
  open(ChatArchiveSnapshot{}, [&] { ++calls; });
  EXPECT_EQ(*store().snapshot(), legacySnapshot());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(fs::exists(archive()));
  EXPECT_FALSE(fs::exists(archive().string() + ".tmp"));
}

TEST_F(ChatArchiveStoreTest, SetConversationsDropsMessagesAndKeepsAListedSelection) {
  open(ChatArchiveSnapshot{.conversations = {conversation("a"), conversation("b")},
                           .selectedConversationId = "a"});
  ChatConversation withMessages = conversation("a");
  withMessages.messages = numberedMessages(3);
  // The messages passed in are dropped from the archive's list; the selection "a" survives because
  // the new list still names it.
  store().setConversations({withMessages, conversation("c")});
  EXPECT_TRUE(store().snapshot()->conversations[0].messages.empty());
  EXPECT_EQ(store().snapshot()->selectedConversationId, "a");
  EXPECT_EQ(onDisk(), *store().snapshot());

  // "a" is gone from the list, so its selection is cleared with it.
  store().setConversations({conversation("c")});
  EXPECT_FALSE(store().snapshot()->selectedConversationId);
}

TEST_F(ChatArchiveStoreTest, SetConversationSelectionClearsUnreadAndSelection) {
  open(ChatArchiveSnapshot{.conversations = {conversation("a", 1, 3), conversation("b", 1, 2)},
                           .selectedConversationId = "b"});
  // Selecting "a" resets its unread count from 3 to 0, while "b" keeps its 2 although it was
  // selected before.
  store().setConversationSelection("a", "a");
  EXPECT_EQ(store().snapshot()->selectedConversationId, "a");
  EXPECT_EQ(store().snapshot()->conversations[0].unread, 0);
  EXPECT_EQ(store().snapshot()->conversations[1].unread, 2);

  // Empty text clears the selection rather than being stored as an id.
  store().setConversationSelection("", "");
  EXPECT_FALSE(store().snapshot()->selectedConversationId);
  EXPECT_EQ(onDisk(), *store().snapshot());
}

TEST_F(ChatArchiveStoreTest, SetConversationStateSetsListAndSelectionTogether) {
  ChatConversation withMessages = conversation("x");
  withMessages.messages = numberedMessages(1);
  store().setConversationState({withMessages}, "x");
  EXPECT_EQ(store().snapshot()->selectedConversationId, "x");
  EXPECT_TRUE(store().snapshot()->conversations[0].messages.empty());
  store().setConversationState({withMessages}, std::nullopt);
  EXPECT_FALSE(store().snapshot()->selectedConversationId);
}

TEST_F(ChatArchiveStoreTest, GroupSelectionFollowsTheGroupList) {
  open(legacySnapshot());
  store().setGroups({Json::parse(R"({"id":"g2"})")});
  EXPECT_FALSE(store().snapshot()->selectedGroupId);

  open(legacySnapshot());
  store().setSelectedGroupId();
  EXPECT_FALSE(store().snapshot()->selectedGroupId);
  EXPECT_EQ(store().snapshot()->groups.size(), 1u);
}

TEST_F(ChatArchiveStoreTest, EveryListReachesTheDiskAndReadsBack) {
  store().setConversations({conversation("a")});
  store().setGroups({Json::parse(R"({"id":"g","members":[{"alias":"x"}]})")});
  store().setGroupFileTransfers({Json::parse(R"({"id":"t","items":{}})")});
  store().setGroupCallRooms({Json::parse(R"({"roomId":"r","revision":4})")});
  // Copied by value, because open() on the next line destroys the store it came from.
  const ChatArchiveSnapshot expected = *store().snapshot();
  EXPECT_EQ(open().snapshot()->groupCallRooms, expected.groupCallRooms);
  EXPECT_EQ(*store().snapshot(), expected);
}

TEST_F(ChatArchiveStoreTest, ConcurrentChangesLeaveTheLatestSnapshotOnDisk) {
  ChatArchiveStore& shared = store();
  std::vector<std::thread> threads;
  // Which of the 40 changes wins isn't fixed. What must hold is that the file ends with the same
  // state as memory; writes that landed out of order would leave an older list on disk.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 10; ++i) {
        shared.setConversations({conversation(std::to_string(t) + "-" + std::to_string(i))});
      }
    });
  }
  // The threads use the store by reference, so they must end before the comparison and before the
  // fixture goes.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(onDisk(), *store().snapshot());
}

TEST_F(ChatArchiveStoreTest, FailedWriteFailsItsCallerAndTheNextWriteStoresTheChange) {
  // Opens the archive first, so its initial write is done before the obstacle is put in place.
  store();
  // Writes go through this name, and a directory there makes them fail.
  fs::create_directory(archive().string() + ".tmp");
  EXPECT_THROW(store().setConversations({conversation("a")}), fs::filesystem_error);
  EXPECT_EQ(store().snapshot()->conversations.size(), 1u);  // memory holds it already
  fs::remove(archive().string() + ".tmp");
  // A write stores the whole snapshot, so a change to the groups also carries the conversation
  // whose own write failed.
  store().setGroups({});
  EXPECT_EQ(onDisk().conversations.size(), 1u);
}

TEST_F(ChatArchiveStoreTest, EnvelopeMembersInOrderWithPurposeAndIterations) {
  store().setConversations({conversation("a")});
  store().exportToFile(exported(), kPassphrase, messages());
  struct Case {
    fs::path file;
    std::string purpose;
    int iterations;
  };
  // The local file uses a single round with the store's secret, the export 180000 with the
  // passphrase. Member order is checked too, so the writer must keep it.
  for (const Case& c : {Case{archive(), "local", 1}, Case{exported(), "export", 180000}}) {
    const Json value = Json::parse(testing::readText(c.file));
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "schemaVersion", "purpose", "cipher", "kdf",
                                              "iterations", "salt", "iv", "ciphertext", "mac"}));
    EXPECT_EQ(value["format"], "zentrove-chat-archive");
    EXPECT_EQ(value["schemaVersion"], 2);
    EXPECT_EQ(value["purpose"], c.purpose);
    EXPECT_EQ(value["iterations"], c.iterations);
    EXPECT_EQ(platform::codec::base64Decode(value["salt"].get<std::string>()).size(), 16u);
    EXPECT_EQ(platform::codec::base64Decode(value["mac"].get<std::string>()).size(), 32u);
  }
  EXPECT_EQ(testing::modeOf(exported()), 0600u);
}

TEST_F(ChatArchiveStoreTest, BlankPassphraseIsRefusedAndNothingWritten) {
  // U+3000, the ideographic space, counts as blank too, so a check for ASCII whitespace alone
  // would not do.
  for (const std::string passphrase : {"", "   ", "\t\n", "\u3000"}) {
    try {
      store().exportToFile(exported(), passphrase, messages());
      FAIL() << "exported with a blank passphrase";
    } catch (const InvalidArgumentError& error) {
      EXPECT_STREQ(error.what(), "Passphrase must not be empty.");
      EXPECT_EQ(error.argumentName(), "passphrase");
    }
    EXPECT_THROW(store().importFromFile(passphrase, archive(), messages()), InvalidArgumentError);
  }
  // Not even the target folder was made, so the passphrase is checked before the export touches
  // the disk.
  EXPECT_FALSE(fs::exists(exported().parent_path()));
}

TEST_F(ChatArchiveStoreTest, ExportThenImportIntoAFreshFolderRestoresConversationsAndMessages) {
  ChatConversation a = conversation("fp:a", 900);
  ChatConversation group = conversation("group:g", 800);
  group.type = ChatConversationType::group;
  open(ChatArchiveSnapshot{.conversations = {a, group},
                           .selectedConversationId = "fp:a",
                           .groups = {Json::parse(R"({"id":"g","version":3})")},
                           .groupCallRooms = {Json::parse(R"({"roomId":"r"})")}});
  messages().replaceMessages("fp:a", numberedMessages(25));
  messages().replaceMessages("group:g", {testing::fileMessage("f", "photo.png", 7)});
  store().exportToFile(exported(), kPassphrase, messages());
  const ChatArchiveSnapshot original = *store().snapshot();

  testing::TempFolder fresh;
  // The second pair of stores uses other secrets, "s1" and "s2". The export must therefore open
  // with the passphrase alone.
  auto otherMessages = ChatMessageStore::initializeAt(fresh.path() / "chat_messages", {}, "s2");
  auto otherArchive =
      ChatArchiveStore::initializeAt(fresh.path() / "chat_archive.ztc", {}, {}, "s1");
  otherArchive->importFromFile(kPassphrase, exported(), *otherMessages);

  EXPECT_EQ(*otherArchive->snapshot(), original);
  EXPECT_EQ(otherMessages->loadAllMessages("fp:a"), numberedMessages(25));
  EXPECT_EQ(idsOf(otherMessages->loadAllMessages("group:g")), std::vector<std::string>{"f"});
  // Stored locally without messages, under the local secret.
  auto reopened = ChatArchiveStore::initializeAt(fresh.path() / "chat_archive.ztc", {}, {}, "s1");
  EXPECT_EQ(*reopened->snapshot(), original);
}

TEST_F(ChatArchiveStoreTest, ExportCarriesAConversationWithUnreadableMessagesWithoutThem) {
  zt::testing::LogCapture log;
  open(ChatArchiveSnapshot{.conversations = {conversation("fp:a"), conversation("fp:b")}});
  messages().replaceMessages("fp:a", numberedMessages(2));
  messages().replaceMessages("fp:b", numberedMessages(3));
  // Damages one message file. The export must go on, keep "fp:b" in the list with no messages, and
  // log the gap, rather than fail as a whole.
  testing::writeText(messages().fileForConversation("fp:b"), "{}");
  store().exportToFile(exported(), kPassphrase, messages());
  const ChatArchiveSnapshot content = ChatArchiveStore::decryptSnapshot(
      Json::parse(testing::readText(exported())), "export", kPassphrase);
  EXPECT_EQ(content.conversations[0].messages.size(), 2u);
  EXPECT_TRUE(content.conversations[1].messages.empty());
  EXPECT_TRUE(log.contains("Exporting a conversation without", "Zentrove.ChatArchive"));
}

struct ImportFailureCase {
  const char* name;
  std::string passphrase;
  std::function<void(ChatArchiveStoreTest&, const fs::path&)> prepare;  // edits the export
  const char* message;  // ChatStoreFormatError text; nullptr: any error
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const ImportFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ChatArchiveStoreImportFailure : public ChatArchiveStoreTest,
                                      public ::testing::WithParamInterface<ImportFailureCase> {};

// The export is made with the passphrase "secret ", whose trailing space counts. The case then
// alters that file or supplies another passphrase. The import must throw and leave the snapshot,
// the archive file and the message file as they were.
TEST_P(ChatArchiveStoreImportFailure, FailingImportChangesNothing) {
  open(ChatArchiveSnapshot{.conversations = {conversation("fp:local")}});
  messages().replaceMessages("fp:local", numberedMessages(2));
  store().exportToFile(exported(), "secret ", messages());
  GetParam().prepare(*this, exported());

  // Makes the local state differ from the export, so that a partly applied import would show as a
  // returning "fp:local".
  store().setConversations({conversation("fp:changed")});
  const std::string archiveBytes = testing::readText(archive());
  const ChatArchiveSnapshot before = *store().snapshot();
  const std::string messageBytes = testing::readText(messages().fileForConversation("fp:local"));
  // A format error must carry the case's exact text; a case without text has to fail with some
  // other exception and so reaches the second handler.
  try {
    store().importFromFile(GetParam().passphrase, exported(), messages());
    FAIL() << "imported";
  } catch (const ChatStoreFormatError& error) {
    ASSERT_NE(GetParam().message, nullptr) << error.what();
    EXPECT_STREQ(error.what(), GetParam().message);
  } catch (const std::exception& error) {
    EXPECT_EQ(GetParam().message, nullptr) << error.what();
  }
  EXPECT_EQ(*store().snapshot(), before);
  EXPECT_EQ(testing::readText(archive()), archiveBytes);
  EXPECT_EQ(testing::readText(messages().fileForConversation("fp:local")), messageBytes);
}

void edit(const fs::path& file, std::function<void(Json&)> change) {
  editEnvelope(file, change);
}

// A wrong passphrase and a changed file give the same message, because both show up as a tag that
// doesn't match.
constexpr char kAuthFailed[] = "Chat archive authentication failed.";
constexpr char kIterationsOut[] = "Chat archive iteration count is out of range.";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatArchiveStoreImportFailure,
    ::testing::Values(
        ImportFailureCase{"PassphraseWithoutItsTrailingSpace", "secret",
                          [](auto&, const fs::path&) {}, kAuthFailed},
        ImportFailureCase{"WrongPassphrase", "Secret ", [](auto&, const fs::path&) {}, kAuthFailed},
        ImportFailureCase{
            "ChangedIterations", "secret ",
            [](auto&, const fs::path& f) { edit(f, [](Json& e) { e["iterations"] = 1000; }); },
            kAuthFailed},
        ImportFailureCase{"ChangedCiphertext", "secret ",
                          [](auto&, const fs::path& f) {
                            edit(f, [](Json& e) {
                              std::string text = e["ciphertext"];
                              text[10] = text[10] == 'x' ? 'y' : 'x';
                              e["ciphertext"] = text;
                            });
                          },
                          kAuthFailed},
        ImportFailureCase{"OwnLocalArchive", "secret ",
                          [](ChatArchiveStoreTest& t, const fs::path& f) {
                            // The passphrase doesn't fit the local file either, so the expected
                            // message shows that the purpose is compared before the tag.
                            fs::copy_file(t.archive(), f, fs::copy_options::overwrite_existing);
                          },
                          "Chat archive purpose mismatch."},
        ImportFailureCase{"NewerEnvelope", "secret ",
                          [](auto&, const fs::path& f) {
                            // Checked before any key derivation: no tag could match.
                            edit(f, [](Json& e) {
                              e["schemaVersion"] = 3;
                              e["iterations"] = 9'999'999;
                            });
                          },
                          "Chat archive version is newer than this app supports."},
        ImportFailureCase{"OtherFormat", "secret ",
                          [](auto&, const fs::path& f) {
                            edit(f, [](Json& e) { e["format"] = "zentrove-chat-messages"; });
                          },
                          "Unsupported chat archive format."},
        ImportFailureCase{
            "ZeroIterations", "secret ",
            [](auto&, const fs::path& f) { edit(f, [](Json& e) { e["iterations"] = 0; }); },
            kIterationsOut},
        ImportFailureCase{"HostileIterations", "secret ",
                          [](auto&, const fs::path& f) {
                            // Both out-of-range cases, 0 and this one, would also fail
                            // authentication; the range message shows that the count is checked
                            // first, before so many rounds could run.
                            edit(f, [](Json& e) { e["iterations"] = 10'000'001; });
                          },
                          kIterationsOut},
        ImportFailureCase{"NotJson", "secret ",
                          [](auto&, const fs::path& f) { testing::writeText(f, "PK\x03\x04"); },
                          nullptr},
        ImportFailureCase{"Missing", "secret ", [](auto&, const fs::path& f) { fs::remove(f); },
                          nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatArchiveStoreTest, ImportRefusesAPayloadOfANewerVersion) {
  store();
  // The envelope says version 2 and authenticates; the 3 is inside the encrypted payload, which
  // has a version check of its own.
  CraftedExport crafted{.payload = platform::bytesOf(R"({"schemaVersion":3,"conversations":[]})")};
  writeExport(crafted);
  try {
    store().importFromFile(kPassphrase, exported(), messages());
    FAIL();
  } catch (const ChatStoreFormatError& error) {
    EXPECT_STREQ(error.what(), "Chat archive payload version is newer than this app supports.");
  }
}

TEST_F(ChatArchiveStoreTest, ImportRefusesAPayloadThatInflatesBeyondTheCap) {
  store();
  // 257 gzip members of 1 MiB of zeros each: a small file that inflates to 257 MiB.
  const Bytes member = platform::codec::gzipCompress(Bytes(1024 * 1024, 0));
  // Already gzip, so envelope() must not compress it again; a second layer would inflate to the
  // small joined file instead.
  CraftedExport crafted{.gzipped = true};
  // Gzip allows members to be joined end to end, so one compressed block can be repeated. A reader
  // that stopped after the first member would see 1 MiB and miss the limit.
  for (int i = 0; i < 257; ++i)
    crafted.payload.insert(crafted.payload.end(), member.begin(), member.end());
  writeExport(crafted);
  EXPECT_THROW(store().importFromFile(kPassphrase, exported(), messages()),
               platform::codec::DecompressedSizeExceeded);
  EXPECT_TRUE(store().snapshot()->conversations.empty());
}

TEST_F(ChatArchiveStoreTest, ImportedSelectionThatNamesNoConversationIsCleared) {
  store();
  // Carries no version and a conversation with nothing but an id, yet it imports; "nope" names no
  // listed conversation.
  CraftedExport crafted{
      .payload = platform::bytesOf(
          R"({"conversations":[{"id":"fp:a"}],"selectedConversationId":"nope"})")};
  writeExport(crafted);
  store().importFromFile(kPassphrase, exported(), messages());
  ASSERT_EQ(store().snapshot()->conversations.size(), 1u);
  EXPECT_FALSE(store().snapshot()->selectedConversationId);
}

TEST_F(ChatArchiveStoreTest, ImportMergesWithLocalDataByIdInsteadOfReplacingIt) {
  // What the file holds: an older state of "fp:shared", a new conversation, an outdated group
  // and a new one.
  open(ChatArchiveSnapshot{
      .conversations = {conversation("fp:shared", 100), conversation("fp:exported", 200)},
      .groups = {Json::parse(R"({"id":"g1","version":1,"name":"old"})"),
                 Json::parse(R"({"id":"g2","version":1})")},
      .groupCallRooms = {Json::parse(R"({"roomId":"r1","revision":1})")}});
  messages().replaceMessages("fp:shared", {textMessage("s1", "a", 10), textMessage("s2", "b", 20)});
  messages().replaceMessages("fp:exported", {textMessage("e1", "c", 30)});
  store().exportToFile(exported(), kPassphrase, messages());

  // Meanwhile, here: "fp:shared" moved on, a local-only conversation, a newer g1.
  ChatConversation newer = conversation("fp:shared", 500);
  // 500 against the file's 100 makes this the newer record, so its preview has to survive the
  // import.
  newer.lastMessagePreview = "newest";
  store().setConversationState({conversation("fp:local", 50), newer}, "fp:local");
  store().setGroups({Json::parse(R"({"id":"g1","version":2,"name":"new"})")});
  // Here the file is ahead, revision 1 against 0, so this room is taken from the file, while group
  // g1, version 2 against 1, stays as it is here.
  store().setGroupCallRooms({Json::parse(R"({"roomId":"r1","revision":0})")});
  // The import joins the two message lists by id: s1 and s2 from the file with s1 and s3 here give
  // s1, s2, s3, with s1 once.
  messages().replaceMessages("fp:shared", {textMessage("s1", "a", 10), textMessage("s3", "d", 40)});
  messages().removeConversation("fp:exported");

  store().importFromFile(kPassphrase, exported(), messages());
  const ChatArchiveSnapshot merged = *store().snapshot();
  std::vector<std::string> ids;
  for (const ChatConversation& c : merged.conversations) ids.push_back(c.id);
  // Local conversations keep their places, and the one known to the file alone follows at the end.
  EXPECT_EQ(ids, (std::vector<std::string>{"fp:local", "fp:shared", "fp:exported"}));
  EXPECT_EQ(merged.conversations[1].lastMessagePreview, "newest");
  EXPECT_EQ(merged.selectedConversationId, "fp:local");
  ASSERT_EQ(merged.groups.size(), 2u);
  EXPECT_EQ(merged.groups[0]["name"], "new");
  EXPECT_EQ(merged.groupCallRooms[0]["revision"], 1);
  EXPECT_EQ(idsOf(messages().loadAllMessages("fp:shared")),
            (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_EQ(idsOf(messages().loadAllMessages("fp:exported")), std::vector<std::string>{"e1"});
  EXPECT_EQ(onDisk(), merged);
}

TEST(ChatArchiveStoreLocation, ArchiveLivesInTheSettingsFolder) {
  // Answers for one variable and reports others as unset, so the result doesn't depend on the
  // machine's environment.
  const auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "APPDATA") return "/data/app";
    return std::nullopt;
  };
  EXPECT_EQ(ChatArchiveStore::resolveArchiveFile(false, env),
            fs::path("/data/app/Zentrove/chat_archive.ztc"));
}

}  // namespace
}  // namespace zt::app
