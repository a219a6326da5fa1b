#include "app/provider/persistence/persistence_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/prefs/preferences.h"
#include "platform/prefs/settings_location.h"
#include "platform/prefs/shared_preferences_file.h"
#include "tests/unit/platform/prefs/temp_folder.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> gLines;

class PersistenceLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    common::initLogger(common::LogLevel::all);
    common::setLogSink([](std::string_view line) { gLines.emplace_back(line); });
  }
  void TearDown() override { common::setLogSink(nullptr); }

  testing::TempFolder _folder;
};

TEST_F(PersistenceLoggerTest, DamagedSettingsFileIsLoggedSevereWithTheParseError) {
  testing::writeText(_folder / "settings.json", R"({"zentrovezt_port":)");
  platform::prefs::Preferences prefs(std::make_shared<platform::prefs::SharedPreferencesFile>(
      _folder / "settings.json", false, persistenceNoticeSink()));

  ASSERT_GE(gLines.size(), 2u);
  EXPECT_NE(gLines[0].find("[SEVERE] [Zentrove.Persistence] The settings file could not be read"),
            std::string::npos)
      << gLines[0];
  EXPECT_NE(gLines[1].find("parse error"), std::string::npos) << gLines[1];
}

TEST_F(PersistenceLoggerTest, PortableChoiceIsLoggedAtInfo) {
  testing::writeText(_folder / "settings.json", "");
  auto store = platform::prefs::chooseSettingsStore(
      _folder.path(), [](const char*) { return std::optional<std::string>(); },
      persistenceNoticeSink());
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_TRUE(gLines[0].ends_with("[INFO] [Zentrove.Persistence] Using portable settings."))
      << gLines[0];
}

TEST_F(PersistenceLoggerTest, DroppedNullMemberIsAWarning) {
  testing::writeText(_folder / "settings.json", R"({"zentrovezt_alias":null})");
  platform::prefs::Preferences prefs(std::make_shared<platform::prefs::SharedPreferencesFile>(
      _folder / "settings.json", false, persistenceNoticeSink()));
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("[WARNING] [Zentrove.Persistence]"), std::string::npos) << gLines[0];
}

}  // namespace
}  // namespace zt::app
