// A receiving program killed with SIGKILL in the middle of a file: the receiver runs as a child
// process (this test binary again, running only the child test), the parent sends the file.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "server_fixture.h"

extern char** environ;

namespace zt::app::test {
namespace {

using namespace std::chrono_literals;
namespace tcp = boost::asio::ip;

constexpr const char* kDestEnv = "ZT_CRASH_TEST_DEST";
constexpr const char* kPortFdEnv = "ZT_CRASH_TEST_PORT_FD";

std::string api(std::string_view rest) {
  return "/api/zentrove/v2/" + std::string(rest);
}

// The child half: serves into the folder it is given until it is killed. Skipped unless spawned.
TEST_F(ServerFixture, CrashChildServesUntilKilled) {
  const char* folder = std::getenv(kDestEnv);
  const char* portFd = std::getenv(kPortFdEnv);
  if (!folder || !portFd) GTEST_SKIP() << "runs only as the child of ReceiveCrashTest";
  fs::remove_all(root);  // the fixture's own folder: never used, and never torn down
  settings.destination = folder;
  ASSERT_TRUE(start());
  const std::string text = std::to_string(port) + "\n";
  ASSERT_EQ(::write(std::atoi(portFd), text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  for (;;) ::pause();
}

class ReceiveCrashTest : public ServerFixture {
 protected:
  void TearDown() override {
    if (_child > 0) kill();
    ServerFixture::TearDown();
  }

  // Starts a receiving child on dest and points call() at it.
  void spawnReceiver() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=ServerFixture.CrashChildServesUntilKilled";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kDestEnv) + "=" + dest.string());
    env.push_back(std::string(kPortFdEnv) + "=" + std::to_string(fds[1]));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exeArg = exe;
    std::string filterArg = filter;
    char* argv[] = {exeArg.data(), filterArg.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&_child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    ::close(fds[1]);
    std::string text;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') text += c;
    ::close(fds[0]);
    ASSERT_FALSE(text.empty()) << "the child did not start its server";
    port = std::stoi(text);
  }

  void kill() {
    ::kill(_child, SIGKILL);
    ::waitpid(_child, nullptr, 0);
    _child = -1;
  }

  // Everything in dest, hidden files included, as names relative to it.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      names.push_back(fs::relative(e.path(), dest).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  int filesHolding(std::uintmax_t bytes) const {
    int count = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      std::error_code ec;
      if (e.is_regular_file(ec) && e.file_size(ec) >= bytes) ++count;
    }
    return count;
  }

  pid_t _child = -1;
};

TEST_F(ReceiveCrashTest, KillDuringAReceiveLeavesNoTruncatedFileAndTheNextCopyTakesTheName) {
  constexpr std::int64_t kOffered = 200'000'000;
  spawnReceiver();
  const json::Json prepared =
      callJson({.method = "POST",
                .path = api("prepare-upload"),
                .body = offerBody({{"a", "big.bin", kOffered}, {"b", "photos/c.bin", kOffered}})},
               200);
  {
    boost::asio::io_context io;
    std::vector<tcp::tcp::socket> sockets;
    for (const char* id : {"a", "b"}) {
      tcp::tcp::socket& socket = sockets.emplace_back(io);
      socket.connect({tcp::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)});
      socket.set_option(tcp::tcp::no_delay(true));
      const std::string head =
          "POST " + uploadPath(prepared["sessionId"], id, prepared["files"][id]) +
          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kOffered) +
          "\r\n\r\n";
      boost::asio::write(socket, boost::asio::buffer(head));
      boost::asio::write(socket, boost::asio::buffer(std::string(8'000'000, 'x')));
    }
    // Killed once part of both bodies is on disk.
    ASSERT_TRUE(eventually([&] { return filesHolding(2'000'000) >= 2; }));
    ASSERT_EQ(filesHolding(2'000'000), 2);
    kill();
  }
  for (const std::string& name : entries()) {
    EXPECT_TRUE(name.starts_with(".") || name == "photos") << name << " is under a real name";
  }

  // The next start removes what the crash left; the copy sent again gets its own name.
  spawnReceiver();
  EXPECT_EQ(entries(), std::vector<std::string>{"photos"});
  const json::Json again = callJson(
      {.method = "POST", .path = api("prepare-upload"), .body = offerBody({{"a", "big.bin", 3}})},
      200);
  const http::Response r = call({.method = "POST",
                                 .path = uploadPath(again["sessionId"], "a", again["files"]["a"]),
                                 .body = std::string("abc")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(entries(), (std::vector<std::string>{"big.bin", "photos"}));
}

}  // namespace
}  // namespace zt::app::test
