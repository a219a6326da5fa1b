// The program as a user starts it: the README's run command (told that the test command has
// installed and built everything, it runs the program the build made), offscreen, in a network
// namespace of its own with a fresh home. It serves GET info, takes the file of a second launch,
// which then ends with 0, and ends cleanly on SIGTERM. Nothing leaves the namespace.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/netns/netns_rig.h"
#include "tests/e2e/run_command.h"
#include "tests/support/temp_folder.h"

namespace zt::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kHandedOver = "Second launch handed over; send selection now holds 1 items";

class ProgramE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetnsRig::unavailable()) GTEST_SKIP() << *why;
  }

  // The run command with args, in the fresh home, without a display.
  std::vector<std::string> run(std::vector<std::string> args) const {
    const std::string home = this->home.path().string();
    return runCommand(
        {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
         "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache"},
        args);
  }

  // GET info on the namespace's own loopback, or null while nothing answers there.
  static Json info(const NetnsRig& rig, int port) {
    const std::string out =
        shellOutput("ip netns exec " + rig.ns(0) + " curl -sk --max-time 2 https://127.0.0.1:" +
                    std::to_string(port) + "/api/zentrove/v2/info");
    try {
      return Json::parse(out);
    } catch (...) {
      return nullptr;
    }
  }

  static Json waitForInfo(const NetnsRig& rig, int port, Instance& program) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Json answer = info(rig, port); answer.is_object()) return answer;
      if (program.waitExit(0ms)) break;
      std::this_thread::sleep_for(200ms);
    }
    return nullptr;
  }

  // A second launch with one file: it hands the file over and ends with 0, and the running
  // instance has it in its send selection.
  void handOverFile(NetnsRig& rig, Instance& running) {
    const std::filesystem::path file = home / "report.txt";
    writeText(file, "quarterly numbers");
    auto second = rig.start(0, run({file.string()}));
    EXPECT_EQ(second->waitExit(30s), 0) << second->output();
    EXPECT_TRUE(running.waitFor(kHandedOver, 10s)) << running.output();
  }

  void endsCleanlyOnSigterm(Instance& program) {
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(30s), 0) << program.output();
  }

  TempFolder home;
};

TEST_F(ProgramE2eTest, RunCommandStartsTheProgramThatServesTakesASecondLaunchAndEndsCleanly) {
  NetnsRig rig(1);
  auto program = rig.start(0, run({"-v"}));
  const Json answer = waitForInfo(rig, 51516, *program);
  ASSERT_TRUE(answer.is_object()) << program->output();
  EXPECT_TRUE(program->waitFor("Native core library loaded", 1s)) << program->output();
  EXPECT_FALSE(answer.value("alias", "").empty()) << answer.dump();
  EXPECT_EQ(answer.value("deviceModel", ""), "Linux") << answer.dump();
  EXPECT_FALSE(answer.value("fingerprint", "").empty()) << answer.dump();

  handOverFile(rig, *program);
  endsCleanlyOnSigterm(*program);
}

// With "minimize to tray" on, closing the window only hides it; SIGTERM still ends the program.
TEST_F(ProgramE2eTest, SigtermEndsTheProgramThatMinimizesToTheTray) {
  NetnsRig rig(1);
  std::filesystem::create_directories(home / ".config" / "Zentrove");
  writeText(home / ".config" / "Zentrove" / "settings.json",
            R"({"zentrovezt_minimize_to_tray": true})");
  auto program = rig.start(0, run({"-v"}));
  ASSERT_TRUE(waitForInfo(rig, 51516, *program).is_object()) << program->output();
  endsCleanlyOnSigterm(*program);
}

// Another program holds 51516 (and answers nothing): the instance serves on the next port of
// its range, and the second launch finds it there instead of waiting on 51516.
TEST_F(ProgramE2eTest, SecondLaunchReachesTheInstanceOnItsFallbackPort) {
  NetnsRig rig(1);
  auto squatter = rig.start(0, {"python3", "-c",
                                "import socket, time\n"
                                "s = socket.socket()\n"
                                "s.bind(('0.0.0.0', 51516))\n"
                                "s.listen(16)\n"
                                "print('BOUND', flush=True)\n"
                                "time.sleep(600)\n"});
  ASSERT_TRUE(squatter->waitFor("BOUND", 10s)) << squatter->output();

  auto program = rig.start(0, run({"-v"}));
  ASSERT_TRUE(waitForInfo(rig, 51517, *program).is_object()) << program->output();
  handOverFile(rig, *program);
  endsCleanlyOnSigterm(*program);
  squatter->signal(SIGKILL);
}

// The program beside a native core built from another interface: start-up stops with the error
// screen, which names both hashes, and serves nothing.
TEST_F(ProgramE2eTest, NativeCoreOfAnotherInterfaceShowsTheErrorScreenWithBothHashes) {
  namespace fs = std::filesystem;
  // The program's own layout, with the other library where the program looks for its core.
  const fs::path install = home / "install";
  fs::create_directories(install / "data");
  fs::copy_file(fs::path(ZT_BUILD_DIR) / "zentrove_app", install / "zentrove_app");
  fs::create_symlink(fs::path(ZT_BUILD_DIR) / "data" / "app.so", install / "data" / "app.so");
  fs::create_symlink(fs::path(ZT_BUILD_DIR) / "data" / "assets", install / "data" / "assets");
  fs::copy_file(ZT_WRONG_HASH_CORE_LIBRARY_PATH, install / "libzentrove_core.so");

  NetnsRig rig(1);
  std::vector<std::string> argv = run({});
  argv.back() = (install / "zentrove_app").string();  // in place of the run command
  argv.push_back("-v");
  auto program = rig.start(0, argv);
  ASSERT_TRUE(program->waitFor("Error during init", 60s)) << program->output();
  const std::string output = program->output();
  EXPECT_NE(output.find("out of sync"), std::string::npos) << output;
  EXPECT_NE(output.find("12345"), std::string::npos) << output;
  EXPECT_NE(output.find("1108156133"), std::string::npos) << output;
  EXPECT_TRUE(info(rig, 51516).is_null());
  program->signal(SIGTERM);
  program->waitExit(30s);
}

}  // namespace
}  // namespace zt::testing
