// Multicast discovery between two services on the loopback interface: every socket sends
// out of 127.0.0.1 with a time-to-live of 1, so nothing leaves this machine.

#include <gtest/gtest.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/src/isolate/http_wrapper.h"
#include "common/src/task/discovery/multicast_service.h"
#include "common/util/logger.h"
#include "platform/async/event_loop.h"
#include "platform/http/http_server.h"
#include "platform/json/mapper.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/unit/common/discovery/fake_peers.h"

namespace zt::common::discovery {
namespace {

using asio::ip::udp;

MulticastOptions loopbackOptions() {
  MulticastOptions options;
  options.interfaces = [] { return std::vector<NetworkInterface>{{"lo", {"127.0.0.1"}}}; };
  options.restartPause = std::chrono::milliseconds(50);
  options.announcementWaits = {std::chrono::milliseconds(20), std::chrono::milliseconds(40),
                               std::chrono::milliseconds(60)};
  return options;
}

// One device: its settings, its service and what it heard.
struct Peer {
  Peer(platform::EventLoop& loop, std::string fingerprint, std::string alias, int port,
       bool serverRunning = true) {
    settings.securityContext.certificateHash = std::move(fingerprint);
    settings.alias = std::move(alias);
    settings.port = port;
    settings.protocol = ProtocolType::http;
    settings.serverRunning = serverRunning;
    settings.discoveryTimeout = 300;
    auto client = HttpWrapper::create(loop.executor(), std::chrono::milliseconds(300),
                                      settings.securityContext);
    service = std::make_unique<MulticastService>(
        loop.executor(), [this] { return settings; }, [client] { return client; },
        loopbackOptions());
  }

  void start(platform::EventLoop& loop) {
    loop.post([this, &loop] {
      auto sink = heard.sink();
      asio::co_spawn(loop.context(), service->startListener(sink), asio::detached);
      asio::co_spawn(loop.context(), collect(this), asio::detached);
    });
  }
  static asio::awaitable<void> collect(Peer* self) {
    while (auto device = co_await self->heard.next()) {
      std::lock_guard lock(self->mutex);
      self->devices.push_back(*device);
    }
  }
  std::vector<Device> seen() {
    std::lock_guard lock(mutex);
    return devices;
  }

  SyncState settings;
  std::unique_ptr<MulticastService> service;
  platform::AsyncStream<Device> heard;
  std::mutex mutex;
  std::vector<Device> devices;
};

class MulticastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.emplace(LogLevel::info);
    port = testing::freePort();
    loop.start();
  }
  // The services must outlive the loop that runs them, so the fixture owns the peers.
  void TearDown() override {
    loop.shutdown();
    peers.clear();
    log.reset();
  }
  int logCount(const std::string& part) const { return int(log->count(part)); }

  Peer& peer(std::string fingerprint, std::string alias, bool serverRunning = true) {
    peers.push_back(std::make_unique<Peer>(loop, std::move(fingerprint), std::move(alias), port,
                                           serverRunning));
    return *peers.back();
  }

  // A register route on the shared port (both peers advertise it) recording the bodies.
  void serveRegister() {
    std::promise<void> ready;
    loop.post([this, &ready] {
      server.emplace(platform::http::HttpServer::bind(loop.executor(), {.port = port}));
      server->start([this](platform::http::HttpRequest& request,
                           platform::http::HttpResponse& response) -> asio::awaitable<void> {
        const std::string body = co_await request.readAsString();
        {
          std::lock_guard lock(registerMutex);
          registers.push_back(platform::json::parseJson(body).value("fingerprint", ""));
        }
        co_await response.send(200, "application/json", "{}");
      });
      ready.set_value();
    });
    ready.get_future().get();
  }

  static bool waitFor(const std::function<bool()>& done) { return zt::testing::eventually(done); }
  std::vector<std::string> registered() {
    std::lock_guard lock(registerMutex);
    return registers;
  }

  std::uint16_t port = 0;
  platform::EventLoop loop{"zt-multicast-test"};
  std::optional<platform::http::HttpServer> server;
  std::mutex registerMutex;
  std::vector<std::string> registers;
  std::vector<std::unique_ptr<Peer>> peers;
  std::optional<zt::testing::LogCapture> log;
};

TEST_F(MulticastTest, PeersHearEachOtherAndAnswerByRegisterButNeverThemselves) {
  serveRegister();
  Peer& a = peer("FP-A", "Alice");
  Peer& b = peer("FP-B", "Bob");
  a.start(loop);
  b.start(loop);

  ASSERT_TRUE(waitFor([&] { return !a.seen().empty() && !b.seen().empty(); }));
  ASSERT_TRUE(waitFor([&] { return registered().size() >= 2; }));
  for (const Device& d : a.seen()) {
    EXPECT_EQ(d.fingerprint, "FP-B");
    EXPECT_EQ(d.ip, "127.0.0.1");
    EXPECT_EQ(d.port, port);
    EXPECT_EQ(d.discoveryMethods, (std::set<DiscoveryMethod>{MulticastDiscovery{}}));
  }
  for (const Device& d : b.seen()) EXPECT_EQ(d.fingerprint, "FP-A");
  const auto bodies = registered();
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), "FP-A"), bodies.end());
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), "FP-B"), bodies.end());
  EXPECT_TRUE(waitFor([this] { return logCount("via TCP") >= 2; }));
  EXPECT_EQ(logCount("because TCP failed"), 0);
}

TEST_F(MulticastTest, FailedRegisterIsAnsweredByOneDatagramThatIsNotAnsweredAgain) {
  // No register route: the answers fall back to UDP.
  Peer& a = peer("FP-A", "Alice");
  Peer& b = peer("FP-B", "Bob");
  a.start(loop);
  b.start(loop);
  ASSERT_TRUE(waitFor([&] { return logCount("with UDP because TCP failed") >= 2; }));
  // Each side announced three times and answered each of the other's three datagrams; the
  // answers (flags off) are reported but not answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(logCount("with UDP because TCP failed"), 6);
  EXPECT_GE(a.seen().size(), 6u);
}

TEST_F(MulticastTest, DeviceWithStoppedServerReportsButAnswersNobody) {
  serveRegister();
  Peer& quiet = peer("FP-Q", "Quiet", /*serverRunning=*/false);
  Peer& loud = peer("FP-L", "Loud");
  quiet.start(loop);
  loud.start(loop);
  ASSERT_TRUE(waitFor([&] { return !quiet.seen().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const std::string& fingerprint : registered()) EXPECT_NE(fingerprint, "FP-Q");
}

TEST_F(MulticastTest, DatagramThatIsNoDescriptionIsDroppedWithWarning) {
  Peer& a = peer("FP-A", "Alice");
  a.start(loop);
  ASSERT_TRUE(waitFor([&] { return logCount("Bind UDP multicast port") >= 1; }));
  asio::io_context io;
  udp::socket sender(io, udp::v4());
  sender.set_option(
      asio::ip::multicast::outbound_interface(asio::ip::make_address_v4("127.0.0.1")));
  sender.set_option(asio::ip::multicast::hops(1));
  const udp::endpoint group(asio::ip::make_address(a.settings.multicastGroup), port);
  sender.send_to(asio::buffer(std::string(R"({"alias":"NoFingerprint"})")), group);
  sender.send_to(asio::buffer(std::string("\xff\xfe not json")), group);
  ASSERT_TRUE(waitFor([&] { return logCount("Could not parse multicast message") >= 2; }));
  EXPECT_TRUE(a.seen().empty());
}

// Regex syntax in a pattern is plain text: it compiles and listening goes on.
TEST_F(MulticastTest, RegexSyntaxInInterfacePatternDoesNotStopListening) {
  Peer& a = peer("FP-A", "Alice");
  a.settings.networkBlacklist = std::vector<std::string>{"10.0.0.("};
  a.start(loop);
  ASSERT_TRUE(waitFor([&] { return logCount("Bind UDP multicast port") >= 1; }));
  EXPECT_EQ(logCount("Ignore invalid network pattern"), 0);
}

TEST_F(MulticastTest, DatagramOverACapIsDroppedAndFingerprintsAreNormalised) {
  Peer& a = peer("FP-A", "Alice");
  a.start(loop);
  ASSERT_TRUE(waitFor([&] { return logCount("Bind UDP multicast port") >= 1; }));
  asio::io_context io;
  udp::socket sender(io, udp::v4());
  sender.set_option(
      asio::ip::multicast::outbound_interface(asio::ip::make_address_v4("127.0.0.1")));
  sender.set_option(asio::ip::multicast::hops(1));
  const udp::endpoint group(asio::ip::make_address(a.settings.multicastGroup), port);
  const std::string longAlias(1025, 'a');
  sender.send_to(asio::buffer(R"({"alias":")" + longAlias + R"(","fingerprint":"FP-LONG"})"),
                 group);
  const std::string lower(64, 'c');
  sender.send_to(asio::buffer(R"({"alias":"Bob","fingerprint":")" + lower + R"("})"), group);
  ASSERT_TRUE(waitFor([&] { return !a.seen().empty(); }));
  ASSERT_TRUE(waitFor([&] { return logCount("Could not parse multicast message") >= 1; }));
  const std::vector<Device> seen = a.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].fingerprint, std::string(64, 'C'));
}

TEST_F(MulticastTest, RestartBindsAgainWithTheNewPort) {
  Peer& a = peer("FP-A", "Alice");
  a.start(loop);
  ASSERT_TRUE(waitFor([&] { return logCount("port: " + std::to_string(port) + ")") >= 1; }));
  const std::uint16_t next = testing::freePort();
  std::promise<void> done;
  loop.post([&] {
    a.settings.port = next;
    a.service->restartListener();
    // Between passes there is no pass to end.
    EXPECT_THROW(a.service->restartListener(), std::logic_error);
    done.set_value();
  });
  done.get_future().get();
  EXPECT_TRUE(waitFor([&] {
    return logCount("Bind UDP multicast port (ip: [127.0.0.1], group: 224.0.0.167, port: " +
                    std::to_string(next) + ")") == 1;
  }));
}

}  // namespace
}  // namespace zt::common::discovery
