/*
 * Checks favorites from stored text to written file: mapping a record to and from JSON, finding
 * one by fingerprint, updating through the service and reading lists with damaged entries. The
 * service tests write a settings file, start the fixture on it and dispatch update actions on the
 * loop. They then compare the list in the container with the one in the file, which should agree
 * after a successful update.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "app/model/settings/record_texts.h"
#include "app/provider/favorites/favorites_service.h"
#include "platform/json/mapper.h"
#include "services_fixture.h"

namespace zt::app {
namespace {

using testing::Json;
using testing::ServicesFixture;
namespace json = platform::json;

// Address and port are the same in each record, so records made here differ only by id,
// fingerprint and alias.
FavoriteDevice favorite(std::string id, std::string fingerprint, std::string alias) {
  return FavoriteDevice{.id = std::move(id),
                        .fingerprint = std::move(fingerprint),
                        .ip = "192.168.1.7",
                        .port = 51516,
                        .alias = std::move(alias)};
}

// The stored form is an array of strings, each holding one record's JSON text, not an array of
// objects.
Json storedTexts(const std::vector<FavoriteDevice>& favorites) {
  Json texts = Json::array();
  for (const auto& f : favorites) texts.push_back(json::toJsonText(f));
  return texts;
}

TEST(FavoriteDeviceTest, MissingCustomAliasReadsFalseAndIsWrittenBack) {
  const auto read = json::fromJsonText<FavoriteDevice>(
      R"({"id":"f1","fingerprint":"AB","ip":"10.0.0.2","port":"51517","alias":"Desk"})");
  // The stored port is the text "51517" but reads as a number, and it is written back below as a
  // number, so a read and a write can change the text.
  EXPECT_EQ(read, (FavoriteDevice{"f1", "AB", "10.0.0.2", 51517, "Desk", false}));
  EXPECT_EQ(json::toJsonText(read),
            R"({"id":"f1","fingerprint":"AB","ip":"10.0.0.2","port":51517,"alias":"Desk",)"
            R"("customAlias":false})");
  EXPECT_THROW(json::fromJsonText<FavoriteDevice>(R"({"id":"f1","fingerprint":"AB"})"),
               json::MappingError);
}

TEST(FavoriteDeviceTest, FindDeviceTakesTheFirstExactFingerprintMatch) {
  // Records a and c share the fingerprint AB12, so the alias "first" shows that the earlier one is
  // taken. The lookup "ab12" finds nothing because letter case counts.
  const std::vector<FavoriteDevice> list = {favorite("a", "AB12", "first"),
                                            favorite("b", "CD34", "other"),
                                            favorite("c", "AB12", "second")};
  struct Case {
    std::string fingerprint;
    std::optional<std::string> alias;
  };
  for (const Case& c : std::vector<Case>{
           {"AB12", "first"}, {"CD34", "other"}, {"ab12", std::nullopt}, {"", std::nullopt}}) {
    auto found = findDevice(list, common::Device{.fingerprint = c.fingerprint});
    EXPECT_EQ(found ? std::optional(found->alias) : std::nullopt, c.alias) << c.fingerprint;
  }
}

class FavoritesServiceTest : public ServicesFixture {
 protected:
  // The file has to be written before start(), which opens it and builds the container on its
  // content.
  void startWith(const std::vector<FavoriteDevice>& favorites) {
    writeSettings({{"zt_favorites", storedTexts(favorites)}});
    start();
  }
  FavoritesService& service() { return container->notifier(favoritesProvider); }
  const std::vector<FavoriteDevice>& list() { return container->read(favoritesProvider); }
  void update(FavoriteDevice f) {
    auto updating = container->dispatchAsync(favoritesProvider, UpdateFavoriteAction(std::move(f)));
    run(std::move(updating));
  }

  const std::vector<FavoriteDevice> three = {favorite("a", "AA", "one"), favorite("b", "BB", "two"),
                                             favorite("c", "CC", "three")};
};

TEST_F(FavoritesServiceTest, UpdateReplacesInPlaceAndWritesTheWholeList) {
  startWith(three);
  // with() gives a changed copy and leaves the const record in three as it was, so three can still
  // serve as the expected starting list.
  update(three[1].with(&FavoriteDevice::alias, std::string("renamed")));

  std::vector<FavoriteDevice> expected = three;
  expected[1].alias = "renamed";
  EXPECT_EQ(list(), expected);
  EXPECT_EQ(fileMembers()["zt_favorites"], storedTexts(expected));
}

TEST_F(FavoritesServiceTest, UnknownIdChangesNeitherListNorFile) {
  startWith(three);
  const Json before = fileMembers();
  // The fingerprint AA belongs to the first record but the id is unknown, so this fails if updates
  // were ever matched by fingerprint.
  update(favorite("zz", "AA", "stranger"));
  EXPECT_EQ(list(), three);
  EXPECT_EQ(fileMembers(), before);
}

TEST_F(FavoritesServiceTest, OverlappingUpdatesKeepEachOther) {
  startWith(three);
  int done = 0;
  auto onDone = [&](std::exception_ptr e) {
    EXPECT_FALSE(e);
    ++done;
  };
  container->notifier(favoritesProvider);  // made before the loop runs the updates
  asio::co_spawn(loop.context(),
                 container->dispatchAsync(
                     favoritesProvider,
                     UpdateFavoriteAction(three[0].with(&FavoriteDevice::alias, std::string("A")))),
                 onDone);
  // Spawned before the loop has run the first update, so the two overlap. If each wrote back a
  // list it had read at its own start, the later write would undo the other's alias.
  asio::co_spawn(loop.context(),
                 container->dispatchAsync(
                     favoritesProvider,
                     UpdateFavoriteAction(three[2].with(&FavoriteDevice::alias, std::string("C")))),
                 onDone);
  runUntil([&] { return done == 2; });

  std::vector<FavoriteDevice> expected = three;
  expected[0].alias = "A";
  expected[2].alias = "C";
  EXPECT_EQ(list(), expected);
  EXPECT_EQ(fileMembers()["zt_favorites"], storedTexts(expected));
}

TEST_F(FavoritesServiceTest, FailedWriteFailsTheActionAndKeepsTheList) {
  startWith(three);
  service();
  // Puts a folder where the temporary file would go. The service is made beforehand, so the error
  // below belongs to the update and not to making the service.
  failWrites();
  auto updating = container->dispatchAsync(
      favoritesProvider,
      UpdateFavoriteAction(three[0].with(&FavoriteDevice::alias, std::string("lost"))));
  EXPECT_THROW(run(std::move(updating)), std::system_error);
  EXPECT_EQ(list(), three);

  // The failed change is not carried into the next write.
  std::filesystem::remove(
      dynamic_cast<platform::prefs::SharedPreferencesFile&>(persistence->preferences().store())
          .tempFile());
  update(three[1].with(&FavoriteDevice::alias, std::string("kept")));
  std::vector<FavoriteDevice> expected = three;
  expected[1].alias = "kept";
  EXPECT_EQ(list(), expected);
}

TEST(FavoriteTextsTest, TextThatIsNotAReadableRecordIsSkippedAlone) {
  const std::string good = json::toJsonText(favorite("a", "AA", "one"));
  // Covers a JSON array, text that is no JSON, a JSON string, a JSON null and an object without
  // its required fields.
  for (const char* text : {"[1,2]", "not json", "\"text\"", "null", R"({"id":"a"})"}) {
    // The bad text comes before the good one, so the reader has to go on past it.
    const auto read = recordsFromTexts<FavoriteDevice>({text, good}, kFavoritesKey);
    EXPECT_EQ(read, std::vector<FavoriteDevice>{favorite("a", "AA", "one")}) << text;
  }
}

TEST_F(FavoritesServiceTest, DamagedStoredFavoriteIsSkippedAndTheRestStillUpdates) {
  // One entry lacks required fields and one is a number where a text is expected. Only the third
  // can be read.
  writeSettings({{"zt_favorites", {R"({"id":"a"})", 5, json::toJsonText(three[1])}}});
  start();
  EXPECT_EQ(list(), std::vector<FavoriteDevice>{three[1]});
  update(three[1].with(&FavoriteDevice::alias, std::string("renamed")));
  // The third stored entry is now the first in the list. at() throws on an empty list, where plain
  // indexing would be undefined.
  EXPECT_EQ(list().at(0).alias, "renamed");
}

}  // namespace
}  // namespace zt::app
