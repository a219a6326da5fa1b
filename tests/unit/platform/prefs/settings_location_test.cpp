/*
 * Checks where the settings are kept: the per-user folder is worked out from environment
 * variables, and a settings.json beside the program takes precedence over it. Variables come from
 * a map and not from the process. The store tests lay out a program folder and an APPDATA folder
 * inside one temporary folder, so a test can change the files, call choose() again and see the
 * choice change.
 */
#include "platform/prefs/settings_location.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace zt::platform::prefs {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempFolder;
using testing::writeText;

EnvLookup fakeEnv(std::map<std::string, std::string> vars) {
  // The lambda owns the map, so the lookup stays valid after the caller's temporary map is gone.
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    // A missing name gives nullopt, while a name mapped to "" gives an empty string;
    // EmptyAppDataCountsAsUnset depends on that difference.
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct FolderCase {
  const char* name;
  std::map<std::string, std::string> env;
  fs::path expected;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class UserSettingsFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UserSettingsFolderTest, FollowsTheEnvironment) {
  EXPECT_EQ(userSettingsFolder(fakeEnv(GetParam().env)), GetParam().expected);
  EXPECT_EQ(userSettingsPath(fakeEnv(GetParam().env)), GetParam().expected / "settings.json");
}

// Weaker variables are set along with the one under test, so the result shows which wins: APPDATA,
// then XDG_CONFIG_HOME, then .config under HOME.
INSTANTIATE_TEST_SUITE_P(
    Environment, UserSettingsFolderTest,
    ::testing::Values(
        FolderCase{"AppDataWins",
                   {{"APPDATA", "/srv/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/home/u"}},
                   "/srv/a/Zentrove"},
        FolderCase{"XdgConfigHome",
                   {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}},
                   "/x/cfg/Zentrove"},
        FolderCase{"EmptyAppDataCountsAsUnset",
                   {{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/home/u"}},
                   "/x/Zentrove"},
        FolderCase{"RelativeXdgIsIgnored",
                   {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
                   "/home/u/.config/Zentrove"},
        FolderCase{"HomeConfigByDefault", {{"HOME", "/home/u"}}, "/home/u/.config/Zentrove"}),
    [](const auto& info) { return std::string(info.param.name); });

class StoreChoiceTest : public ::testing::Test {
 protected:
  fs::path exeFolder() const { return _folder / "bin"; }
  EnvLookup env() const { return fakeEnv({{"APPDATA", (_folder / "appdata").string()}}); }
  std::unique_ptr<SharedPreferencesFile> choose() {
    return chooseSettingsStore(exeFolder(), env(),
                               [this](const Notice& n) { notices.push_back(n.message); });
  }

  // Only the program folder is made; appdata stays absent, so a test can tell whether anything was
  // written there.
  void SetUp() override { fs::create_directories(exeFolder()); }

  TempFolder _folder;
  std::vector<std::string> notices;
};

TEST_F(StoreChoiceTest, EmptyFileBesideTheProgramSelectsPortableMode) {
  writeText(exeFolder() / "settings.json", "");
  auto store = choose();
  EXPECT_TRUE(isPortableStore(*store));
  EXPECT_TRUE(store->beautify());
  EXPECT_EQ(store->file(), exeFolder() / "settings.json");
  EXPECT_EQ(notices, std::vector<std::string>{"Using portable settings."});

  // The store takes keys as they stand in the file, so the prefix is spelled out.
  store->setValue("zentrovea", 1);
  EXPECT_EQ(readText(exeFolder() / "settings.json"), "{\n  \"zentrovea\": 1\n}");
  EXPECT_FALSE(fs::exists(_folder / "appdata"));
}

TEST_F(StoreChoiceTest, WithoutPortableFileThePerUserFileIsUsedCompact) {
  auto store = choose();
  EXPECT_FALSE(isPortableStore(*store));
  EXPECT_FALSE(store->beautify());
  EXPECT_EQ(store->file(), _folder / "appdata" / "Zentrove" / "settings.json");
  EXPECT_TRUE(notices.empty());

  store->setValue("zentrovea", 1);
  EXPECT_EQ(readText(store->file()), R"({"zentrovea":1})");
}

TEST_F(StoreChoiceTest, RemovingThePortableFileSwitchesBackToTheUntouchedUserFile) {
  {
    // The block destroys the store, so it no longer holds the file when choose() opens it again
    // below.
    auto user = choose();
    user->setValue("zentrovea", 1);
  }
  writeText(exeFolder() / "settings.json", "{}");
  {
    auto portable = choose();
    ASSERT_TRUE(isPortableStore(*portable));
    portable->setValue("zentrovea", 2);
  }
  fs::remove(exeFolder() / "settings.json");
  auto user = choose();
  EXPECT_FALSE(isPortableStore(*user));
  // Still 1 and not 2: the portable write must not have reached the per-user file.
  EXPECT_EQ(user->getAll(), PrefsMap::parse(R"({"zentrovea":1})"));
}

}  // namespace
}  // namespace zt::platform::prefs
