// Real instances in network namespaces find each other: by multicast answered over HTTP, by
// multicast answered by UDP when TCP is refused, by the /24 scan when multicast is blocked;
// they drop a peer that went away, and a whitelist that excludes the LAN hears nothing.
// Nothing leaves the namespaces of the rig.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/e2e/netns/netns_rig.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"

namespace zt::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr int kScanPort = 50000;

// A missing file and text that does not parse, such as a half-written list, both give an empty
// object. Polling tests therefore just try again.
Json nearbyOf(const std::filesystem::path& config) {
  std::ifstream file(config / "nearby.json");
  if (!file) return Json::object();
  std::stringstream text;
  text << file.rdbuf();
  try {
    return Json::parse(text.str());
  } catch (...) {
    return Json::object();
  }
}

// The entry for ip in the list, or null.
Json listed(const std::filesystem::path& config, const std::string& ip) {
  const Json nearby = nearbyOf(config);
  for (const Json& d : nearby.value("devices", Json::array())) {
    if (d.value("ip", "") == ip) return d;
  }
  return nullptr;
}

bool hasMethod(const Json& device, const std::string& method) {
  // Accepts the null that listed returns for an unknown address, so the two can be nested without
  // a check.
  if (device.is_null()) return false;
  for (const Json& m : device["methods"]) {
    if (m == method) return true;
  }
  return false;
}

using zt::testing::eventually;

class DiscoveryE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetnsRig::unavailable()) GTEST_SKIP() << *why;
  }

  // Returns only after READY has appeared or 20 s have passed. The check is an EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<Instance> startHost(NetnsRig& rig, int host, const TempFolder& config,
                                      const std::string& alias,
                                      std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {ZT_DISCOVERY_HOST, "--config", config.path().string(),
                                     "--alias", alias};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto instance = rig.start(host, argv);
    EXPECT_TRUE(instance->waitFor("READY", 20s)) << instance->output();
    return instance;
  }

  // Held by the fixture, so the folders outlive the instances, which are locals of the test
  // bodies.
  TempFolder configA, configB;
};

// How fast is bench/discovery's to measure; here a loaded machine only has to get there.
TEST_F(DiscoveryE2eTest, TwoInstancesListEachOtherByMulticast) {
  NetnsRig rig(2);
  auto a = startHost(rig, 0, configA, "Alice");
  auto b = startHost(rig, 1, configB, "Bob");
  ASSERT_TRUE(eventually(
      [&] {
        return hasMethod(listed(configA.path(), rig.address(1)), "multicast") &&
               hasMethod(listed(configB.path(), rig.address(0)), "multicast");
      },
      5s))
      << a->output();
  EXPECT_TRUE(a->waitFor("[DISCOVER/UDP] Bob (" + rig.address(1), 2s));
  EXPECT_TRUE(b->waitFor("[DISCOVER/UDP] Alice (" + rig.address(0), 2s));
  // Which side answers the other's announcement depends on timing, so a line in either log is
  // enough. The next check makes sure that neither fell back to UDP.
  EXPECT_TRUE(a->waitFor("via TCP", 3s) || b->waitFor("via TCP", 3s));
  EXPECT_EQ(a->count("because TCP failed") + b->count("because TCP failed"), 0);
}

TEST_F(DiscoveryE2eTest, RefusedTcpMakesTheAnswerGoByUdpAndBothStillListEachOther) {
  NetnsRig rig(2);
  // Has to come before the instances start, or their first answers could still go through by TCP.
  rig.refuseTcp();
  auto a = startHost(rig, 0, configA, "Alice");
  auto b = startHost(rig, 1, configB, "Bob");
  ASSERT_TRUE(eventually(
      [&] {
        // Any method counts here, as the test is about being listed at all; the log lines below
        // show that UDP was the way.
        return !listed(configA.path(), rig.address(1)).is_null() &&
               !listed(configB.path(), rig.address(0)).is_null();
      },
      5s))
      << a->output();
  EXPECT_TRUE(a->waitFor("with UDP because TCP failed", 5s) ||
              b->waitFor("with UDP because TCP failed", 5s));
}

// Accepts on every address of one namespace, holds each connection a while and counts how
// many are open at once; its thread lives in that namespace.
class CountingListener {
 public:
  CountingListener(const std::string& ns, std::vector<std::string> addresses, int port) {
    std::promise<void> ready;
    // setns moves only the calling thread, so the namespace is entered inside the new thread, and
    // the sockets are opened there too. The test's own thread stays where it was.
    _thread = std::thread([&, addresses] {
      const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        ready.set_exception(std::make_exception_ptr(std::runtime_error("setns failed")));
        return;
      }
      ::close(fd);
      namespace asio = boost::asio;
      std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors;
      for (const auto& address : addresses) {
        acceptors.push_back(std::make_unique<asio::ip::tcp::acceptor>(
            _io, asio::ip::tcp::endpoint(asio::ip::make_address(address), port)));
        accept(*acceptors.back());
      }
      // The constructor blocks until this point, so no probe can come before the acceptors listen.
      ready.set_value();
      _io.run();
    });
    ready.get_future().get();
  }
  ~CountingListener() {
    // Stopping makes run return, which lets the thread end. The join must come before the members
    // are destroyed, because the acceptors in that thread use _io.
    _io.stop();
    _thread.join();
  }
  int most() const { return _most.load(); }
  int total() const { return _total.load(); }

 private:
  void accept(boost::asio::ip::tcp::acceptor& acceptor) {
    acceptor.async_accept(
        [this, &acceptor](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
          if (error) return;
          ++_total;
          const int now = ++_open;
          int seen = _most.load();
          // Raises the maximum without losing a higher one: with 3 stored and 5 open, 5 is
          // written. When the exchange fails, seen is reloaded, and the loop ends once it is no
          // longer below now.
          while (now > seen && !_most.compare_exchange_weak(seen, now)) {
          }
          auto held = std::make_shared<boost::asio::ip::tcp::socket>(std::move(socket));
          auto timer = std::make_shared<boost::asio::steady_timer>(_io, 300ms);
          // The captured pointers keep socket and timer alive until the wait is over. Holding each
          // connection for 300 ms makes parallel probes overlap, so that they can be counted.
          timer->async_wait([this, held, timer](boost::system::error_code) {
            held->close();
            --_open;
          });
          // Accepts again at once, not after the held connection closes; otherwise each address
          // would take one connection at a time.
          accept(acceptor);
        });
  }

  boost::asio::io_context _io;
  std::thread _thread;
  std::atomic<int> _open{0}, _most{0}, _total{0};
};

TEST_F(DiscoveryE2eTest, WithMulticastBlockedForcedRefreshFindsPeerBySubnetScan) {
  NetnsRig rig(3);
  rig.blockMulticast();
  rig.addAddresses(2, 10, 200);  // host 2 stands in for 191 silent peers
  std::vector<std::string> silent;
  silent.push_back(rig.address(2));
  // With host 2's own address this makes 192 entries: 1 plus the 191 from 10 to 200.
  for (int k = 10; k <= 200; ++k) silent.push_back(rig.addressOf(k));
  // A port outside the program's own range is probed alone: a silent address costs one
  // time-out instead of sixteen.
  CountingListener listener(rig.ns(2), silent, kScanPort);

  auto a = startHost(rig, 0, configA, "Alice", {"--port", std::to_string(kScanPort)});
  auto b = startHost(rig, 1, configB, "Bob", {"--port", std::to_string(kScanPort)});
  std::this_thread::sleep_for(1500ms);
  // Shows that the peer was unknown before the refresh, so finding it afterwards is the work of
  // the scan.
  ASSERT_TRUE(listed(configA.path(), rig.address(1)).is_null()) << "multicast was not blocked";

  a->send("refresh");
  ASSERT_TRUE(a->waitFor("REFRESHED", 30s)) << a->output();
  EXPECT_TRUE(hasMethod(listed(configA.path(), rig.address(1)), "http"));
  // Each silent address accounts for at least one connection, 192 in all. The two bounds below
  // hold the scan to between 30 and 50 connections open at once.
  EXPECT_GE(listener.total(), static_cast<int>(silent.size()));
  EXPECT_LE(listener.most(), 50);
  EXPECT_GE(listener.most(), 30) << "probes should run side by side";
}

TEST_F(DiscoveryE2eTest, StoppedPeerIsDroppedAfterItsMissedRefreshes) {
  NetnsRig rig(2);
  auto a = startHost(rig, 0, configA, "Alice", {"--port", std::to_string(kScanPort)});
  auto b = startHost(rig, 1, configB, "Bob", {"--port", std::to_string(kScanPort)});
  ASSERT_TRUE(eventually([&] { return !listed(configA.path(), rig.address(1)).is_null(); }, 5s));
  b->stop();
  // The test refresh allows two missed refreshes.
  a->send("refresh");
  ASSERT_TRUE(a->waitFor("REFRESHED", 30s, 1));
  EXPECT_FALSE(listed(configA.path(), rig.address(1)).is_null()) << "one miss is allowed";
  a->send("refresh");
  ASSERT_TRUE(a->waitFor("REFRESHED", 30s, 2));
  // The entry survives the first refresh without an answer and is gone after the second.
  EXPECT_TRUE(listed(configA.path(), rig.address(1)).is_null());
  EXPECT_TRUE(a->waitFor("prune-missing removed=1 ips=" + rig.address(1), 1s));
}

TEST_F(DiscoveryE2eTest, WhitelistExcludingTheLanBindsNoSocketAndHearsNothing) {
  NetnsRig rig(2);
  // Works only while the rig's addresses lie outside this pattern.
  auto a = startHost(rig, 0, configA, "Alice", {"--whitelist", "192.168.*.*"});
  auto b = startHost(rig, 1, configB, "Bob");
  // Absence cannot be polled for, so a fixed wait gives B's announcements time to arrive.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(a->count("Bind UDP multicast port"), 0);
  EXPECT_TRUE(a->waitFor("Ignore network interface eth0", 1s));
  // A list that was never written counts as empty too, since nearbyOf returns an empty object for
  // it.
  EXPECT_TRUE(nearbyOf(configA.path()).value("devices", Json::array()).empty());
}

}  // namespace
}  // namespace zt::testing
