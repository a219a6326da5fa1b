/*
 * Checks the desktop entries that start the program at login and offer it for sending files: what
 * is written, what is read back and where the files go. Each test works in its own temporary home,
 * whose env() decides the entry paths. The autostart cases arrange an entry first and then ask two
 * separate questions of it, whether it starts a given program and whether it starts hidden. The
 * send-to entry is also put before the real xdg-mime, to see that it does not take over as default
 * opener.
 */
#include "platform/os/autostart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/os/private_file.h"
#include "tests/unit/platform/os_integration/temp_home.h"

namespace zt::platform::os {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempHome;
using testing::writeText;

// The space in the folder name makes quoting matter: an unquoted Exec line would split this path
// into two arguments.
const fs::path kProgram = "/opt/Zentrove App/zentrove_app";

// One state of the entry file and the two answers expected from it. The arrange function gets the
// path at run time, because the temporary home does not exist yet when the cases are listed.
struct AutostartCase {
  const char* name;
  std::function<void(const fs::path& entry)> arrange;
  fs::path askingProgram;  // the program that asks
  bool starts;
  bool startsHidden;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const AutostartCase& c, std::ostream* os) {
  *os << c.name;
}

class AutostartEntryTest : public ::testing::TestWithParam<AutostartCase> {};

// Only entryStarts is told which program asks. entryStartsHidden looks at the entry alone, so an
// entry for a program that has moved still answers true to the second question.
TEST_P(AutostartEntryTest, AnswersWhetherItStartsThisProgramAndHow) {
  TempHome home;
  const fs::path entry = autostartEntryPath(home.env());
  GetParam().arrange(entry);
  EXPECT_EQ(entryStarts(entry, GetParam().askingProgram), GetParam().starts);
  EXPECT_EQ(entryStartsHidden(entry), GetParam().startsHidden);
}

// The program must match as a whole path: "/opt/Zentrove" is a prefix of the written one and still
// gets false. A missing entry and one without an Exec key both answer false twice, without an
// error.
INSTANTIATE_TEST_SUITE_P(
    Entries, AutostartEntryTest,
    ::testing::Values(
        AutostartCase{"Shown", [](const fs::path& e) { writeAutostartEntry(e, kProgram, false); },
                      kProgram, true, false},
        AutostartCase{"Hidden", [](const fs::path& e) { writeAutostartEntry(e, kProgram, true); },
                      kProgram, true, true},
        AutostartCase{"ProgramMoved",
                      [](const fs::path& e) { writeAutostartEntry(e, kProgram, true); },
                      "/opt/Zentrove App 2/zentrove_app", false, true},
        AutostartCase{"ProgramPathIsAPrefixOfTheEntry",
                      [](const fs::path& e) { writeAutostartEntry(e, kProgram, false); },
                      "/opt/Zentrove", false, false},
        AutostartCase{"NoEntry", [](const fs::path&) {}, kProgram, false, false},
        AutostartCase{"EntryWithoutExec",
                      [](const fs::path& e) { writeText(e, "[Desktop Entry]\nName=Zentrove\n"); },
                      kProgram, false, false},
        AutostartCase{"FolderNamedLikeTheFlag",
                      [](const fs::path& e) {
                        // The text " --hidden" is part of the quoted path here, not an argument. A
                        // plain search of the line for the flag would wrongly report a hidden
                        // start.
                        writeAutostartEntry(e, "/opt/x --hidden/zentrove_app", false);
                      },
                      "/opt/x --hidden/zentrove_app", true, false},
        AutostartCase{"Removed",
                      [](const fs::path& e) {
                        // Written as hidden first, so both answers would be true if the removal
                        // had no effect.
                        writeAutostartEntry(e, kProgram, true);
                        removeIfExists(e);
                      },
                      kProgram, false, false}),
    [](const ::testing::TestParamInfo<AutostartCase>& info) { return info.param.name; });

// Compares the whole file, so a change in the order of keys, the quoting or the final newline
// shows up here. The flag stands outside the quotes; inside them it would be part of the program's
// path.
TEST(AutostartEntryFileTest, QuotesTheProgramAndAppendsTheHiddenFlag) {
  TempHome home;
  const fs::path entry = autostartEntryPath(home.env());
  writeAutostartEntry(entry, kProgram, true);
  EXPECT_EQ(readText(entry),
            "[Desktop Entry]\nType=Application\nName=Zentrove\n"
            "Exec=\"/opt/Zentrove App/zentrove_app\" --hidden\nTerminal=false\n");
}

TEST(AutostartEntryFileTest, AnEntryThatCannotBeReadReachesTheCaller) {
  TempHome home;
  const fs::path entry = autostartEntryPath(home.env());
  fs::create_directories(entry);  // a folder where the file should be
  // A missing entry answers false, but one that exists and cannot be read throws, so a caller can
  // tell "not set" from "not known".
  EXPECT_THROW(entryStarts(entry, kProgram), fs::filesystem_error);
  EXPECT_THROW(entryStartsHidden(entry), fs::filesystem_error);
}

// What `xdg-mime query default` answers in home, with systemApps as the only system data
// folder and no desktop environment (xdg-mime's own lookup, which falls back to any entry that
// claims the type).
std::string defaultOpener(const TempHome& home, const fs::path& systemData, const char* type) {
  // env -i drops the caller's environment, so the desktop and folders of the machine running the
  // test cannot influence the answer. The paths stand in single quotes and must not contain one
  // themselves; type is inserted unquoted.
  const std::string command =
      "env -i PATH=/usr/bin:/bin HOME='" + home.path().string() + "' XDG_DATA_HOME='" +
      (home.path() / ".local/share").string() + "' XDG_DATA_DIRS='" + systemData.string() +
      "' XDG_CONFIG_HOME='" + (home.path() / ".config").string() + "' XDG_CONFIG_DIRS='" +
      (home.path() / "etc").string() + "' xdg-mime query default " + type + " 2>/dev/null";
  // Collects the output in pieces of up to 256 bytes and then trims newlines and spaces from the
  // end, so the answer compares equal to a bare file name. With no default opener it is empty.
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(SendToEntryFileTest, NeverBecomesTheDefaultOpenerOfFoldersOrFiles) {
  // The command exits with a non-zero status when xdg-mime is not on the PATH; the test is then
  // skipped instead of failing.
  if (std::system("command -v xdg-mime >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdg-mime";
  TempHome home;
  const fs::path systemData = home.path() / "usr-share";
  // A rival that does claim folders. Since the lookup falls back to entries that claim the type, a
  // send-to entry claiming it as well could turn up as the answer.
  writeText(systemData / "applications" / "files.desktop",
            "[Desktop Entry]\nType=Application\nName=Files\nExec=files %U\n"
            "MimeType=inode/directory;\n");
  // The same data folder that defaultOpener passes on, so xdg-mime searches the place this entry
  // is written to.
  const auto env = home.env({{"XDG_DATA_HOME", (home.path() / ".local/share").string()}});
  writeSendToEntry(sendToEntryPath(env), kProgram);
  // Stops the test if the entry is not where the lookup searches; the checks below would otherwise
  // pass without testing it.
  ASSERT_TRUE(fs::exists(home.path() / ".local/share/applications/zentrove-send-to.desktop"));

  EXPECT_EQ(defaultOpener(home, systemData, "inode/directory"), "files.desktop");
  // No entry here claims this type, so any answer at all would have to come from the send-to
  // entry.
  EXPECT_EQ(defaultOpener(home, systemData, "application/octet-stream"), "");
  // mimeapps.list holds the user's chosen defaults; writing the entry must not create one.
  EXPECT_FALSE(fs::exists(home.path() / ".config/mimeapps.list"));

  // Still a choice in "open with": shown, and taking the chosen files.
  const std::string text = readText(sendToEntryPath(env));
  // NoDisplay=true would hide the entry from menus, and %F is the field code a launcher replaces
  // with the chosen files.
  EXPECT_EQ(text.find("NoDisplay=true"), std::string::npos) << text;
  EXPECT_NE(text.find(" %F"), std::string::npos) << text;
}

struct LocationCase {
  const char* name;
  std::map<std::string, std::string> env;  // HOME is the temporary home
  fs::path autostart;                      // relative to HOME when not absolute
  fs::path sendTo;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const LocationCase& c, std::ostream* os) {
  *os << c.name;
}

class EntryLocationTest : public ::testing::TestWithParam<LocationCase> {};

// Both paths are computed from the same environment, so each case also shows which variables leave
// the other path alone.
TEST_P(EntryLocationTest, FollowsTheEnvironment) {
  TempHome home;
  // Relative expectations are joined to the temporary home here, because its path is unknown when
  // the cases are listed; "/x/cfg/..." stays as it is.
  auto resolve = [&](const fs::path& p) { return p.is_absolute() ? p : home.path() / p; };
  EXPECT_EQ(autostartEntryPath(home.env(GetParam().env)), resolve(GetParam().autostart));
  EXPECT_EQ(sendToEntryPath(home.env(GetParam().env)), resolve(GetParam().sendTo));
}

// A relative XDG folder counts as unset, so "cfg" gives the same path as no variable. APPDATA
// takes precedence over XDG_DATA_HOME for the send-to entry but does not move the autostart entry.
INSTANTIATE_TEST_SUITE_P(
    Environment, EntryLocationTest,
    ::testing::Values(LocationCase{"Defaults",
                                   {},
                                   ".config/autostart/zentrove.desktop",
                                   ".local/share/applications/zentrove-send-to.desktop"},
                      LocationCase{"XdgFolders",
                                   {{"XDG_CONFIG_HOME", "/x/cfg"}, {"XDG_DATA_HOME", "/x/data"}},
                                   "/x/cfg/autostart/zentrove.desktop",
                                   "/x/data/applications/zentrove-send-to.desktop"},
                      LocationCase{"RelativeXdgFoldersIgnored",
                                   {{"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "data"}},
                                   ".config/autostart/zentrove.desktop",
                                   ".local/share/applications/zentrove-send-to.desktop"},
                      LocationCase{"AppDataIsolatesTheSendToEntry",
                                   {{"APPDATA", "/srv/a"}, {"XDG_DATA_HOME", "/x/data"}},
                                   ".config/autostart/zentrove.desktop",
                                   "/srv/a/applications/zentrove-send-to.desktop"}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zt::platform::os
