// The default download folder: the variable, then the desktop's user-dirs.dirs, then
// ~/Downloads, then the home folder.

#include "platform/os/user_dirs.h"

#include <gtest/gtest.h>

#include "temp_home.h"

namespace zt::platform::os {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::writeText;

// A user-dirs.dirs text and the folder expected from it; nullopt means that the text names no
// usable folder.
struct EntryCase {
  const char* name;
  std::string text;
  std::optional<fs::path> folder;  // relative to the home folder when not absolute
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

class UserDirsEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(UserDirsEntryTest, ReadsTheQuotedValueAsDesktopLibrariesDo) {
  const fs::path home = "/home/ana";
  std::optional<fs::path> expected = GetParam().folder;
  // An expectation such as "dl" becomes /home/ana/dl, while an absolute one is compared as it
  // stands.
  if (expected && expected->is_relative()) expected = home / *expected;
  EXPECT_EQ(parseUserDirsEntry(GetParam().text, "XDG_DOWNLOAD_DIR", home), expected);
}

// The refused lines come close to a good one: $HOMEDIR only begins like $HOME, XDG_DOWNLOAD_DIRS
// only begins like the key, and a missing closing quote is enough to drop the value. A refused
// line does not cancel an earlier good one, which is why the relative value leaves "dl" standing.
INSTANTIATE_TEST_SUITE_P(
    Lines, UserDirsEntryTest,
    ::testing::Values(
        EntryCase{"UnderHome",
                  "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
                  "Téléchargements"},
        EntryCase{"AbsoluteWithoutTrailingSlash", "XDG_DOWNLOAD_DIR=\"/data/in coming/\"",
                  fs::path("/data/in coming")},
        EntryCase{"BlanksAroundTheSignAndEscapes",
                  "  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Files\\\"\"", "My \"Files\""},
        EntryCase{"HomeItself", "XDG_DOWNLOAD_DIR=\"$HOME\"", fs::path("/home/ana")},
        EntryCase{"LastLineWins", "XDG_DOWNLOAD_DIR=\"$HOME/old\"\nXDG_DOWNLOAD_DIR=\"$HOME/new\"",
                  "new"},
        EntryCase{"MalformedLineKeepsTheEarlierOne",
                  "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_DOWNLOAD_DIR=\"relative\"", "dl"},
        EntryCase{"OtherVariable", "XDG_DOWNLOAD_DIR=\"$HOMEDIR/dl\"", std::nullopt},
        EntryCase{"Unquoted", "XDG_DOWNLOAD_DIR=$HOME/dl", std::nullopt},
        EntryCase{"NoClosingQuote", "XDG_DOWNLOAD_DIR=\"$HOME/dl", std::nullopt},
        EntryCase{"CommentedOut", "# XDG_DOWNLOAD_DIR=\"$HOME/dl\"", std::nullopt},
        EntryCase{"AnotherKeyOnly", "XDG_DOWNLOAD_DIRS=\"$HOME/dl\"", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The steps build on one another in the same home folder, from the weakest source to the
// strongest, so their order matters.
TEST(DownloadFolderTest, FollowsVariableThenUserDirsThenDownloadsThenHome) {
  TempHome home;
  EXPECT_EQ(downloadFolder(home.env()), home.path()) << "nothing names one";

  fs::create_directories(home.path() / "Downloads");
  EXPECT_EQ(downloadFolder(home.env()), home.path() / "Downloads");

  // Named there, it is used before it exists: the receiver makes it.
  writeText(home.path() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n");
  // Downloads still exists here, so the entry has to win over a folder that is really there.
  EXPECT_EQ(downloadFolder(home.env()), home.path() / "Descargas");

  // The file is looked up under XDG_CONFIG_HOME.
  writeText(home.path() / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/drop\"\n");
  // The file under ~/.config still names Descargas, so this result shows that the variable
  // replaces that location.
  EXPECT_EQ(downloadFolder(home.env({{"XDG_CONFIG_HOME", (home.path() / "cfg").string()}})),
            fs::path("/srv/drop"));

  // XDG_CONFIG_HOME is not set in this call, so the variable competes with the entry under
  // ~/.config and with Downloads.
  EXPECT_EQ(downloadFolder(home.env({{"XDG_DOWNLOAD_DIR", "/mnt/dl"}})), fs::path("/mnt/dl"));
}

}  // namespace
}  // namespace zt::platform::os
