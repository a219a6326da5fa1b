// The program's core with two configured signaling servers, in a network namespace with the
// loopback test servers and a peer driver on each: it joins both, lists each server's peer as
// found by that server, and a server's end takes its peer and its connection away.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/e2e/netns/netns_rig.h"
#include "tests/e2e/netns/server_in_netns.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"

namespace zt::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

Json nearbyOf(const std::filesystem::path& config) {
  std::ifstream file(config / "nearby.json");
  std::stringstream text;
  text << file.rdbuf();
  try {
    return Json::parse(text.str());
  } catch (...) {
    return Json::object();
  }
}

// "alias@server" of the signaling devices.
std::vector<std::string> signalingPeers(const Json& nearby) {
  std::vector<std::string> out;
  for (const Json& d : nearby.value("devices", Json::array())) {
    for (const Json& server : d.value("signalingServers", Json::array())) {
      out.push_back(d.value("alias", "") + "@" + server.get<std::string>());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class SignalingE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetnsRig::unavailable()) GTEST_SKIP() << *why;
    // "quit" to an instance that already ended must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
  }
  TempFolder config;
  TempFolder scripts;
};

TEST_F(SignalingE2eTest, ProgramJoinsTwoServersAndDropsTheDevicesOfOneThatEnds) {
  NetnsRig rig(1);
  auto first = serverIn(rig.ns(0));
  auto second = serverIn(rig.ns(0));
  std::vector<std::unique_ptr<Instance>> peers;
  for (const auto& [server, alias] :
       {std::pair{first.get(), "peer-one"}, std::pair{second.get(), "peer-two"}}) {
    const auto script = scripts / (std::string(alias) + ".txt");
    std::ofstream(script) << "connect " << server->url() << " " << alias << "\n";
    peers.push_back(rig.start(0, {ZT_CORE_DRIVER, ZT_CORE_LIBRARY_PATH, script.string()}));
    ASSERT_TRUE(peers.back()->waitFor("MESSAGE 0", 20s)) << peers.back()->output();
  }

  auto host = rig.start(
      0, {ZT_DISCOVERY_HOST, "--config", config.path().string(), "--alias", "Program", "--core",
          ZT_CORE_LIBRARY_PATH, "--signaling", first->url(), "--signaling", second->url()});
  ASSERT_TRUE(host->waitFor("READY", 20s)) << host->output();
  const std::vector<std::string> both = {"peer-one@" + first->url(), "peer-two@" + second->url()};
  ASSERT_TRUE(eventually([&] { return signalingPeers(nearbyOf(config.path())) == both; }, 10s))
      << nearbyOf(config.path()).dump();
  EXPECT_EQ(first->joinedClients().size(), 2u);
  EXPECT_EQ(second->joinedClients().size(), 2u);

  first->closeAll();
  const std::vector<std::string> rest = {"peer-two@" + second->url()};
  ASSERT_TRUE(eventually(
      [&] {
        host->send("write");
        const Json nearby = nearbyOf(config.path());
        return signalingPeers(nearby) == rest &&
               nearby["signalingConnections"] == Json::array({second->url()});
      },
      10s))
      << nearbyOf(config.path()).dump();
  host->stop();
}

}  // namespace
}  // namespace zt::testing
