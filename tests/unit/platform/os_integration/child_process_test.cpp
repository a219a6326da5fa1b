/*
 * Runs real system programs through runProcess and checks what comes back: exit code, the two
 * separate output streams, and whether the program finished within the limit. A program that
 * cannot be started is an exception, while one that fails or runs too long is an ordinary result.
 * The timing tests compare a steady clock with a bound well below the child's sleep.
 */
#include "platform/os/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace zt::platform::os {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcessTest, PassesArgumentsUninterpreted) {
  const std::vector<std::string> nasty = {"$(id)", "`id`", "a b", "*", "'", "\"", ";exit 3", ""};
  // printf repeats its format for each argument, so every one shows up in brackets, even the empty
  // one as []. The doubled backslash leaves the newline escape for printf itself to interpret.
  std::vector<std::string> argv = {"printf", "[%s]\\n"};
  argv.insert(argv.end(), nasty.begin(), nasty.end());
  ProcessResult result = runProcess(argv, 10s);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "[$(id)]\n[`id`]\n[a b]\n[*]\n[']\n[\"]\n[;exit 3]\n[]\n");
}

TEST(ChildProcessTest, ReportsExitCodeAndErrorOutput) {
  ProcessResult result = runProcess({"sh", "-c", "echo out; echo oops >&2; exit 3"}, 10s);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.output, "out\n");
  EXPECT_EQ(result.errorOutput, "oops\n");
}

TEST(ChildProcessTest, MissingProgramThrows) {
  EXPECT_THROW(runProcess({"zt-no-such-program-here"}, 1s), std::system_error);
}

TEST(ChildProcessTest, DoesNotWaitPastTheLimitForAProgramStillRunning) {
  const auto start = std::chrono::steady_clock::now();
  // The sleep lasts 5 seconds and the limit is 0.1, so the bound of 2 seconds below separates
  // giving up in time from waiting for the child.
  ProcessResult result = runProcess({"sleep", "5"}, 100ms);
  EXPECT_FALSE(result.finished);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(ChildProcessTest, AProgramItStartedDoesNotHoldTheAnswerBack) {
  // Like an opener that launches the application and exits: the application keeps the pipes.
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipes and keeps them open for 3 seconds. Reading
  // until the pipes close would take that long and miss the 2-second bound; the shell's own exit
  // has to be enough.
  ProcessResult result = runProcess({"sh", "-c", "sleep 3 & echo started"}, 10s);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace zt::platform::os
