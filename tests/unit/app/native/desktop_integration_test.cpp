/*
 * Runs the desktop integration against a temporary home folder, with small shell scripts in place
 * of the programs that open files and talk to the bus. A test builds an integration through the
 * fixture, runs its coroutines to their end on the fixture's event loop, and then reads back the
 * entry files, the arguments the scripts wrote down and the captured log lines. The exit codes are
 * written into the scripts while the integration is built, so a test has to set them before that.
 */
#include "app/util/native/desktop_integration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/async/event_loop.h"
#include "platform/os/autostart.h"
#include "platform/os/desktop_entry.h"
#include "tests/support/log_capture.h"
#include "tests/unit/app/native/fake_screen_context.h"
#include "tests/unit/platform/os_integration/temp_home.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;
using platform::os::testing::readText;
using platform::os::testing::TempHome;
using platform::os::testing::writeText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DesktopIntegrationTest : public ::testing::Test {
 protected:
  // The environment comes from the temporary home, which keeps the entries out of the real user's
  // folders. The fixture creates no file at the executable's path; the tests only look for that
  // path in the entries.
  std::unique_ptr<DesktopIntegration> integrationFor(const fs::path& executable) {
    DesktopIntegrationOptions options;
    options.executable = executable;
    options.env = home.env();
    options.opener.openProgram = recorder("open", openExitCode);
    options.opener.busProgram = recorder("bus", busExitCode);
    return std::make_unique<DesktopIntegration>(std::move(options));
  }

  // Blocks until the coroutine has finished and hands on its result. An exception from the
  // coroutine comes out here too, which the EXPECT_THROW checks rely on.
  template <typename T>
  T run(asio::awaitable<T> work) {
    return loop.runUntilComplete(std::move(work));
  }

  // Stands in for xdg-open or gdbus: writes its arguments to <name>.args.
  std::string recorder(const std::string& name, int exitCode) {
    const fs::path script = home.path() / "bin" / name;
    // Writes one argument per line, so an argument with a space is still one line and splitting by
    // mistake would show. The redirection truncates the file, so only the last run is kept.
    writeText(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                          argsFile(name).string() + "'\nexit " + std::to_string(exitCode) + "\n");
    // The script is started as a program, so the owner needs the execute right on it.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  fs::path argsFile(const std::string& name) { return home.path() / (name + ".args"); }
  // No value means that the program was never started. A run without arguments would still create
  // the file and give an empty string.
  std::optional<std::string> argsOf(const std::string& name) {
    if (!fs::exists(argsFile(name))) return std::nullopt;
    return readText(argsFile(name));
  }

  // Must stay declared before program, whose initializer asks it for the path.
  TempHome home;
  zt::testing::LogCapture log;
  platform::EventLoop loop{"zt-native-test"};
  int openExitCode = 0;
  int busExitCode = 0;
  // The space in the folder name is deliberate: an entry that failed to quote the path would break
  // it in two.
  const fs::path program = home.path() / "Zentrove App" / "zentrove_app";
};

// The first fields say what is done to the entry; enabled and hidden are the answers expected
// afterwards.
struct AutoStartCase {
  const char* name;
  std::optional<bool> enableHidden;  // enable with this flag; none: never enabled
  bool programMoves;                 // asked by a copy of the program in another folder
  bool disable;
  bool enabled;
  bool hidden;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const AutoStartCase& c, std::ostream* os) {
  *os << c.name;
}

class AutoStartTest : public DesktopIntegrationTest,
                      public ::testing::WithParamInterface<AutoStartCase> {};

TEST_P(AutoStartTest, SwitchesAnswerTrueAndTheTestsReadTheEntryBack) {
  const AutoStartCase& c = GetParam();
  auto installed = integrationFor(program);
  if (c.enableHidden) {
    EXPECT_TRUE(run(installed->enableAutoStart(*c.enableHidden)));
  }
  if (c.disable) {
    EXPECT_TRUE(run(installed->disableAutoStart()));
  }

  // A new object does the asking, so the answers have to come from the entry on disk and not from
  // anything the first one remembers.
  auto asking = c.programMoves ? integrationFor(home.path() / "moved" / "zentrove_app")
                               : integrationFor(program);
  EXPECT_EQ(run(asking->isAutoStartEnabled()), c.enabled);
  EXPECT_EQ(run(asking->isAutoStartHidden()), c.hidden);
  // An optional counts as true when it holds a value, even false. The "Shown" case, enabled with
  // false, therefore still expects an entry.
  EXPECT_EQ(fs::exists(installed->autostartEntry()), c.enableHidden && !c.disable);
}

// In "ProgramMoved" the entry exists but names another path, so it does not count as enabled,
// while its hidden flag is still read as true. "DisabledWithoutEntry" shows that disabling
// succeeds with nothing to remove.
INSTANTIATE_TEST_SUITE_P(
    Switches, AutoStartTest,
    ::testing::Values(AutoStartCase{"Shown", false, false, false, true, false},
                      AutoStartCase{"Hidden", true, false, false, true, true},
                      AutoStartCase{"ProgramMoved", true, true, false, false, true},
                      AutoStartCase{"Disabled", true, false, true, false, false},
                      AutoStartCase{"DisabledWithoutEntry", std::nullopt, false, true, false,
                                    false},
                      AutoStartCase{"NeverEnabled", std::nullopt, false, false, false, false}),
    [](const ::testing::TestParamInfo<AutoStartCase>& info) { return info.param.name; });

TEST_F(DesktopIntegrationTest, HiddenAutoStartEntryQuotesTheProgramPath) {
  auto integration = integrationFor(program);
  ASSERT_TRUE(run(integration->enableAutoStart(true)));
  // The line breaks on both sides make this match the whole Exec line, so nothing may stand before
  // the key or after the flag.
  EXPECT_THAT(readText(home.path() / ".config/autostart/zentrove.desktop"),
              HasSubstr("\nExec=\"" + program.string() + "\" --hidden\n"));
}

TEST_F(DesktopIntegrationTest, AutoStartSwitchFailuresAnswerFalseAndWarn) {
  // A plain file with the folder's name makes both writing and removing an entry inside it fail.
  writeText(home.path() / ".config" / "autostart", "a file where the folder belongs");
  auto integration = integrationFor(program);
  EXPECT_FALSE(run(integration->enableAutoStart(false)));
  EXPECT_FALSE(run(integration->disableAutoStart()));
  EXPECT_TRUE(log.contains("[WARNING] [Zentrove.AutoStart] Could enable auto start"));
  EXPECT_TRUE(log.contains("[WARNING] [Zentrove.AutoStart] Could disable auto start"));
}

TEST_F(DesktopIntegrationTest, AutoStartTestsPassAnUnreadableEntryOn) {
  auto integration = integrationFor(program);
  // A folder at the entry's own path exists but cannot be read as a file. Both questions must let
  // that error through and not answer false.
  fs::create_directories(integration->autostartEntry());
  EXPECT_THROW(run(integration->isAutoStartEnabled()), fs::filesystem_error);
  EXPECT_THROW(run(integration->isAutoStartHidden()), fs::filesystem_error);
}

TEST_F(DesktopIntegrationTest, SendToEntryStartsTheProgramWithTheChosenFiles) {
  auto integration = integrationFor(program);
  EXPECT_FALSE(run(integration->isContextMenuEnabled()));
  EXPECT_TRUE(integration->enableContextMenuBlocking());
  EXPECT_TRUE(run(integration->isContextMenuEnabled()));

  // Reads the entry the way a launcher would: the Exec line is split with two chosen files filled
  // in, and "/srv/a b.txt" has to remain a single argument.
  const auto keys = platform::os::parseDesktopEntry(readText(integration->sendToEntry()));
  EXPECT_EQ(keys.at("Name"), "Zentrove");
  EXPECT_THAT(platform::os::splitExecCommandLine(keys.at("Exec"), {"/srv/a b.txt", "/srv/c"}),
              ElementsAre(program.string(), "/srv/a b.txt", "/srv/c"));

  EXPECT_TRUE(run(integration->disableContextMenu()));
  EXPECT_FALSE(run(integration->isContextMenuEnabled()));
  EXPECT_TRUE(run(integration->disableContextMenu())) << "nothing left to delete";
  // The entry can be written again after it was deleted.
  EXPECT_TRUE(run(integration->enableContextMenu()));
}

TEST_F(DesktopIntegrationTest, SendToSwitchFailures) {
  writeText(home.path() / ".local" / "share" / "applications", "a file where the folder belongs");
  auto integration = integrationFor(program);
  EXPECT_FALSE(run(integration->enableContextMenu()));
  EXPECT_FALSE(run(integration->disableContextMenu()));
  const auto lines = log.all();
  ASSERT_EQ(lines.size(), 1u) << "one severe line for enabling, none for disabling";
  EXPECT_THAT(lines[0],
              HasSubstr("[SEVERE] [Zentrove.ContextMenu] Failed to enable context menu: "));
}

struct OpenFileCase {
  const char* name;
  int openerExitCode;
  bool mounted;
  bool dialogShown;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const OpenFileCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenFileTest : public DesktopIntegrationTest,
                     public ::testing::WithParamInterface<OpenFileCase> {};

TEST_P(OpenFileTest, ShowsTheCannotOpenDialogOnlyForAFailureOnAShownScreen) {
  // Has to come before integrationFor(), which writes the code into the script.
  openExitCode = GetParam().openerExitCode;
  auto integration = integrationFor(program);
  auto screen = std::make_shared<testing::FakeScreenContext>();
  screen->isMounted = GetParam().mounted;
  run(integration->openFile(screen, common::FileType::pdf, "/srv/a b/$x.pdf"));
  // The space and the dollar sign arrive untouched in one argument, so no shell may expand the
  // path on its way to the opener.
  EXPECT_EQ(argsOf("open"), "/srv/a b/$x.pdf\n");
  if (GetParam().dialogShown) {
    EXPECT_THAT(screen->shown(), ElementsAre("cannotOpenFile:/srv/a b/$x.pdf"));
  } else {
    EXPECT_THAT(screen->shown(), ::testing::IsEmpty());
  }
}

// The dialog needs both a failing exit code and a mounted screen. With code 4 and the screen gone,
// the failure stays silent.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OpenFileTest,
    ::testing::Values(OpenFileCase{"Opened", 0, true, false}, OpenFileCase{"Failed", 4, true, true},
                      OpenFileCase{"FailedAfterScreenClosed", 4, false, false}),
    [](const ::testing::TestParamInfo<OpenFileCase>& info) { return info.param.name; });

// An empty busArg or opened means that the program in question must not be started at all.
struct OpenFolderCase {
  const char* name;
  std::string path;
  std::optional<std::string> fileName;
  int busExitCode;
  int openExitCode;
  std::optional<std::string> busArg;  // the item asked for
  std::optional<std::string> opened;  // what the opener got
  std::string logLine;
  bool shown;  // what openFolder reports
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const OpenFolderCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenFolderTest : public DesktopIntegrationTest,
                       public ::testing::WithParamInterface<OpenFolderCase> {};

TEST_P(OpenFolderTest, OpensOrSelectsAndLogsTheOutcome) {
  const OpenFolderCase& c = GetParam();
  busExitCode = c.busExitCode;
  openExitCode = c.openExitCode;
  auto integration = integrationFor(program);
  EXPECT_EQ(run(integration->openFolder(c.path, c.fileName)), c.shown);
  const std::optional<std::string> bus = argsOf("bus");
  EXPECT_EQ(bus.has_value(), c.busArg.has_value());
  // A mismatch has already been reported by the check above; this condition only keeps an empty
  // optional from being read.
  if (bus && c.busArg) {
    EXPECT_THAT(*bus, HasSubstr("\n" + *c.busArg + "\n"));
  }
  EXPECT_EQ(argsOf("open"), c.opened);
  EXPECT_TRUE(log.contains("[INFO] [Zentrove.OpenFolder] " + c.logLine)) << c.logLine;
}

// With a file name the bus program is asked first, using a percent-encoded URI, so "a b.txt"
// becomes "a%20b.txt". If it exits with 1, the opener gets the plain folder. The log line keeps
// the result of the bus request, so it can say false while openFolder() returns true. Without a
// file name the bus is skipped and the folder gets a trailing slash if it lacks one.
INSTANTIATE_TEST_SUITE_P(
    Requests, OpenFolderTest,
    ::testing::Values(
        OpenFolderCase{"FileSelected", "/srv/my files", "a b.txt", 0, 0,
                       "['file:///srv/my%20files/a%20b.txt']", std::nullopt,
                       "Open folder result: true, path: /srv/my files, file: a b.txt", true},
        OpenFolderCase{"NoFileManagerOpensTheFolder", "/srv/d", "x.txt", 1, 0,
                       "['file:///srv/d/x.txt']", "/srv/d\n",
                       "Open folder result: false, path: /srv/d, file: x.txt", true},
        OpenFolderCase{"NothingAnswersAndTheFailureIsReported", "/srv/d", "x.txt", 1, 1,
                       "['file:///srv/d/x.txt']", "/srv/d\n",
                       "Open folder result: false, path: /srv/d, file: x.txt", false},
        OpenFolderCase{"FolderGetsATrailingSlash", "/srv/d", std::nullopt, 0, 0, std::nullopt,
                       "/srv/d/\n", "Open folder result: done, path: /srv/d/", true},
        OpenFolderCase{"FolderThatCannotOpenIsReported", "/srv/d", std::nullopt, 0, 1, std::nullopt,
                       "/srv/d/\n", "Open folder result: ", false},
        OpenFolderCase{"TrailingSlashKept", "/srv/d/", std::nullopt, 0, 0, std::nullopt,
                       "/srv/d/\n", "Open folder result: done, path: /srv/d/", true}),
    [](const ::testing::TestParamInfo<OpenFolderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zt::app
