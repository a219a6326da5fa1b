/*
 * Checks how a preference store is brought to its version, in two halves: migrateStore turns the
 * stored keys into a plan without applying it, and applyStoreMigration carries the decision out on
 * the live preferences and returns whether this is a first start. Where a test needs stored
 * content, it writes the file before opening the store, then compares the file, the shortcut
 * callback and the captured log with what it expects. The table covers the ordinary versions; the
 * single tests cover a version of the wrong type, a failing shortcut and a second start.
 */
#include "app/provider/persistence/store_migration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/provider/persistence/settings_keys.h"
#include "common/util/logger.h"
#include "tests/support/log_capture.h"
#include "tests/unit/app/persistence/settings_fixture.h"

namespace zt::app {
namespace {

using platform::prefs::Json;
using platform::prefs::PreferenceTypeError;

class StoreMigrationTest : public SettingsFixture {
 protected:
  // Capturing starts here and ends in TearDown, so the log covers the test body but not the
  // construction or destruction of the fixture.
  void SetUp() override { _log.emplace(); }
  void TearDown() override { _log.reset(); }

  // Both conditions matter: the tag must stand directly before the text, and the line must end
  // with it. "Existing version: 5" is therefore not satisfied by a line ending in "Existing
  // version: 51". Whatever precedes the tag is ignored.
  bool logged(std::string_view text) const {
    for (const std::string& line : _log->all()) {
      if (line.find("[Zentrove.Persistence] " + std::string(text)) != std::string::npos &&
          line.ends_with(text)) {
        return true;
      }
    }
    return false;
  }
  std::optional<zt::testing::LogCapture> _log;
};

// The plan is filled by position: version found, first start, migration from version 4, version to
// write. {4, false, true, 5} thus means that 4 was found and 5 is to be written.
struct MigrationCase {
  const char* name;
  Json stored;  // the whole file, without prefixes
  bool portable;
  StoreMigration plan;
  bool shortcutCreated;
  Json versionAfter;  // null: still absent
  // Lines that must appear; further lines do not fail the case.
  std::vector<std::string> logLines;
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const MigrationCase& c, std::ostream* os) {
  *os << c.name;
}

class MigrationTableTest : public StoreMigrationTest,
                           public ::testing::WithParamInterface<MigrationCase> {};

// The plan has to be compared before it is applied: afterwards a store at version 4 would already
// read as 5 and give another plan.
TEST_P(MigrationTableTest, BringsTheStoreToItsVersion) {
  const MigrationCase& c = GetParam();
  writeMembers(c.stored);
  open();
  EXPECT_EQ(migrateStore(prefs().getAll()), c.plan);

  bool shortcut = false;
  bool firstStart = applyStoreMigration(prefs(), c.portable, [&] { shortcut = true; });
  EXPECT_EQ(firstStart, c.plan.firstStart);
  EXPECT_EQ(shortcut, c.shortcutCreated);

  // Starts from the stored members and replaces or adds the version alone. For {"zt_version": 4,
  // "zt_port": 51516} the expected file holds 5 and the same port, so a lost or rewritten key
  // fails the comparison.
  Json expectedFile = c.stored;
  if (!c.versionAfter.is_null()) expectedFile["zt_version"] = c.versionAfter;
  EXPECT_EQ(fileMembers(), expectedFile) << "only the version may change";
  for (const std::string& line : c.logLines) EXPECT_TRUE(logged(line)) << line;
  if (!c.plan.migrateFromVersion4) {
    EXPECT_FALSE(logged("Migrating to version 5"));
  }
}

// Of these starting points, a missing version and version 4 lead to a write of 5; versions 1, 3, 5
// and 6 stay as they are. Other keys do not stop a missing version from counting as a first start.
// Portable mode suppresses the shortcut but not the version write.
INSTANTIATE_TEST_SUITE_P(
    Versions, MigrationTableTest,
    ::testing::Values(MigrationCase{"NoVersionIsAFirstStart",
                                    Json::object(),
                                    false,
                                    {std::nullopt, true, false, 5},
                                    false,
                                    5,
                                    {"Existing version: null"}},
                      MigrationCase{"NoVersionWithOtherKeysIsStillAFirstStart",
                                    {{"zt_alias", "Mine"}},
                                    false,
                                    {std::nullopt, true, false, 5},
                                    false,
                                    5,
                                    {"Existing version: null"}},
                      MigrationCase{"Version4Migrates",
                                    {{"zt_version", 4}, {"zt_port", 51516}},
                                    false,
                                    {4, false, true, 5},
                                    true,
                                    5,
                                    {"Existing version: 4", "Migrating to version 5"}},
                      MigrationCase{"Version4InPortableModeMigratesWithoutShortcut",
                                    {{"zt_version", 4}},
                                    true,
                                    {4, false, true, 5},
                                    false,
                                    5,
                                    {"Existing version: 4", "Migrating to version 5"}},
                      MigrationCase{"Version3IsLeftUntouched",
                                    {{"zt_version", 3}, {"zt_alias", "Old"}},
                                    false,
                                    {3, false, false, std::nullopt},
                                    false,
                                    nullptr,
                                    {"Existing version: 3"}},
                      MigrationCase{"Version1IsLeftUntouched",
                                    {{"zt_version", 1}},
                                    false,
                                    {1, false, false, std::nullopt},
                                    false,
                                    nullptr,
                                    {"Existing version: 1"}},
                      MigrationCase{"CurrentVersionNeedsNothing",
                                    {{"zt_version", 5}},
                                    false,
                                    {5, false, false, std::nullopt},
                                    false,
                                    nullptr,
                                    {"Existing version: 5"}},
                      MigrationCase{"NewerVersionNeedsNothing",
                                    {{"zt_version", 6}},
                                    false,
                                    {6, false, false, std::nullopt},
                                    false,
                                    nullptr,
                                    {"Existing version: 6"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The type decides, not the value: 4.0 is refused although it equals 4. Both functions have to
// throw, and the file must keep the odd value, so nothing is overwritten before the error.
TEST_F(StoreMigrationTest, VersionOfAnotherKindFailsTheStart) {
  for (const Json& version : {Json("5"), Json(4.0), Json(true)}) {
    writeMembers({{"zt_version", version}});
    open();
    EXPECT_THROW(migrateStore(prefs().getAll()), PreferenceTypeError) << version.dump();
    EXPECT_THROW(applyStoreMigration(prefs(), false, {}), PreferenceTypeError);
    EXPECT_EQ(fileMembers()["zt_version"], version);
  }
}

// Fixes the order of steps: the shortcut comes first, the version last. Were 5 written before the
// callback threw, the next start would see a current store and never try the shortcut again.
TEST_F(StoreMigrationTest, FailedShortcutLeavesVersion4ForTheNextStart) {
  writeMembers({{"zt_version", 4}});
  open();
  EXPECT_THROW(
      applyStoreMigration(prefs(), false, [] { throw std::runtime_error("no desktop entry"); }),
      std::runtime_error);
  EXPECT_EQ(fileMembers()["zt_version"], 4);
}

// Begins with no version written. The first run stores 5, and reopening makes the second run read
// it back. The log line can only stem from the second run, as the first finds no version.
TEST_F(StoreMigrationTest, MigratedStoreIsNotAFirstStartNextTime) {
  open();
  EXPECT_TRUE(applyStoreMigration(prefs(), false, {}));
  reopen();
  EXPECT_FALSE(applyStoreMigration(prefs(), false, {}));
  EXPECT_TRUE(logged("Existing version: 5"));
}

}  // namespace
}  // namespace zt::app
