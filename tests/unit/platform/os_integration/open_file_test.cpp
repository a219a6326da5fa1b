/*
 * Checks how files are opened and shown in their folder, using small shell scripts in place of the
 * desktop's programs. The fixture writes the scripts into a temporary home and points the
 * SystemOpener at them; each call then leaves its arguments in a file that the test reads back.
 * Failures come back as an OpenResult and not as an exception. The URI encoding used for the file
 * manager call is tested on its own at the end.
 */
#include "platform/os/open_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/platform/os_integration/temp_home.h"

namespace zt::platform::os {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::readText;
using testing::TempHome;
using testing::writeText;

// Programs that stand in for xdg-open and gdbus: they write their arguments to a file and end
// with the given exit code.
class OpenerTest : public ::testing::Test {
 protected:
  // Both programs are replaced before each test, so nothing is opened on the machine that runs it.
  void SetUp() override {
    opener.openProgram = recorder("open", 0);
    opener.busProgram = recorder("bus", 0);
  }

  // Builds a script that writes one argument per line to "<name>.args", prints error to stderr and
  // exits with exitCode. The error text is used as a printf format inside single quotes, so it
  // must contain neither a quote nor a stray percent sign; a backslash and n in it become a
  // newline.
  std::string recorder(const std::string& name, int exitCode, const std::string& error = "") {
    const fs::path script = home.path() / ("fake-" + name);
    writeText(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                          (home.path() / (name + ".args")).string() + "'\nprintf '" + error +
                          "' >&2\nexit " + std::to_string(exitCode) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  std::string argsOf(const std::string& name) { return readText(home.path() / (name + ".args")); }

  TempHome home;
  SystemOpener opener;
};

TEST_F(OpenerTest, OpensTheGivenPathAsOneArgument) {
  OpenResult result = openWithDefaultApplication(opener, "/srv/a b/$(id)'s file.txt");
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "done");
  EXPECT_EQ(argsOf("open"), "/srv/a b/$(id)'s file.txt\n");
}

TEST_F(OpenerTest, ARelativePathNeverPassesAsAnOption) {
  // The path is made absolute first, so it begins with a slash and cannot be taken for the option
  // -x.
  openWithDefaultApplication(opener, "-x/file");
  EXPECT_EQ(argsOf("open"), (fs::current_path() / "-x/file").string() + "\n");
}

TEST_F(OpenerTest, AFailingOpenerReportsItsExitCodeAndError) {
  // Overwrites the script from SetUp, as the name and thus the path are the same.
  opener.openProgram = recorder("open", 4, "no application\\n");
  OpenResult result = openWithDefaultApplication(opener, "/srv/x.bin");
  EXPECT_FALSE(result.success);
  EXPECT_THAT(result.message, HasSubstr("exit code 4: no application"));
}

TEST_F(OpenerTest, AMissingOpenerIsAFailureNotAnError) {
  // A program that cannot be started makes runProcess throw; here it must come back as an
  // unsuccessful result.
  opener.openProgram = "zt-no-such-opener";
  EXPECT_FALSE(openWithDefaultApplication(opener, "/srv/x.bin").success);
}

TEST_F(OpenerTest, ShowsTheFileThroughTheFileManagerService) {
  OpenResult result = showItemInFolder(opener, "/srv/it's a \"b\"\\c/100%.txt");
  EXPECT_TRUE(result.success);
  // The URI list is a single argument in gdbus's text form, with single quotes around the string.
  // The quote in the file name is encoded as %27 and so cannot end that string early. The last
  // argument, the startup id, is empty, which accounts for the blank line at the end.
  EXPECT_EQ(argsOf("bus"),
            "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
            "/org/freedesktop/FileManager1\n--timeout\n5\n--method\n"
            "org.freedesktop.FileManager1.ShowItems\n"
            "['file:///srv/it%27s%20a%20%22b%22%5Cc/100%25.txt']\n\n");
}

// Encoding works on bytes, not characters: the one Chinese character is three bytes in UTF-8 and
// becomes %E7%94%B5. Slashes stay, so the path keeps its structure.
TEST(FileUriTest, EncodesEverythingButUnreservedCharactersAndSlashes) {
  EXPECT_EQ(fileUri("/a-b_c.d~e/F9"), "file:///a-b_c.d~e/F9");
  EXPECT_EQ(fileUri("/电"), "file:///%E7%94%B5");
  EXPECT_EQ(fileUri("/a\nb#?"), "file:///a%0Ab%23%3F");
}

}  // namespace
}  // namespace zt::platform::os
