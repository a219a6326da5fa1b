/*
 * Exercises the settings file in a real folder: its JSON layout, which keys are visible, how
 * interrupted writes and damaged files are handled, the permissions, and who may hold the file.
 * Tests mostly write through Preferences, compare the raw bytes and then open another store on the
 * same path. An opened store keeps its lock as long as it lives, so the earlier one has to be
 * destroyed first. Preferences puts "zentrove" before its keys, so "k" is "zentrovek" on disk.
 */
#include "platform/prefs/shared_preferences_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/prefs/preferences.h"
#include "tests/support/temp_folder.h"

namespace zt::platform::prefs {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempFolder;
using testing::writeText;

class SettingsFileTest : public ::testing::Test {
 protected:
  fs::path settingsPath() const { return _folder / "settings.json"; }
  fs::path tempPath() const { return _folder / "settings.json.tmp"; }

  // The callback refers to this fixture, so a store must not outlive the test. Notices from all
  // stores made here gather in one list, in order of arrival.
  std::shared_ptr<SharedPreferencesFile> makeStore(bool beautify = false) {
    return std::make_shared<SharedPreferencesFile>(
        settingsPath(), beautify, [this](const Notice& n) { notices.push_back(n); });
  }

  // Only the start of an aside name is fixed, so the files are found by listing the folder. The
  // order of a directory listing is unspecified, and callers must not rely on it.
  std::vector<fs::path> asideFiles() const {
    std::vector<fs::path> result;
    for (const auto& entry : fs::directory_iterator(_folder.path())) {
      if (entry.path().filename().string().starts_with("settings.json.damaged-")) {
        result.push_back(entry.path());
      }
    }
    return result;
  }

  TempFolder _folder;
  std::vector<Notice> notices;
};

// --- value kinds -------------------------------------------------------------------------

struct KindCase {
  const char* name;
  std::function<void(Preferences&)> write;
  const char* onDisk;  // the compact file after the write
  std::function<void(const Preferences&)> readBack;
};

void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

// SettingsFileTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class ValueKindTest : public SettingsFileTest, public ::testing::WithParamInterface<KindCase> {};

// readBack runs twice: on the instance that wrote the value, and on a fresh one that has only the
// file to go by.
TEST_P(ValueKindTest, WrittenValueReadsBackWithItsKindAfterReopen) {
  const KindCase& c = GetParam();
  {
    // The block ends the first store and with it the lock; the reopening below would be refused
    // otherwise.
    Preferences prefs(makeStore());
    c.write(prefs);
    c.readBack(prefs);
  }
  EXPECT_EQ(readText(settingsPath()), c.onDisk);
  Preferences reopened(makeStore());
  c.readBack(reopened);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ValueKindTest,
    ::testing::Values(
        KindCase{"Boolean", [](Preferences& p) { p.setBool("k", false); }, R"({"zentrovek":false})",
                 [](const Preferences& p) { EXPECT_EQ(p.getBool("k"), false); }},
        KindCase{"Integer", [](Preferences& p) { p.setInt("k", 800); }, R"({"zentrovek":800})",
                 [](const Preferences& p) {
                   EXPECT_EQ(p.getInt("k"), 800);
                   EXPECT_THROW(p.getDouble("k"), PreferenceTypeError);
                 }},
        KindCase{"NegativeInteger", [](Preferences& p) { p.setInt("k", -51516); },
                 R"({"zentrovek":-51516})",
                 [](const Preferences& p) { EXPECT_EQ(p.getInt("k"), -51516); }},
        KindCase{"LargestInteger",
                 [](Preferences& p) { p.setInt("k", std::numeric_limits<std::int64_t>::max()); },
                 R"({"zentrovek":9223372036854775807})",
                 [](const Preferences& p) {
                   // A double cannot hold 2^63 - 1 exactly and would round it to 2^63, so this
                   // fails if the number passes through one on its way to disk or back.
                   EXPECT_EQ(p.getInt("k"), std::numeric_limits<std::int64_t>::max());
                 }},
        KindCase{"WholeReal", [](Preferences& p) { p.setDouble("k", 800.0); },
                 R"({"zentrovek":800.0})",
                 [](const Preferences& p) {
                   EXPECT_EQ(p.getDouble("k"), 800.0);
                   // The ".0" on disk is what keeps a whole real apart from an integer: 800.0
                   // reads only as a real, and 800 only as an integer.
                   EXPECT_THROW(p.getInt("k"), PreferenceTypeError);
                 }},
        KindCase{"FractionalReal", [](Preferences& p) { p.setDouble("k", -0.1); },
                 R"({"zentrovek":-0.1})",
                 [](const Preferences& p) { EXPECT_EQ(p.getDouble("k"), -0.1); }},
        KindCase{
            "Text", [](Preferences& p) { p.setString("k", "alice\xE7\x9A\x84 \"PC\""); },
            R"({"zentrovek":"alice的 \"PC\""})",
            [](const Preferences& p) { EXPECT_EQ(p.getString("k"), "alice\xE7\x9A\x84 \"PC\""); }},
        KindCase{"TextList",
                 [](Preferences& p) {
                   p.setStringList("k", {"192.168.*", ""});
                 },
                 R"({"zentrovek":["192.168.*",""]})",
                 [](const Preferences& p) {
                   EXPECT_EQ(p.getStringList("k"), (std::vector<std::string>{"192.168.*", ""}));
                 }},
        KindCase{"EmptyTextListIsNotAbsent", [](Preferences& p) { p.setStringList("k", {}); },
                 R"({"zentrovek":[]})",
                 [](const Preferences& p) {
                   EXPECT_EQ(p.getStringList("k"), std::vector<std::string>{});
                 }},
        KindCase{"RemovedKeyIsAbsent",
                 [](Preferences& p) {
                   p.setInt("k", 1);
                   // The second key must survive, which shows that remove takes out one member and
                   // not the whole map.
                   p.setInt("other", 2);
                   p.remove("k");
                 },
                 R"({"zentroveother":2})",
                 [](const Preferences& p) {
                   EXPECT_FALSE(p.containsKey("k"));
                   EXPECT_EQ(p.getInt("k"), std::nullopt);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

struct MismatchCase {
  const char* name;
  const char* file;
  std::function<void(const Preferences&)> read;
};

void PrintTo(const MismatchCase& c, std::ostream* os) {
  *os << c.name;
}

class KindMismatchTest : public SettingsFileTest,
                         public ::testing::WithParamInterface<MismatchCase> {};

// The file is written directly, before the store opens, as another program or an editor might
// leave it. A mismatch has to reach the caller as an exception, because nullopt already means that
// the key is absent.
TEST_P(KindMismatchTest, ReadOfAnotherKindThrowsInsteadOfDefaulting) {
  writeText(settingsPath(), GetParam().file);
  Preferences prefs(makeStore());
  EXPECT_THROW(GetParam().read(prefs), PreferenceTypeError);
}

// 18446744073709551615 is 2^64 - 1, a valid JSON integer but above the int64 maximum of 2^63 - 1,
// so it must be refused and not wrapped to -1. 51516.0 is refused although its value is whole, and
// a list is refused for a single element that is not text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KindMismatchTest,
    ::testing::Values(MismatchCase{"TextUnderBoolean", R"({"zentrovek":"true"})",
                                   [](const Preferences& p) { p.getBool("k"); }},
                      MismatchCase{"HandWrittenIntegerUnderReal", R"({"zentrovek":800})",
                                   [](const Preferences& p) { p.getDouble("k"); }},
                      MismatchCase{"RealUnderInteger", R"({"zentrovek":51516.0})",
                                   [](const Preferences& p) { p.getInt("k"); }},
                      MismatchCase{"IntegerBeyondRange", R"({"zentrovek":18446744073709551615})",
                                   [](const Preferences& p) { p.getInt("k"); }},
                      MismatchCase{"NumberUnderText", R"({"zentrovek":5})",
                                   [](const Preferences& p) { p.getString("k"); }},
                      MismatchCase{"ListWithANumber", R"({"zentrovek":["a",1]})",
                                   [](const Preferences& p) { p.getStringList("k"); }},
                      MismatchCase{"TextUnderList", R"({"zentrovek":"a"})",
                                   [](const Preferences& p) { p.getStringList("k"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- layout of the file --------------------------------------------------------------------

TEST_F(SettingsFileTest, MembersWithoutThePrefixAreHiddenButKeptOnWrite) {
  // Only the first of the four members is visible: "other.app" and "zt_x" lack the prefix, and
  // "zentrove" is the prefix alone, which would leave an empty key.
  writeText(settingsPath(), R"({"zentrovezt_port":51516,"other.app":1,"zentrove":2,"zt_x":3})");
  Preferences prefs(makeStore());
  const PrefsMap visible = prefs.getAll();
  EXPECT_EQ(visible, PrefsMap::parse(R"({"zt_port":51516})"));

  prefs.setBool("zt_https", true);
  // Hidden members keep their place and the new key goes last, so the comparison also holds the
  // file to insertion order instead of sorted keys.
  EXPECT_EQ(readText(settingsPath()),
            R"({"zentrovezt_port":51516,"other.app":1,"zentrove":2,"zt_x":3,)"
            R"("zentrovezt_https":true})");
}

TEST_F(SettingsFileTest, EveryChangeRewritesTheWholeFileAndLeavesNoTemporary) {
  Preferences prefs(makeStore());
  prefs.setInt("a", 1);
  EXPECT_EQ(readText(settingsPath()), R"({"zentrovea":1})");
  prefs.setString("b", "x");
  EXPECT_EQ(readText(settingsPath()), R"({"zentrovea":1,"zentroveb":"x"})");
  EXPECT_FALSE(fs::exists(tempPath()));
}

TEST_F(SettingsFileTest, PortableStoreWritesIndentedTwoSpaces) {
  auto store = std::make_shared<SharedPreferencesPortable>(settingsPath());
  EXPECT_TRUE(isPortableStore(*store));
  // This second store on the same path is built but never opened, so it does not compete for the
  // lock with the portable one.
  EXPECT_FALSE(isPortableStore(*makeStore()));
  Preferences prefs(store);
  prefs.setInt("a", 1);
  prefs.setStringList("b", {"x"});
  EXPECT_EQ(readText(settingsPath()),
            "{\n  \"zentrovea\": 1,\n  \"zentroveb\": [\n    \"x\"\n  ]\n}");
}

TEST_F(SettingsFileTest, ConstructionTouchesNoFile) {
  auto store = makeStore();
  EXPECT_FALSE(store->exists());
  EXPECT_FALSE(fs::exists(store->lockFile()));
  // Handing the store to Preferences is what opens it, and opening creates the lock file.
  Preferences prefs(store);
  EXPECT_TRUE(fs::exists(store->lockFile()));
  EXPECT_TRUE(prefs.getAll().empty());
}

// --- crash safety --------------------------------------------------------------------------

struct LeftoverCase {
  const char* name;
  std::optional<std::string> settings;  // nothing: the file is missing
  std::string temporary;
  std::optional<std::int64_t> expected;  // what "zentrovea" reads as
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
  *os << c.name;
}

class LeftoverTemporaryTest : public SettingsFileTest,
                              public ::testing::WithParamInterface<LeftoverCase> {};

// Files written before the store opens play the part of a crashed process: settings.json, if there
// was one, and whatever had reached the temporary.
TEST_P(LeftoverTemporaryTest, OpenKeepsTheLastCompleteWrite) {
  const LeftoverCase& c = GetParam();
  if (c.settings) writeText(settingsPath(), *c.settings);
  writeText(tempPath(), c.temporary);

  {
    Preferences prefs(makeStore());
    EXPECT_EQ(prefs.getInt("a"), c.expected);
    // Whether a notice comes depends on the case, but the first one must be a warning and not
    // severe, the level that goes with damaged settings.
    EXPECT_TRUE(notices.empty() || notices.front().level == NoticeLevel::warning);
    // The next write must succeed over whatever the crash left.
    prefs.setInt("b", 2);
  }
  // Reading "a" again shows that the write of "b" carried the recovered value along and nothing
  // from a discarded temporary.
  Preferences reopened(makeStore());
  EXPECT_EQ(reopened.getInt("a"), c.expected);
  EXPECT_EQ(reopened.getInt("b"), 2);
  EXPECT_FALSE(fs::exists(tempPath()));
}

// The four cases cross a present or missing file with a torn or complete temporary. A present file
// wins either way, so "a" reads as 1; the temporary counts only when it is complete and stands
// alone, which gives 2.
INSTANTIATE_TEST_SUITE_P(
    Crashes, LeftoverTemporaryTest,
    ::testing::Values(
        // Crash while writing the temporary: the file still holds the previous write.
        LeftoverCase{"TornTemporaryBesideFile", R"({"zentrovea":1})", R"({"zentrovea":2,"zen)", 1},
        // Crash after the temporary was synced but before the rename: the write never
        // completed for its caller, so the file it replaces still counts.
        LeftoverCase{"CompleteTemporaryBesideFile", R"({"zentrovea":1})", R"({"zentrovea":2})", 1},
        // The very first write crashed before the rename: the complete temporary is promoted.
        LeftoverCase{"CompleteTemporaryWithoutFile", std::nullopt, R"({"zentrovea":2})", 2},
        LeftoverCase{"TornTemporaryWithoutFile", std::nullopt, R"({"zentrovea":2)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, PromotedTemporaryBecomesTheSettingsFile) {
  writeText(tempPath(), R"({"zentrovea":2})");
  Preferences prefs(makeStore());
  // Nothing has been written through prefs yet, so the promotion must have taken place during
  // opening.
  EXPECT_EQ(readText(settingsPath()), R"({"zentrovea":2})");
  EXPECT_FALSE(fs::exists(tempPath()));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].level, NoticeLevel::warning);
}

TEST_F(SettingsFileTest, FailedWriteKeepsFileAndValue) {
  Preferences prefs(makeStore());
  prefs.setInt("a", 1);
  // A directory in the way makes the creation fail even for root, whom a change of permissions
  // would not stop.
  fs::create_directory(tempPath());  // the temporary cannot be created

  EXPECT_THROW(prefs.setInt("a", 2), fs::filesystem_error);
  EXPECT_THROW(prefs.remove("a"), fs::filesystem_error);
  // Both the failed set and the failed remove must leave the value in memory alone, or reads would
  // disagree with the file.
  EXPECT_EQ(prefs.getInt("a"), 1);
  EXPECT_EQ(readText(settingsPath()), R"({"zentrovea":1})");

  fs::remove(tempPath());
  prefs.setInt("b", 3);  // a later write must not carry the failed value along
  EXPECT_EQ(readText(settingsPath()), R"({"zentrovea":1,"zentroveb":3})");
}

struct RejectedCase {
  const char* name;
  std::function<void(Preferences&)> write;
};

void PrintTo(const RejectedCase& c, std::ostream* os) {
  *os << c.name;
}

class RejectedWriteTest : public SettingsFileTest,
                          public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedWriteTest, ValueJsonCannotCarryChangesNothing) {
  Preferences prefs(makeStore());
  // A good value is stored first, so a refused write can be told from one that cleared the key or
  // wrote half of it.
  prefs.setDouble("k", 1.5);
  EXPECT_ANY_THROW(GetParam().write(prefs));
  EXPECT_EQ(prefs.getDouble("k"), 1.5);
  EXPECT_EQ(readText(settingsPath()), R"({"zentrovek":1.5})");
}

// JSON has no notation for NaN or infinity, and its text must be valid Unicode. The byte 0xFF
// never occurs in UTF-8, and 0xC3 opens a two-byte sequence that is cut off here.
INSTANTIATE_TEST_SUITE_P(
    Values, RejectedWriteTest,
    ::testing::Values(RejectedCase{"NaN", [](Preferences& p) { p.setDouble("k", std::nan("")); }},
                      RejectedCase{"Infinity",
                                   [](Preferences& p) {
                                     p.setDouble("k", std::numeric_limits<double>::infinity());
                                   }},
                      RejectedCase{"InvalidUtf8Text",
                                   [](Preferences& p) { p.setString("k", "a\xFF"); }},
                      RejectedCase{"InvalidUtf8InList",
                                   [](Preferences& p) {
                                     // The bad element comes second, so the list must be refused
                                     // as a whole although its first element is good.
                                     p.setStringList("k", {"ok", "\xC3"});
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- damaged files -------------------------------------------------------------------------

struct DamagedCase {
  const char* name;
  std::string content;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
  *os << c.name;
}

class DamagedFileTest : public SettingsFileTest,
                        public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, IsMovedAsideNeverDeletedAndReadsAsEmpty) {
  writeText(settingsPath(), GetParam().content);
  Preferences prefs(makeStore());
  EXPECT_TRUE(prefs.getAll().empty());

  const auto aside = asideFiles();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readText(aside[0]), GetParam().content);
  // The path is left free after the move; no empty file takes its place until something is
  // written.
  EXPECT_FALSE(fs::exists(settingsPath()));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].level, NoticeLevel::severe);
  // The message has to name the aside file, as its name is not fixed and the user could not
  // otherwise tell where the old content went.
  EXPECT_NE(notices[0].message.find(aside[0].string()), std::string::npos);
  EXPECT_FALSE(notices[0].error.empty());

  // The store stays usable after damage: the next write starts a new file and leaves the content
  // set aside untouched.
  prefs.setInt("a", 1);
  EXPECT_EQ(readText(settingsPath()), R"({"zentrovea":1})");
  EXPECT_EQ(readText(aside[0]), GetParam().content);
}

// An array or a text at the top level is valid JSON, so a check of syntax alone would let both
// through; the settings must be an object. The bytes FF FE sit inside a well-formed object and
// fail only as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFileTest,
    ::testing::Values(DamagedCase{"CutOff", R"({"zentrovezt_port":515)"},
                      DamagedCase{"TopLevelArray", "[]"},
                      DamagedCase{"TopLevelText", R"("zentrove")"},
                      DamagedCase{"InvalidUtf8", "{\"zentrovea\":\"\xFF\xFE\"}"},
                      DamagedCase{"Garbage", "not json at all"},
                      // Writing it back would overflow the stack.
                      DamagedCase{"NestedTooDeep", R"({"zentrovea":)" + std::string(100'000, '[') +
                                                       std::string(100'000, ']') + "}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, SecondDamagedFileGetsItsOwnAsideName) {
  writeText(settingsPath(), "first");
  { Preferences prefs(makeStore()); }
  // The first store is gone by now, so the path can be opened again. This file is damaged right
  // after the first, and setting it aside must not replace the earlier one.
  writeText(settingsPath(), "second");
  { Preferences prefs(makeStore()); }
  const auto aside = asideFiles();
  ASSERT_EQ(aside.size(), 2u);
  // The two contents are compared with each other and not with fixed texts, because the listing
  // may return the files in either order.
  EXPECT_NE(readText(aside[0]), readText(aside[1]));
}

// An empty text is not valid JSON either, yet it means "no settings" and not damage, so the file
// is neither moved aside nor reported. Each round's store is destroyed at the end of the loop
// body, which lets the next one open the path.
TEST_F(SettingsFileTest, EmptyOrBlankFileIsAnEmptyMapWithoutNotice) {
  for (const char* content : {"", " \n\t"}) {
    writeText(settingsPath(), content);
    Preferences prefs(makeStore());
    EXPECT_TRUE(prefs.getAll().empty());
  }
  EXPECT_TRUE(asideFiles().empty());
  EXPECT_TRUE(notices.empty());
}

TEST_F(SettingsFileTest, NullMemberIsDroppedAloneWithAWarning) {
  writeText(settingsPath(), R"({"zentrovea":null,"zentroveb":2,"zentrovec":[null]})");
  Preferences prefs(makeStore());
  EXPECT_FALSE(prefs.containsKey("a"));
  EXPECT_EQ(prefs.getInt("b"), 2);
  EXPECT_THROW(prefs.getStringList("c"), PreferenceTypeError);  // only top-level nulls go
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].level, NoticeLevel::warning);
  EXPECT_NE(notices[0].message.find("zentrovea"), std::string::npos);

  // This write makes the drop permanent: "zentrovea" is gone from the file, while "zentrovec" goes
  // back with its inner null although it cannot be read as a text list.
  prefs.setInt("d", 4);
  EXPECT_EQ(readText(settingsPath()), R"({"zentroveb":2,"zentrovec":[null],"zentroved":4})");
}

TEST_F(SettingsFileTest, UnreadableFileFailsOpenInsteadOfReadingEmpty) {
  // A directory at the path exists but cannot be read as a file. The error must reach the caller,
  // since taking it for empty settings would hide that something is there, and it must not be
  // moved aside like damaged content.
  fs::create_directory(settingsPath());
  auto store = makeStore();
  EXPECT_THROW(store->getAll(), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(settingsPath()));
}

// --- permissions and locking ---------------------------------------------------------------

class UmaskGuard {
 public:
  // umask returns the previous mask, which the destructor puts back. The mask belongs to the whole
  // process, so without that later tests would create their files under this one.
  explicit UmaskGuard(mode_t mask) : _old(::umask(mask)) {}
  ~UmaskGuard() { ::umask(_old); }

 private:
  mode_t _old;
};

mode_t modeOf(const fs::path& path) {
  // Zeroed to give st_mode a starting value should stat fail; ASSERT_EQ cannot stop here, as it
  // returns without a value and this function needs one.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type and keeps the permission bits along with set-user-ID, set-group-ID and
  // sticky, so a regular file that only its owner can read and write gives 0600.
  return st.st_mode & 07777;
}

TEST_F(SettingsFileTest, FilesAreOwnerOnlyWhateverTheUmask) {
  // A mask of 0 takes no bits away, so the modes checked below come from the store's own requests
  // and not from a strict umask that happens to hide wide ones.
  UmaskGuard permissive(0);
  // Neither "a" nor "Zentrove" exists yet, so both levels have to be created, and both are checked
  // for 0700.
  const fs::path nested = _folder / "a" / "Zentrove" / "settings.json";
  auto store = std::make_shared<SharedPreferencesFile>(nested);
  Preferences prefs(store);
  prefs.setString("zt_security_context", "{}");

  EXPECT_EQ(modeOf(nested), 0600);
  EXPECT_EQ(modeOf(store->lockFile()), 0600);
  EXPECT_EQ(modeOf(nested.parent_path()), 0700);
  EXPECT_EQ(modeOf(nested.parent_path().parent_path()), 0700);
}

TEST_F(SettingsFileTest, WideOpenFileOrTemporaryIsNarrowedByTheNextWrite) {
  UmaskGuard permissive(0);
  writeText(settingsPath(), "{}");
  writeText(tempPath(), "");
  fs::permissions(settingsPath(), fs::perms::all);
  // The temporary matters as much as the file, since it is renamed into place and brings its mode
  // along. The mode given to open() counts only when a file is created, so an existing temporary
  // would stay at 0777 unless it is narrowed or replaced.
  fs::permissions(tempPath(), fs::perms::all);
  Preferences prefs(makeStore());
  prefs.setInt("a", 1);
  EXPECT_EQ(modeOf(settingsPath()), 0600);
}

TEST_F(SettingsFileTest, SecondOpenerInTheSameProcessIsRefused) {
  auto first = makeStore();
  // Opened explicitly, because a store that has only been built holds no lock and the second one
  // would not be refused.
  first->open();
  auto second = makeStore();
  try {
    second->getAll();
    FAIL() << "the second store opened";
  } catch (const SettingsInUseError& e) {
    EXPECT_EQ(e.file(), settingsPath());
    EXPECT_NE(std::string(e.what()).find(settingsPath().string()), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos);
  }
  // A refused store does not end up half open: a later write is refused in the same way and does
  // not touch the file.
  EXPECT_THROW(second->setValue("zentrovea", 1), SettingsInUseError);

  first.reset();  // the lock ends with its holder
  // The same object that was refused can open once the lock is free, so a refusal is not
  // remembered.
  EXPECT_NO_THROW(second->open());
}

TEST_F(SettingsFileTest, SecondProcessIsRefusedAndFirstKeepsWriting) {
  Preferences prefs(makeStore());
  prefs.setInt("a", 1);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, since a failed assertion there would not reach the
  // parent: 0 is the expected refusal, 2 a write that went through, 3 another exception. It leaves
  // by _exit, which skips destructors, so the fixture does not remove the folder the parent is
  // still using.
  if (child == 0) {
    int code = 1;
    try {
      SharedPreferencesFile other(settingsPath());
      other.setValue("zentrovea", 99);
      code = 2;
    } catch (const SettingsInUseError&) {
      code = 0;
    } catch (...) {
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The parent must still be able to write after the child has ended, and the child's 99 must not
  // show up.
  prefs.setInt("b", 2);
  EXPECT_EQ(readText(settingsPath()), R"({"zentrovea":1,"zentroveb":2})");
}

}  // namespace
}  // namespace zt::platform::prefs
