// Two driver processes, each loading the built library as the UI program does, meet on the
// loopback test server: the callback comes before any message, each sees the other arrive,
// and a driver that dies is reported as left.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/signaling/test_signaling_server.h"

extern char** environ;

namespace zt::core {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// One driver process playing `script`; its output lines are collected as they come.
class Driver {
 public:
  explicit Driver(const std::string& script) {
    _script = std::filesystem::temp_directory_path() /
              ("zt-driver-" + std::to_string(getpid()) + "-" + std::to_string(++counter()));
    std::ofstream(_script) << script;
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string driver = ZT_CORE_DRIVER;
    std::string library = ZT_CORE_LIBRARY_PATH;
    std::string scriptPath = _script.string();
    char* argv[] = {driver.data(), library.data(), scriptPath.data(), nullptr};
    if (posix_spawn(&_pid, driver.c_str(), &actions, nullptr, argv, environ) != 0) {
      throw std::runtime_error("could not start the driver");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    _reader = std::thread([this, fd = out[0]] {
      std::string pending;
      char buffer[256];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          std::lock_guard lock(_mutex);
          _lines.push_back(pending.substr(0, end));
          pending.erase(0, end + 1);
          _changed.notify_all();
        }
      }
      close(fd);
    });
  }
  ~Driver() {
    kill();
    _reader.join();
    std::filesystem::remove(_script);
  }

  void kill() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
    _pid = -1;
  }
  bool waitFor(const std::string& line) {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::find(_lines.begin(), _lines.end(), line) != _lines.end();
    });
  }
  // The lines after "LOAD ok".
  std::vector<std::string> lines() {
    std::lock_guard lock(_mutex);
    std::vector<std::string> out;
    bool loaded = false;
    for (const auto& line : _lines) {
      if (loaded) out.push_back(line);
      loaded = loaded || line == "LOAD ok";
    }
    return out;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path _script;
  pid_t _pid = -1;
  std::thread _reader;
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::string> _lines;
};

// "MESSAGE <index> <kind> <alias>": 0 HELLO (with the peers already there), 1 JOIN, 3 LEFT.
TEST(TwoDrivers, MeetOnTheTestServerAndSeeTheOtherLeave) {
  testing::TestSignalingServer server;
  Driver a("connect " + server.url() + " alice\n");
  ASSERT_TRUE(a.waitFor("MESSAGE 0 HELLO"));
  Driver b("connect " + server.url() + " bob\n");
  ASSERT_TRUE(b.waitFor("MESSAGE 0 HELLO alice"));
  ASSERT_TRUE(a.waitFor("MESSAGE 1 JOIN bob"));
  EXPECT_THAT(server.joinedClients().at(1), ::testing::HasSubstr(R"("alias":"bob")"));

  b.kill();
  ASSERT_TRUE(a.waitFor("MESSAGE 3 LEFT bob"));
  server.closeAll();
  ASSERT_TRUE(a.waitFor("DONE"));
  EXPECT_THAT(a.lines(),
              ElementsAre(StartsWith("CONNECTION "), "MESSAGE 0 HELLO", "MESSAGE 1 JOIN bob",
                          "MESSAGE 3 LEFT bob", "CONNECT ended", "DONE"));
  EXPECT_THAT(b.lines(), ElementsAre(StartsWith("CONNECTION "), "MESSAGE 0 HELLO alice"));
}

// A transfer between two drivers, then each ends the library as the program's exit does: no
// thread of the core is left, and a call after it is a fault.
TEST(TwoDrivers, AfterATransferTheShutdownLeavesNoCoreThreadAndRefusesLaterCalls) {
  setenv("ZENTROVE_WEBRTC_LOOPBACK_ICE", "1", 1);  // ICE stays on 127.0.0.1
  testing::TestSignalingServer server;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zt-drivers-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "in");
  const std::filesystem::path file = folder / "sent.bin";
  std::ofstream(file, std::ios::binary) << std::string(300'000, 'x');
  const std::string after = "shutdown\nkeypair\n";
  Driver receiver("connect " + server.url() + " alice\nreceive " + (folder / "in").string() +
                  " all\n" + after);
  ASSERT_TRUE(receiver.waitFor("MESSAGE 0 HELLO"));
  Driver sender("connect " + server.url() + " bob\nsend alice - 0 " + file.string() + "\n" + after);
  for (Driver* driver : {&sender, &receiver}) {
    ASSERT_TRUE(driver->waitFor("DONE")) << ::testing::PrintToString(driver->lines());
    const std::vector<std::string> lines = driver->lines();
    // The runtime's and the pool's threads are joined; only the main thread keeps the name.
    EXPECT_THAT(lines, Contains(StartsWith("SHUTDOWN threads=1 ")));
    EXPECT_THAT(lines, Contains(StartsWith("ERROR keypair: The native core has been shut down")));
  }
  EXPECT_THAT(sender.lines(), Contains("SEND status Finished"));
  EXPECT_THAT(receiver.lines(), Contains("RECEIVE file sent.bin complete 300000"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zt::core
