/*
 * Checks the receive history from single stored entries to the service that adds to it. The entry
 * tests edit one complete JSON record and read it back. The service tests fill the settings file,
 * start the fixture and add messages. An addition shows in the container at once while its file
 * write follows later, so tests drain the writer before they look at the file. A gate can block
 * the writer, which makes joined, failing and late writes repeatable.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <filesystem>
#include <future>
#include <string_view>

#include "app/provider/receive_history/receive_history_service.h"
#include "common/util/logger.h"
#include "platform/json/mapper.h"
#include "services_fixture.h"
#include "tests/support/log_capture.h"

namespace zt::app {
namespace {

using testing::Json;
using testing::ServicesFixture;
namespace json = platform::json;

// A complete entry that reads without error. Tests change or remove single keys of it, so a
// failure can be traced to that key.
Json entryJson(const std::string& id) {
  return {{"id", id},
          {"fileName", id + ".jpg"},
          {"fileType", "image"},
          {"path", "/srv/in/" + id + ".jpg"},
          {"savedToGallery", false},
          {"isMessage", false},
          {"fileSize", 1024},
          {"senderAlias", "Peer"},
          {"timestamp", "2024-03-07T09:05:03.042Z"}};
}

struct EntryReadCase {
  const char* name;
  std::function<void(Json&)> edit;
  std::function<void(const ReceiveHistoryEntry&)> check;
};

TEST(ReceiveHistoryEntryTest, ReadsTheStoredForms) {
  // Only a JSON true makes an entry a message: the number 1, the text "true", null and a missing
  // key all read as false. The timestamp row shows that milliseconds survive, as .042 becomes the
  // last digits of 1709802303042.
  const std::vector<EntryReadCase> cases = {
      {"IsMessageMissing", [](Json& j) { j.erase("isMessage"); },
       [](const auto& e) { EXPECT_FALSE(e.isMessage); }},
      {"IsMessageOne", [](Json& j) { j["isMessage"] = 1; },
       [](const auto& e) { EXPECT_FALSE(e.isMessage); }},
      {"IsMessageText", [](Json& j) { j["isMessage"] = "true"; },
       [](const auto& e) { EXPECT_FALSE(e.isMessage); }},
      {"IsMessageNull", [](Json& j) { j["isMessage"] = nullptr; },
       [](const auto& e) { EXPECT_FALSE(e.isMessage); }},
      {"IsMessageTrue", [](Json& j) { j["isMessage"] = true; },
       [](const auto& e) { EXPECT_TRUE(e.isMessage); }},
      {"UnknownFileType", [](Json& j) { j["fileType"] = "archive"; },
       [](const auto& e) { EXPECT_EQ(e.fileType, common::FileType::other); }},
      {"PathNull", [](Json& j) { j["path"] = nullptr; },
       [](const auto& e) { EXPECT_EQ(e.path, std::nullopt); }},
      {"PathMissing", [](Json& j) { j.erase("path"); },
       [](const auto& e) { EXPECT_EQ(e.path, std::nullopt); }},
      {"Timestamp", [](Json&) {},
       [](const auto& e) { EXPECT_EQ(json::toEpochMillis(e.timestamp), 1709802303042); }},
  };
  for (const EntryReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = entryJson("x");
    c.edit(j);
    c.check(json::fromJson<ReceiveHistoryEntry>(j));
  }
}

TEST(ReceiveHistoryEntryTest, OtherRequiredFieldsStillFailWhenMissing) {
  for (const char* key : {"id", "fileName", "fileSize", "senderAlias", "timestamp"}) {
    Json j = entryJson("x");
    j.erase(key);
    EXPECT_THROW(json::fromJson<ReceiveHistoryEntry>(j), json::MappingError) << key;
  }
}

TEST(ReceiveHistoryEntryTest, WritesKeysInOrderWithTimeAsUtcText) {
  const auto entry = json::fromJson<ReceiveHistoryEntry>(entryJson("x"));
  // Json is nlohmann's ordered_json, which keeps keys in insertion order and compares them in that
  // order, so this also checks the order of the written keys.
  EXPECT_EQ(json::toJson(entry), entryJson("x"));
}

class ReceiveHistoryServiceTest : public ServicesFixture {
 protected:
  void SetUp() override { _log.emplace(); }
  // A held write blocks the fixture's only pool thread, and the join in the base TearDown would
  // wait for it forever. The log capture ends last, after the service is gone.
  void TearDown() override {
    releaseWriter();  // before the pool joins
    ServicesFixture::TearDown();
    _log.reset();
  }
  // Keeps the settings writer busy until releaseWriter().
  void holdWriter() {
    // A promise gives out its future only once, so a test can hold the writer a single time.
    std::shared_future<void> open = _gate.get_future().share();
    container->read(persistenceWriterProvider).start([open] { open.wait(); }, {});
    _held = true;
  }
  void releaseWriter() {
    // A second set_value() would throw. The flag makes a repeated release, or one without a hold,
    // do nothing.
    if (_held) _gate.set_value();
    _held = false;
  }
  int failuresLogged() const { return int(_log->count("Failed to write the receive history")); }
  // Waits for every settings write started so far, a held history write started first.
  void drainWrites() {
    // This hides the fixture's drainWrites(), which does not flush. Tests that want to see a held
    // write stay held call ServicesFixture::drainWrites() by name.
    container->notifier(receiveHistoryProvider).flushWrites();
    ServicesFixture::drainWrites();
  }
  std::optional<zt::testing::LogCapture> _log;
  // Entries are named old0, old1 and so on, with old0 first and so the newest. Other settings can
  // come in through more, but a history in it is replaced.
  void startWith(int count, Json more = Json::object()) {
    Json texts = Json::array();
    for (int i = 0; i < count; ++i) texts.push_back(entryJson("old" + std::to_string(i)).dump());
    more["zt_receive_history"] = texts;
    writeSettings(more);
    start();
  }
  // The id is derived from the text, so "hello" becomes "m-hello", and the size is the text's
  // length in bytes.
  static AddHistoryEntryAction message(const std::string& text) {
    return AddHistoryEntryAction("m-" + text, text, static_cast<std::int64_t>(text.size()),
                                 common::FileType::text, true, std::nullopt, false, "Peer",
                                 json::fromEpochMillis(1709802303042));
  }
  // Fails, not hangs, when the addition waits for a held writer.
  void add(const std::string& text) {
    struct Outcome {
      bool done = false;
      std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();  // outlives a wait that timed out
    asio::co_spawn(loop.context(), container->dispatchAsync(receiveHistoryProvider, message(text)),
                   [outcome](std::exception_ptr e, auto&&...) {
                     outcome->error = e;
                     outcome->done = true;
                   });
    // A timeout is a fatal failure inside runUntil() but only returns from there. add() then goes
    // on with no error set and returns, so callers that must stop wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    runUntil([&] { return outcome->done; });
    if (outcome->error) std::rethrow_exception(outcome->error);
  }
  std::vector<std::string> ids() {
    std::vector<std::string> result;
    for (const auto& e : container->read(receiveHistoryProvider)) result.push_back(e.id);
    return result;
  }
  std::vector<std::string> storedIds() {
    std::vector<std::string> result;
    // Kept in a variable because the loop below walks a part of it, which has to live as long as
    // the loop. The lookup on a const value also requires the key to exist.
    const Json members = fileMembers();
    for (const Json& text : members["zt_receive_history"]) {
      result.push_back(Json::parse(text.get<std::string>())["id"]);
    }
    return result;
  }

 private:
  std::promise<void> _gate;
  bool _held = false;
};

TEST_F(ReceiveHistoryServiceTest, NewestComesFirstAndTheOldestFallsOffAtThirty) {
  // Thirty stored entries and one new one make 31, so old29 is dropped and old28 becomes the last.
  startWith(30);
  add("hello");
  const std::vector<std::string> got = ids();
  ASSERT_EQ(got.size(), 30u);
  EXPECT_EQ(got.front(), "m-hello");
  EXPECT_EQ(got[1], "old0");
  EXPECT_EQ(got.back(), "old28");
  drainWrites();
  EXPECT_EQ(storedIds(), got);

  const ReceiveHistoryEntry& added = container->read(receiveHistoryProvider).front();
  EXPECT_TRUE(added.isMessage);
  EXPECT_EQ(added.fileName, "hello");
  EXPECT_EQ(added.fileSize, 5);
}

TEST_F(ReceiveHistoryServiceTest, LongTextsAreCutAtACharacterAndStoredListsAtThirty) {
  // A stored list from before the cut: too many entries, one of them a huge message.
  Json huge = entryJson("huge");
  huge["isMessage"] = true;
  huge["fileName"] = std::string(100'000, 'x');
  Json texts = Json::array({huge.dump()});
  // The huge entry and these forty make 41, of which thirty are expected after reading.
  for (int i = 0; i < 40; ++i) texts.push_back(entryJson("old" + std::to_string(i)).dump());
  writeSettings({{"zt_receive_history", texts}});
  start();
  const auto& read = container->read(receiveHistoryProvider);
  ASSERT_EQ(read.size(), 30u);
  // Exactly the limit, since one-byte characters can fill all the space that the three-byte
  // ellipsis leaves.
  EXPECT_EQ(read[0].fileName.size(), kMaxHistoryTextBytes);
  EXPECT_TRUE(read[0].fileName.ends_with("\u2026"));

  // 2-byte characters: the cut never splits one.
  std::string text;
  while (text.size() < 3 * kMaxHistoryTextBytes) text += "\u00e9";
  add(text);
  const ReceiveHistoryEntry& added = container->read(receiveHistoryProvider).front();
  // At most the limit, not exactly: when the space beside the ellipsis is odd, 2-byte characters
  // leave one byte unused.
  EXPECT_LE(added.fileName.size(), kMaxHistoryTextBytes);
  EXPECT_EQ(added.fileName.substr(0, 4), "\u00e9\u00e9");
  EXPECT_EQ(added.fileName.size() % 2, 1u);  // whole 2-byte characters and a 3-byte ellipsis
  // The recorded size stays that of the full text, although the text itself was cut.
  EXPECT_EQ(added.fileSize, static_cast<std::int64_t>(text.size()));
  drainWrites();
  EXPECT_LE(fileMembers()["zt_receive_history"].dump().size(), 40u * 1024);
}

TEST_F(ReceiveHistoryServiceTest, SavingToHistoryOffChangesNeitherStateNorFile) {
  startWith(2, {{"zt_save_to_history", false}});
  const Json before = fileMembers();
  add("hello");
  // Lets any write that was started by mistake reach the file before it is compared.
  drainWrites();
  EXPECT_EQ(ids(), (std::vector<std::string>{"old0", "old1"}));
  EXPECT_EQ(fileMembers(), before);
}

TEST_F(ReceiveHistoryServiceTest, OverlappingAdditionsAreAllKeptNewestFirst) {
  startWith(1);
  container->notifier(receiveHistoryProvider);
  int done = 0;
  for (const char* text : {"a", "b", "c"}) {
    // All three are spawned before the loop runs, so they overlap. They start in the order a, b,
    // c, which puts c first.
    asio::co_spawn(loop.context(), container->dispatchAsync(receiveHistoryProvider, message(text)),
                   [&](std::exception_ptr e) {
                     EXPECT_FALSE(e);
                     ++done;
                   });
  }
  runUntil([&] { return done == 3; });
  const std::vector<std::string> expected = {"m-c", "m-b", "m-a", "old0"};
  EXPECT_EQ(ids(), expected);
  drainWrites();
  EXPECT_EQ(storedIds(), expected);
}

TEST_F(ReceiveHistoryServiceTest, AdditionsShowAtOnceAndJoinOneWriteWhileTheWriterIsBusy) {
  startWith(1);
  container->notifier(receiveHistoryProvider);
  const Json before = fileMembers();
  holdWriter();
  for (int i = 0; i < 40; ++i) {
    ASSERT_NO_FATAL_FAILURE(add("n" + std::to_string(i)));  // none waits for the writer
  }
  // Of n0 to n39 the newest thirty remain, n39 down to n10, and old0 is gone. The file has not
  // changed because the writer is still held.
  ASSERT_EQ(ids().size(), 30u);
  EXPECT_EQ(ids().front(), "m-n39");
  EXPECT_EQ(ids().back(), "m-n10");
  EXPECT_EQ(fileMembers(), before);

  // One write for all forty: it fails, is logged once and fails no action.
  failWrites();
  releaseWriter();
  drainWrites();
  EXPECT_EQ(failuresLogged(), 1);
  EXPECT_EQ(fileMembers(), before);
  // A failed write does not take the additions back from memory.
  EXPECT_EQ(ids().front(), "m-n39");

  // The next write carries the whole history in memory.
  std::filesystem::remove(
      dynamic_cast<platform::prefs::SharedPreferencesFile&>(persistence->preferences().store())
          .tempFile());
  add("last");
  drainWrites();
  EXPECT_EQ(ids().front(), "m-last");
  EXPECT_EQ(ids()[1], "m-n39");
  EXPECT_EQ(storedIds(), ids());
  EXPECT_EQ(failuresLogged(), 1);
}

TEST_F(ReceiveHistoryServiceTest, AdditionsRightAfterAWriteAreHeldAndLandTogetherSoonAfter) {
  startWith(1);
  add("a");
  ServicesFixture::drainWrites();  // written at once: the first write after a quiet spell
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"m-a", "old0"}));

  add("b");
  add("c");
  ServicesFixture::drainWrites();
  EXPECT_EQ(ids(), (std::vector<std::string>{"m-c", "m-b", "m-a", "old0"}));
  // The plain drain finds no write for b and c in the queue, so the file still ends at m-a.
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"m-a", "old0"}));  // held for the spacing
  // Keeps the loop turning so the held write can go out. Four stored entries are reached only when
  // both b and c have landed.
  runUntil([&] { return storedIds().size() == 4; });
  EXPECT_EQ(storedIds(), ids());
}

TEST_F(ReceiveHistoryServiceTest, AHeldWriteLandsWhenTheServiceGoes) {
  startWith(1);
  // Copied out first, because the container it is read from is destroyed below and the test still
  // needs the writer.
  const PersistenceWriter writer = container->read(persistenceWriterProvider);
  add("a");
  ServicesFixture::drainWrites();
  add("b");  // held
  // The subscription watches the container, so it goes first.
  _publishing.reset();
  container.reset();
  // An empty write queued behind the one handed over when the service was destroyed. Once it
  // completes, the file can be read.
  run(writer.run([] {}));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"m-b", "m-a", "old0"}));
}

TEST_F(ReceiveHistoryServiceTest, AQueuedWriteLandsAfterTheServiceIsGone) {
  startWith(1);
  container->notifier(receiveHistoryProvider);
  const PersistenceWriter writer = container->read(persistenceWriterProvider);
  holdWriter();
  add("a");
  add("b");
  _publishing.reset();
  container.reset();
  // Released only after the container is gone, so the queued write has to finish without the
  // service that started it.
  releaseWriter();
  run(writer.run([] {}));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"m-b", "m-a", "old0"}));
}

}  // namespace
}  // namespace zt::app
