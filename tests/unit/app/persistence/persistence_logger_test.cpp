/*
 * Sends the notices of the settings store through the persistence sink into the log and checks
 * level, logger name and text of the lines. Each test writes a settings file with one particular
 * content and then opens or chooses the store, which makes it report.
 */
#include "app/provider/persistence/persistence_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/prefs/preferences.h"
#include "platform/prefs/settings_location.h"
#include "platform/prefs/shared_preferences_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;

class PersistenceLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { _log.emplace(); }
  void TearDown() override { _log.reset(); }
  std::vector<std::string> lines() const { return _log->all(); }

  std::optional<zt::testing::LogCapture> _log;

  testing::TempFolder _folder;
};

TEST_F(PersistenceLoggerTest, DamagedSettingsFileIsLoggedSevereWithTheParseError) {
  // The text breaks off after the colon, so the parser fails at the end of the input.
  testing::writeText(_folder / "settings.json", R"({"zentrovezt_port":)");
  platform::prefs::Preferences prefs(std::make_shared<platform::prefs::SharedPreferencesFile>(
      _folder / "settings.json", false, persistenceNoticeSink()));

  // The notice comes first and the parser's own message second; further lines are allowed.
  ASSERT_GE(lines().size(), 2u);
  EXPECT_NE(lines()[0].find("[SEVERE] [Zentrove.Persistence] The settings file could not be read"),
            std::string::npos)
      << lines()[0];
  EXPECT_NE(lines()[1].find("parse error"), std::string::npos) << lines()[1];
}

TEST_F(PersistenceLoggerTest, PortableChoiceIsLoggedAtInfo) {
  testing::writeText(_folder / "settings.json", "");
  // The lookup finds no variable, and the file lies in the program's folder, so the portable store
  // is chosen even though the file is empty.
  auto store = platform::prefs::chooseSettingsStore(
      _folder.path(), [](const char*) { return std::optional<std::string>(); },
      persistenceNoticeSink());
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].ends_with("[INFO] [Zentrove.Persistence] Using portable settings."))
      << lines()[0];
}

TEST_F(PersistenceLoggerTest, DroppedNullMemberIsAWarning) {
  testing::writeText(_folder / "settings.json", R"({"zentrovezt_alias":null})");
  platform::prefs::Preferences prefs(std::make_shared<platform::prefs::SharedPreferencesFile>(
      _folder / "settings.json", false, persistenceNoticeSink()));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find("[WARNING] [Zentrove.Persistence]"), std::string::npos) << lines()[0];
}

}  // namespace
}  // namespace zt::app
