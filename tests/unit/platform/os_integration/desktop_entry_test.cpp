/*
 * Tests both directions of the desktop entry format: building an Exec line from a program path,
 * and reading an entry back into an argument list as a launcher would. Two layers of escaping are
 * involved, quoting for the command line and then string escaping for the file, and the reader
 * undoes them in reverse: parseDesktopEntry the outer one, splitExecCommandLine the inner one. The
 * install path test sends hostile folder names through the whole round trip and runs the result.
 */
#include "platform/os/desktop_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/autostart.h"
#include "platform/os/child_process.h"
#include "tests/unit/platform/os_integration/temp_home.h"

namespace zt::platform::os {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempHome;
using testing::writeArgumentPrinter;

struct InstallPathCase {
  const char* name;
  std::string folder;  // where the program is installed, below a temporary folder
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const InstallPathCase& c, std::ostream* os) {
  *os << c.name;
}

class NastyInstallPathTest : public ::testing::TestWithParam<InstallPathCase> {};

// The entry is written for a program in a hostile folder, read back as a launcher reads it and
// run with two files: the program gets exactly those files, and nothing else runs.
TEST_P(NastyInstallPathTest, SendToEntryRunsTheProgramWithExactlyTheChosenFiles) {
  TempHome home;
  const fs::path program = home.path() / GetParam().folder / "zentrove_app";
  // Puts a program at the hostile path that prints its arguments one per line, which is how the
  // test sees what it was given.
  writeArgumentPrinter(program);
  const fs::path entry = sendToEntryPath(home.env());
  writeSendToEntry(entry, program);

  const std::string text = readText(entry);
  // A newline in the folder name that reached the file unescaped would make this 6 and could start
  // a key of its own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << "every key on a line of its own";

  const std::map<std::string, std::string> keys = parseDesktopEntry(text);
  ASSERT_TRUE(keys.contains("Exec"));
  // A space and a command substitution: if a shell ever saw these names, the first would be split
  // and the second would create a file called pwned.
  const std::vector<std::string> files = {"/tmp/a b.txt", "/tmp/$(touch pwned)"};
  const std::vector<std::string> argv = splitExecCommandLine(keys.at("Exec"), files);
  // An assertion rather than an expectation, so that a wrongly split command line is never run.
  ASSERT_EQ(argv, (std::vector<std::string>{program.string(), files[0], files[1]}));

  ProcessResult ran = runProcess(argv, std::chrono::seconds(10));
  EXPECT_EQ(ran.exitCode, 0) << ran.errorOutput;
  EXPECT_EQ(ran.output, "/tmp/a b.txt\n/tmp/$(touch pwned)\n");
  // The relative name looks in the test's own working directory, the next line in the temporary
  // home.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(home.path() / "pwned"));
}

// Each folder aims at one layer: quotes, dollars, backticks and backslashes at the quoting, "%F"
// at the field codes, the newline at the string escaping. The shell operators and the glob would
// matter only if a shell were involved.
INSTANTIATE_TEST_SUITE_P(
    Folders, NastyInstallPathTest,
    ::testing::Values(
        InstallPathCase{"Spaces", "Program Files/Zentrove App"},
        InstallPathCase{"DoubleQuotes", "say \"hi\""}, InstallPathCase{"SingleQuote", "it's mine"},
        InstallPathCase{"Dollar", "$HOME/${USER}"},
        InstallPathCase{"CommandSubstitution", "$(touch pwned)"},
        InstallPathCase{"Backticks", "`touch pwned`"}, InstallPathCase{"Percent", "100%/%F %f %%"},
        InstallPathCase{"Backslashes", "back\\slash\\\\twice\\"},
        InstallPathCase{"ShellOperators", "a;touch pwned|b&&c>d<e"},
        InstallPathCase{"TabAndNewline", "tab\there/new\nline"}, InstallPathCase{"Glob", "*?[a]~#"},
        InstallPathCase{"NonAscii", "Zentrôve 电脑"}),
    [](const ::testing::TestParamInfo<InstallPathCase>& info) { return info.param.name; });

// A program path and the exact text expected for it in the file, with both layers of escaping
// applied.
struct EscapeCase {
  const char* name;
  std::string program;
  std::string written;  // the Exec line as it stands in the file
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class ExecEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// Quoting comes first and puts a backslash before a double quote, dollar, backtick or backslash;
// string escaping then doubles each backslash. So a"b becomes a\"b and then a\\"b, and the one
// backslash in a\b ends up as four.
TEST_P(ExecEscapeTest, WritesQuotedThenStringEscapedProgram) {
  const std::string text =
      formatDesktopEntry({{"Exec", execCommandLine(GetParam().program, {"%F"})}});
  EXPECT_EQ(text, "[Desktop Entry]\nExec=" + GetParam().written + " %F\n");
}

// A percent sign is doubled rather than given a backslash, since a single one would start a field
// code. The newline is left to string escaping, so it has just one backslash.
INSTANTIATE_TEST_SUITE_P(Characters, ExecEscapeTest,
                         ::testing::Values(EscapeCase{"Plain", "/opt/z/app", R"("/opt/z/app")"},
                                           EscapeCase{"Space", "/opt/a b", R"("/opt/a b")"},
                                           EscapeCase{"Quote", "/opt/a\"b", R"("/opt/a\\"b")"},
                                           EscapeCase{"Dollar", "/opt/a$b", R"("/opt/a\\$b")"},
                                           EscapeCase{"Backtick", "/opt/a`b", R"("/opt/a\\`b")"},
                                           EscapeCase{"Backslash", "/opt/a\\b", R"("/opt/a\\\\b")"},
                                           EscapeCase{"Percent", "/opt/a%b", R"("/opt/a%%b")"},
                                           EscapeCase{"Newline", "/opt/a\nb", R"("/opt/a\nb")"}),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) {
                           return info.param.name;
                         });

TEST(DesktopEntryTest, RefusesAPathThatIsNotUtf8) {
  // The bytes ff and fe cannot occur in UTF-8. c3 announces a second byte, so it is refused alone
  // and accepted when a9 follows.
  EXPECT_THROW(quoteExecArgument("/opt/\xff\xfe/app"), std::invalid_argument);
  EXPECT_THROW(quoteExecArgument("/opt/\xc3"), std::invalid_argument);  // cut-off sequence
  EXPECT_NO_THROW(quoteExecArgument("/opt/\xc3\xa9"));
}

TEST(DesktopEntryTest, ReadsOnlyTheDesktopEntryGroup) {
  // Covers CRLF line ends, a comment, spaces around the equals sign, a translated Name that must
  // not replace the plain one, and an Exec in a later group that must not win. The four
  // backslashes in the text come back as two: only string escaping is undone here, and the quoting
  // is left for splitExecCommandLine.
  const auto keys = parseDesktopEntry(
      "# comment\r\n[Desktop Entry]\r\nName=Zentrove\r\nName[de]=Anders\r\nExec = \"/a\\\\\\\\b\" "
      "%F\r\n\r\n[Desktop Action New]\r\nExec=/bin/false\r\n");
  EXPECT_EQ(keys,
            (std::map<std::string, std::string>{{"Name", "Zentrove"}, {"Exec", "\"/a\\\\b\" %F"}}));
}

struct SplitCase {
  const char* name;
  std::string commandLine;  // unescaped Exec value
  std::vector<std::string> argv;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

class ExecSplitTest : public ::testing::TestWithParam<SplitCase> {};

// Every case gets the same two files, the second with a space, which shows that a file stays one
// argument however it is named.
TEST_P(ExecSplitTest, ExpandsFieldCodesLikeALauncher) {
  EXPECT_EQ(splitExecCommandLine(GetParam().commandLine, {"/f1", "/f 2"}), GetParam().argv);
}

// %F and %U expand to one argument per file, %f takes only the first, and codes such as %i vanish
// without leaving an empty argument. Inside quotes %F stays text. A backslash there is removed
// before a double quote, dollar, backtick or backslash but kept before another character, so \q
// stays \q.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ExecSplitTest,
    ::testing::Values(SplitCase{"FileList", "app %F --x", {"app", "/f1", "/f 2", "--x"}},
                      SplitCase{"SingleFile", "app %f", {"app", "/f1"}},
                      SplitCase{"UrlList", "app %U", {"app", "/f1", "/f 2"}},
                      SplitCase{"LiteralPercent", "app 50%% \"a%%b\"", {"app", "50%", "a%b"}},
                      SplitCase{"OtherCodesDropped", "app %i %c x", {"app", "x"}},
                      SplitCase{"QuotedCodeStaysText", "app \"%F\"", {"app", "%F"}},
                      SplitCase{"EmptyQuotedArgument", "app \"\" x", {"app", "", "x"}},
                      SplitCase{"EscapesInQuotes", R"("a\"b\$c\`d\\e\q")", {R"(a"b$c`d\e\q)"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// The quote never closes, so there is no telling where the program's path ends; this throws
// instead of guessing.
TEST(DesktopEntryTest, UnterminatedQuoteIsAnError) {
  EXPECT_THROW(splitExecCommandLine("\"/opt/app %F"), std::invalid_argument);
}

}  // namespace
}  // namespace zt::platform::os
