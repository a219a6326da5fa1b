/*
 * Follows avatars from the hash function to the settings file: the decision to fetch, the JSON
 * form of a cached peer avatar, the stored cache and its syncing, and the user's own avatar. Plain
 * functions are checked through case tables. The service tests put stored text in place before
 * start() where they need it, then drive the service's coroutines with run() and compare the state
 * in the container with the settings file. For the cache they also read the file back, so state
 * and storage can't drift apart unnoticed.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <chrono>

#include "app/provider/avatar/avatar_hash.h"
#include "app/provider/avatar/peer_avatar_cache_service.h"
#include "app/provider/avatar/peer_avatar_cache_settings.h"
#include "app/provider/avatar/profile_avatar_service.h"
#include "common/util/logger.h"
#include "platform/json/mapper.h"
#include "services_fixture.h"
#include "tests/support/log_capture.h"

namespace zt::app {
namespace {

using testing::Json;
using testing::PrintTo;
using testing::ServicesFixture;
namespace json = platform::json;

using Text = std::optional<std::string>;

// ---- hash and fetch decision ---------------------------------------------------------------

TEST(AvatarHashTest, HashesTheTrimmedTextAndNothingForBlankText) {
  struct Case {
    Text text;
    Text hash;
  };
  // The hash is the first 16 hex digits of the SHA-256 of the text itself, not of bytes decoded
  // from it. Blanks around the text don't count, so " \tabc\n" hashes like "abc", and text with
  // nothing left after trimming has no hash.
  const std::vector<Case> cases = {
      {"abc", "ba7816bf8f01cfea"},  // SHA-256 "ba7816bf8f01cfea414140de5dae2223..."
      {" \tabc\n", "ba7816bf8f01cfea"}, {"   ", std::nullopt}, {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(computeAvatarHash(c.text), c.hash) << c.text.value_or("<none>");
  }
}

TEST(AvatarHashTest, FetchIsNeededOnlyForAnAdvertisedHashThatDiffers) {
  // Dereferencing is fine here because "abc" is not blank and therefore has a hash.
  const std::string own = *computeAvatarHash("abc");
  struct Case {
    const char* name;
    Text avatar;
    Text hash;
    bool fetch;
  };
  // The advertised hash is compared with one computed from the avatar at hand, both trimmed. A
  // device that advertises none, or only blanks, is not fetched from, even when it has no avatar
  // yet.
  const std::vector<Case> cases = {
      {"OwnHash", "abc", own, false},
      {"OwnHashBetweenBlanks", " abc ", "  " + own + " ", false},
      {"HashWithoutAvatar", std::nullopt, own, true},
      {"OtherHash", "abc", "0000000000000000", true},
      {"NoHash", "abc", std::nullopt, false},
      {"BlankHash", std::nullopt, "  ", false},
  };
  for (const Case& c : cases) {
    common::Device device;
    device.avatarBase64 = c.avatar;
    device.avatarHash = c.hash;
    EXPECT_EQ(needsAvatarFetch(device), c.fetch) << c.name;
  }
}

// ---- the cached record ---------------------------------------------------------------------

TEST(CachedPeerAvatarTest, ReadsLenientlyButRefusesWrongTypes) {
  struct Case {
    const char* json;
    std::optional<CachedPeerAvatar> expected;  // none: the read fails
  };
  // A missing member and a null one both leave the default. A member of the wrong type is refused
  // rather than converted, so "5" is no valid updatedAt, and the record itself must be an object.
  const std::vector<Case> cases = {
      {R"({"fingerprint":"FP","avatarBase64":"YQ==","avatarHash":"h","updatedAt":5})",
       CachedPeerAvatar{"FP", "YQ==", "h", 5}},
      {R"({})", CachedPeerAvatar{}},
      {R"({"fingerprint":null,"avatarBase64":null,"avatarHash":null,"updatedAt":null})",
       CachedPeerAvatar{}},
      {R"({"fingerprint":5})", std::nullopt},
      {R"({"avatarHash":true})", std::nullopt},
      {R"({"updatedAt":"5"})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.expected) {
      EXPECT_EQ(json::fromJsonText<CachedPeerAvatar>(c.json), *c.expected) << c.json;
    } else {
      EXPECT_THROW(json::fromJsonText<CachedPeerAvatar>(c.json), json::MappingError) << c.json;
    }
  }
}

// The exact text is compared, which pins the order of the keys and the lack of spaces too.
TEST(CachedPeerAvatarTest, WritesAllFourKeysWithNullForNoHash) {
  EXPECT_EQ(json::toJsonText(CachedPeerAvatar{"FP", "YQ==", std::nullopt, 7}),
            R"({"fingerprint":"FP","avatarBase64":"YQ==","avatarHash":null,"updatedAt":7})");
}

// ---- the stored cache ----------------------------------------------------------------------

class PeerAvatarCacheTest : public ServicesFixture {
 protected:
  // The capture starts before the tests call start(), so a warning given while the stored cache is
  // loaded is caught.
  void SetUp() override { _log.emplace(); }
  void TearDown() override {
    _log.reset();
    ServicesFixture::TearDown();
  }
  bool warned() const {
    return _log->contains("[WARNING] [Zentrove.Persistence] Failed to decode peer avatar cache");
  }
  std::optional<zt::testing::LogCapture> _log;
  PeerAvatarCacheService& service() { return container->notifier(peerAvatarCacheProvider); }
  const PeerAvatarCache& cache() { return container->read(peerAvatarCacheProvider); }
  // Takes one sync through to its end before the test goes on; the overlap test spawns its syncs
  // itself for that reason.
  void sync(common::Device device) {
    auto syncing = service().syncDevice(std::move(device));
    run(std::move(syncing));
  }
};

// Serves both as stored text and as the expected written entry. Its updatedAt of 1 lies far in the
// past, so an entry renewed by a sync is easy to tell from it.
const char* kValid =
    R"({"fingerprint":"FP1","avatarBase64":"YQ==","avatarHash":"h1","updatedAt":1})";

// The setting holds the cache as a string with JSON inside, so stored is normally a text; a real
// JSON array in its place is one of the damaged cases.
struct StoredCacheCase {
  const char* name;
  Json stored;  // null: no key
  std::vector<std::string> fingerprints;
  bool warns;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const StoredCacheCase& c, std::ostream* os) {
  *os << c.name;
}

class StoredCacheTest : public PeerAvatarCacheTest,
                        public ::testing::WithParamInterface<StoredCacheCase> {};

TEST_P(StoredCacheTest, KeepsValidEntriesAndAbsorbsDamage) {
  if (!GetParam().stored.is_null()) writeSettings({{"zt_peer_avatar_cache", GetParam().stored}});
  start();
  std::vector<std::string> fingerprints;
  // The order of iteration is compared as well. If a repeated fingerprint were moved to the end
  // instead of replaced in its place, the case with A, B, A would give B, A.
  for (const auto& [fingerprint, avatar] : cache()) fingerprints.push_back(fingerprint);
  EXPECT_EQ(fingerprints, GetParam().fingerprints);
  EXPECT_EQ(warned(), GetParam().warns);
}

// Damage comes in two grades. Elements that are no objects, and entries without a fingerprint or
// avatar, are dropped silently and the others survive. Text that doesn't parse, or a member of the
// wrong type, costs the whole cache and logs a warning: {"fingerprint":7} takes the valid FP1 down
// with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredCacheTest,
    ::testing::Values(
        StoredCacheCase{"Absent", nullptr, {}, false}, StoredCacheCase{"Blank", "  ", {}, false},
        StoredCacheCase{"ObjectNotArray", "{}", {}, false},
        StoredCacheCase{"NumberAndMemberlessObject", "[5, {}]", {}, false},
        StoredCacheCase{
            "NumberEmptyAvatarAndOneValid",
            std::string(R"([5, {"fingerprint":"FP0","avatarBase64":""}, )") + kValid + "]",
            {"FP1"},
            false},
        StoredCacheCase{"LaterReplacesEarlierInPlace",
                        R"([{"fingerprint":"A","avatarBase64":"x"},)"
                        R"({"fingerprint":"B","avatarBase64":"y"},)"
                        R"({"fingerprint":"A","avatarBase64":"z"}])",
                        {"A", "B"},
                        false},
        StoredCacheCase{"NotJson", "[{", {}, true},
        StoredCacheCase{
            "WrongTypeInAnEntry", std::string("[") + kValid + R"(, {"fingerprint":7}])", {}, true},
        StoredCacheCase{"NotAText", Json::array(), {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// FP0 has an empty avatar and must not reach the file. The setting is a text holding JSON, hence
// the second parse before comparing.
TEST_F(PeerAvatarCacheTest, WritesOnlyValidEntriesAndRemovesTheKeyForNoEntries) {
  start();
  PeerAvatarCache cache;
  cache.insert_or_assign("FP0", CachedPeerAvatar{"FP0", "", std::nullopt, 1});
  cache.insert_or_assign("FP1", CachedPeerAvatar{"FP1", "YQ==", "h1", 1});
  writePeerAvatarCache(persistence->settings(), cache);
  EXPECT_EQ(Json::parse(fileMembers()["zt_peer_avatar_cache"].get<std::string>()),
            Json::array({Json::parse(kValid)}));

  // An empty cache removes the key instead of storing an empty array.
  writePeerAvatarCache(persistence->settings(), {});
  EXPECT_FALSE(fileMembers().contains("zt_peer_avatar_cache"));
}

// ---- syncDevice ----------------------------------------------------------------------------

common::Device peer(std::string fingerprint, Text avatar, Text hash) {
  common::Device device;
  device.fingerprint = std::move(fingerprint);
  device.avatarBase64 = std::move(avatar);
  device.avatarHash = std::move(hash);
  return device;
}

// In cases that write, the updatedAt of the expected entry is ignored, since the real time can't
// be known beforehand; that is why the table has 0 there.
struct SyncCase {
  const char* name;
  common::Device device;
  std::optional<CachedPeerAvatar> entryOfFP1;  // none: no entry
  bool writes;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const SyncCase& c, std::ostream* os) {
  *os << c.name;
}

class SyncDeviceTest : public PeerAvatarCacheTest,
                       public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncDeviceTest, BringsTheCacheInLineWithTheDevice) {
  writeSettings({{"zt_peer_avatar_cache", std::string("[") + kValid + "]"}});
  start();
  // Taken after start(), so that only changes made by the sync count as writes.
  const Json before = fileMembers();
  const auto startedAt = std::chrono::system_clock::now();
  sync(GetParam().device);

  const auto found = cache().find("FP1");
  if (!GetParam().entryOfFP1) {
    EXPECT_EQ(found, cache().end());
  } else {
    ASSERT_NE(found, cache().end());
    CachedPeerAvatar expected = *GetParam().entryOfFP1;
    if (GetParam().writes) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(startedAt.time_since_epoch())
              .count();
      // The start time is cut down to whole milliseconds, so the check also holds when the sync
      // finishes within the same millisecond.
      EXPECT_GE(found->second.updatedAt, ms);
      // The actual time is adopted once it has passed the lower bound, so the comparison below
      // covers the other fields.
      expected.updatedAt = found->second.updatedAt;
    }
    EXPECT_EQ(found->second, expected);
  }
  // The whole settings file is compared, so a case that expects no write fails on a change to any
  // key.
  EXPECT_EQ(fileMembers() != before, GetParam().writes);
  // What is written reads back as the state.
  EXPECT_EQ(readPeerAvatarCache(persistence->settings()), cache());
}

// The same entry as kValid in record form; the two must stay equal, or the cases that keep the
// entry fail.
const CachedPeerAvatar kStored{"FP1", "YQ==", "h1", 1};

// An avatar replaces the entry, with all three texts trimmed and a blank hash computed from the
// avatar. Without an avatar the hash decides: with none the entry is forgotten, while an
// advertised one keeps it, even though h2 differs from the stored h1. A blank fingerprint names no
// device and changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncDeviceTest,
    ::testing::Values(SyncCase{"BlankFingerprintChangesNothing",
                               peer("  ", std::nullopt, std::nullopt), kStored, false},
                      SyncCase{"NoAvatarNoHashForgetsTheEntry", peer("FP1", "  ", std::nullopt),
                               std::nullopt, true},
                      SyncCase{"NoAvatarButHashKeepsTheEntry", peer("FP1", std::nullopt, "h2"),
                               kStored, false},
                      SyncCase{"AvatarWithHashReplacesTheEntry", peer(" FP1 ", " Yg== ", " h2 "),
                               CachedPeerAvatar{"FP1", "Yg==", "h2", 0}, true},
                      SyncCase{"AvatarWithoutHashGetsTheComputedOne", peer("FP1", "abc", "  "),
                               CachedPeerAvatar{"FP1", "abc", "ba7816bf8f01cfea", 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Forgetting an entry that was never there must not cause a write, so the key stays absent.
TEST_F(PeerAvatarCacheTest, UnknownDeviceWithoutAvatarWritesNothing) {
  start();
  sync(peer("FP9", std::nullopt, std::nullopt));
  EXPECT_TRUE(cache().empty());
  EXPECT_FALSE(fileMembers().contains("zt_peer_avatar_cache"));
}

TEST_F(PeerAvatarCacheTest, CacheKeepsTheNewestPicturesWithinItsBudget) {
  start();
  const std::string picture(256 * 1024, 'Q');
  // Derived from the budget, so the test survives a change of the limit. The loop runs up to and
  // including fitting and thus syncs one picture too many: if 4 fitted, P0 to P4 would be synced
  // and P1 to P4 would remain.
  const std::size_t fitting = kMaxPeerAvatarCacheBytes / picture.size();
  for (std::size_t i = 0; i <= fitting; ++i) sync(peer("P" + std::to_string(i), picture, "h"));
  EXPECT_EQ(cache().size(), fitting);
  EXPECT_FALSE(cache().contains("P0"));
  EXPECT_TRUE(cache().contains("P" + std::to_string(fitting)));
  EXPECT_EQ(readPeerAvatarCache(persistence->settings()), cache());
}

// No sync is awaited before the next is spawned. One that wrote back a copy of the cache taken
// before another had finished would lose that one's entry, and the size would fall below 3.
TEST_F(PeerAvatarCacheTest, OverlappingSyncsKeepEachOther) {
  start();
  service();
  int done = 0;
  for (const char* fingerprint : {"A", "B", "C"}) {
    asio::co_spawn(loop.context(), service().syncDevice(peer(fingerprint, "YQ==", std::nullopt)),
                   [&](std::exception_ptr e) {
                     EXPECT_FALSE(e);
                     // Counted after a failure too, so runUntil still ends. It must reach 3 before
                     // the test returns, because the handlers refer to this local variable.
                     ++done;
                   });
  }
  runUntil([&] { return done == 3; });
  EXPECT_EQ(cache().size(), 3u);
  EXPECT_EQ(readPeerAvatarCache(persistence->settings()), cache());
}

// ---- own avatar ----------------------------------------------------------------------------

class ProfileAvatarTest : public ServicesFixture {
 protected:
  ProfileAvatarService& service() { return container->notifier(profileAvatarProvider); }
  void set(Text avatar) {
    auto setting = service().setAvatarBase64(std::move(avatar));
    run(std::move(setting));
  }
};

// State and file are checked together after each change. Blank text clears the avatar, and the key
// disappears from the file rather than keeping an empty text.
TEST_F(ProfileAvatarTest, StoresTrimmedAndBlankClears) {
  start();
  EXPECT_EQ(container->read(profileAvatarProvider), std::nullopt);
  set(" YXZhdGFy\n");
  EXPECT_EQ(container->read(profileAvatarProvider), "YXZhdGFy");
  EXPECT_EQ(fileMembers()["zt_avatar_base64"], "YXZhdGFy");

  set("   ");
  EXPECT_EQ(container->read(profileAvatarProvider), std::nullopt);
  EXPECT_FALSE(fileMembers().contains("zt_avatar_base64"));
}

TEST_F(ProfileAvatarTest, StartsFromTheStoredAvatarAndKeepsItWhenTheWriteFails) {
  writeSettings({{"zt_avatar_base64", "c3RvcmVk"}});
  start();
  EXPECT_EQ(container->read(profileAvatarProvider), "c3RvcmVk");
  // Comes after start(), so the stored avatar is loaded normally and only the later write fails.
  failWrites();
  auto setting = service().setAvatarBase64("bmV3");
  // The write error reaches the caller, and the state still holds the old avatar afterwards, so
  // what is shown never runs ahead of what is stored.
  EXPECT_THROW(run(std::move(setting)), std::system_error);
  EXPECT_EQ(container->read(profileAvatarProvider), "c3RvcmVk");
}

}  // namespace
}  // namespace zt::app
