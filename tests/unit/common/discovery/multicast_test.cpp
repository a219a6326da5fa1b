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

// Gives every peer a fixed interface list, so the tests don't depend on the network of the host,
// and shortens the pauses to milliseconds. Tests that need other interfaces start from this and
// replace single fields.
MulticastOptions loopbackOptions() {
  MulticastOptions options;
  options.interfaces = [] { return std::vector<NetworkInterface>{{"lo", {"127.0.0.1"}}}; };
  options.restartPause = std::chrono::milliseconds(50);
  // Three waits give three announcements per start. The expected 6 fallback answers of the
  // failed-register test rest on this length.
  options.announcementWaits = {std::chrono::milliseconds(20), std::chrono::milliseconds(40),
                               std::chrono::milliseconds(60)};
  return options;
}

// One device: its settings, its service and what it heard.
struct Peer {
  // The service gets a lambda that holds this pointer, so a Peer must stay at one address for its
  // whole life. The fixture therefore keeps peers behind unique_ptr.
  Peer(platform::EventLoop& loop, std::string fingerprint, std::string alias, int port,
       bool serverRunning = true, MulticastOptions options = loopbackOptions()) {
    settings.securityContext.certificateHash = std::move(fingerprint);
    settings.alias = std::move(alias);
    settings.port = port;
    settings.protocol = ProtocolType::http;
    settings.serverRunning = serverRunning;
    settings.discoveryTimeout = 300;
    auto client = HttpWrapper::create(loop.executor(), std::chrono::milliseconds(300),
                                      settings.securityContext);
    // The settings are copied on each call of the lambda, so a value changed later, such as the
    // port before a restart, is seen by the service. The client keeps the security context it was
    // built with.
    service = std::make_unique<MulticastService>(
        loop.executor(), [this] { return settings; }, [client] { return client; },
        std::move(options));
  }

  // Returns at once; the work is posted to the loop thread, where the service and the stream are
  // used. The peer has to exist until the loop has stopped, since both coroutines keep pointers
  // into it.
  void start(platform::EventLoop& loop) {
    loop.post([this, &loop] {
      auto sink = heard.sink();
      asio::co_spawn(loop.context(), service->startListener(sink), asio::detached);
      // Reads the other end of the stream that the listener fills through the sink. Nobody waits
      // for either coroutine; tests see progress through seen() and the log.
      asio::co_spawn(loop.context(), collect(this), asio::detached);
    });
  }
  // Runs on the loop thread. The lock is taken after the wait and released before the next one,
  // because a mutex held across co_await would block seen() for as long as no device arrives.
  static asio::awaitable<void> collect(Peer* self) {
    while (auto device = co_await self->heard.next()) {
      std::lock_guard lock(self->mutex);
      self->devices.push_back(*device);
    }
  }
  // Returns a copy made under the lock, so the test thread can walk the result while the loop
  // thread goes on adding devices. A device heard several times appears several times.
  std::vector<Device> seen() {
    std::lock_guard lock(mutex);
    return devices;
  }

  // Not guarded by the mutex, so a test may change it before start() or from a function posted to
  // the loop, but not from its own thread while the service runs.
  SyncState settings;
  std::unique_ptr<MulticastService> service;
  platform::AsyncStream<Device> heard;
  std::mutex mutex;
  std::vector<Device> devices;
};

class MulticastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Capturing begins before the loop starts, so that no early line is missed by the counts.
    log.emplace(LogLevel::info);
    port = testing::freePort();
    loop.start();
  }
  // The services must outlive the loop that runs them, so the fixture owns the peers.
  void TearDown() override {
    // The loop stops first so that no coroutine can touch a peer being destroyed. The log goes
    // last, because lines may still be written while services are torn down.
    loop.shutdown();
    peers.clear();
    log.reset();
  }
  // One capture serves all peers of a test, so a count is the sum over them: two peers that each
  // log a line once give 2.
  int logCount(const std::string& part) const { return int(log->count(part)); }

  // The returned reference stays valid when more peers are added, because growing the vector moves
  // the pointers and not the peers. All peers get the same port, the one of the shared group.
  Peer& peer(std::string fingerprint, std::string alias, bool serverRunning = true,
             MulticastOptions options = loopbackOptions()) {
    peers.push_back(std::make_unique<Peer>(loop, std::move(fingerprint), std::move(alias), port,
                                           serverRunning, std::move(options)));
    return *peers.back();
  }

  // A register route on the shared port (both peers advertise it) recording the bodies.
  void serveRegister() {
    // The server is bound on the loop thread while the test thread waits, so the route exists
    // before a peer starts. That wait also keeps this local alive while the posted function holds
    // a reference to it.
    std::promise<void> ready;
    loop.post([this, &ready] {
      server.emplace(platform::http::HttpServer::bind(loop.executor(), {.port = port}));
      server->start([this](platform::http::HttpRequest& request,
                           platform::http::HttpResponse& response) -> asio::awaitable<void> {
        const std::string body = co_await request.readAsString();
        {
          // The inner block ends the lock before the response is awaited; the body is read before
          // it is taken for the same reason.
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
  // The peers share one group on one interface, so a device can receive its own datagrams as well.
  // A single entry with its own fingerprint would mean that it failed to filter them.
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
  // The route records a body before it sends the response, so a sender may log its success after
  // registered() already shows the entry. Hence another wait instead of a direct check.
  EXPECT_TRUE(waitFor([this] { return logCount("via TCP") >= 2; }));
  EXPECT_EQ(logCount("because TCP failed"), 0);
}

TEST_F(MulticastTest, FailedRegisterIsAnsweredByOneDatagramThatIsNotAnsweredAgain) {
  // No register route: the answers fall back to UDP.
  Peer& a = peer("FP-A", "Alice");
  Peer& b = peer("FP-B", "Bob");
  a.start(loop);
  b.start(loop);
  // Waits for the first answers only to know that both sides are up. The exact count is checked
  // after the pause, when late announcements and failing registers are through.
  ASSERT_TRUE(waitFor([&] { return logCount("with UDP because TCP failed") >= 2; }));
  // Each side announced three times and answered each of the other's three datagrams; the
  // answers (flags off) are reported but not answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // Two devices each answer the three announcements of the other, 2 * 3 = 6. If answers were
  // answered in turn, the count would go past 6.
  EXPECT_EQ(logCount("with UDP because TCP failed"), 6);
  // One device hears three announcements and three UDP answers from the other, 3 + 3 = 6.
  EXPECT_GE(a.seen().size(), 6u);
}

TEST_F(MulticastTest, DeviceWithStoppedServerReportsButAnswersNobody) {
  // The route is there so that an answer from the quiet device would be recorded and seen.
  serveRegister();
  Peer& quiet = peer("FP-Q", "Quiet", /*serverRunning=*/false);
  Peer& loud = peer("FP-L", "Loud");
  quiet.start(loop);
  loud.start(loop);
  ASSERT_TRUE(waitFor([&] { return !quiet.seen().empty(); }));
  // An answer that must not come cannot be waited for, so the test leaves half a second in which a
  // wrong one could arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const std::string& fingerprint : registered()) EXPECT_NE(fingerprint, "FP-Q");
}

TEST_F(MulticastTest, DatagramThatIsNoDescriptionIsDroppedWithWarning) {
  Peer& a = peer("FP-A", "Alice");
  a.start(loop);
  // A datagram sent before the socket has joined the group is lost, as UDP keeps nothing for later
  // receivers. The log line marks the moment from which sending makes sense.
  ASSERT_TRUE(waitFor([&] { return logCount("Bind UDP multicast port") >= 1; }));
  // This context is never run: the sender uses blocking calls alone.
  asio::io_context io;
  udp::socket sender(io, udp::v4());
  // Without this the routing table would choose the outgoing interface, and the datagram could
  // miss the loopback interface on which the peer listens.
  sender.set_option(
      asio::ip::multicast::outbound_interface(asio::ip::make_address_v4("127.0.0.1")));
  sender.set_option(asio::ip::multicast::hops(1));
  const udp::endpoint group(asio::ip::make_address(a.settings.multicastGroup), port);
  sender.send_to(asio::buffer(std::string(R"({"alias":"NoFingerprint"})")), group);
  sender.send_to(asio::buffer(std::string("\xff\xfe not json")), group);
  // Both datagrams must be counted as rejected before the device list is checked. An earlier look
  // could find it empty simply because nothing had been processed yet.
  ASSERT_TRUE(waitFor([&] { return logCount("Could not parse multicast message") >= 2; }));
  EXPECT_TRUE(a.seen().empty());
}

// Regex syntax in a pattern is plain text: it compiles and listening goes on.
TEST_F(MulticastTest, RegexSyntaxInInterfacePatternDoesNotStopListening) {
  Peer& a = peer("FP-A", "Alice");
  // The unclosed parenthesis would not compile as a regular expression if it were passed on as it
  // stands. It is set before start(), while no other thread reads the settings.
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
  // With 1025 characters the alias is over the cap. The whole datagram is dropped, not the alias
  // shortened, which is why one device is seen in the end.
  const std::string longAlias(1025, 'a');
  // The buffer points into a temporary string. That works because the temporary lives to the end
  // of the statement and send_to blocks until the datagram is handed over; an asynchronous send
  // would need a named string.
  sender.send_to(asio::buffer(R"({"alias":")" + longAlias + R"(","fingerprint":"FP-LONG"})"),
                 group);
  // Lower-case on purpose: 64 times 'c' must come back as 64 times 'C'.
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
  // The closing parenthesis belongs to the searched text, so that port 5000 would not be found in
  // a line about port 50001.
  ASSERT_TRUE(waitFor([&] { return logCount("port: " + std::to_string(port) + ")") >= 1; }));
  const std::uint16_t next = testing::freePort();
  std::promise<void> done;
  // Port and restart are handled in one function on the loop thread. The service cannot read the
  // settings halfway, and no new pass can begin between the two calls, so the second one is
  // certain to meet the gap.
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

// The interfaces a host reports, changed by the test while its service runs.
struct ChangingInterfaces {
  std::mutex mutex;
  std::vector<NetworkInterface> now;
};
// Shared ownership lets the list outlive the loop round of the test that created it: the peer's
// options hold it too, and peers run until TearDown(). No lock is needed yet, as nobody else knows
// the object.
std::shared_ptr<ChangingInterfaces> changing(std::vector<NetworkInterface> atStart) {
  auto interfaces = std::make_shared<ChangingInterfaces>();
  interfaces->now = std::move(atStart);
  return interfaces;
}
void set(ChangingInterfaces& interfaces, std::vector<NetworkInterface> now) {
  std::lock_guard lock(interfaces.mutex);
  interfaces.now = std::move(now);
}
MulticastOptions readingFrom(std::shared_ptr<ChangingInterfaces> interfaces) {
  MulticastOptions options = loopbackOptions();
  options.interfaces = [interfaces] {
    std::lock_guard lock(interfaces->mutex);
    return interfaces->now;
  };
  // Checks every 20 ms, so a change made by set() is noticed well within the time the tests wait.
  options.interfaceCheck = std::chrono::milliseconds(20);
  return options;
}

bool heardFrom(Peer& peer, const std::string& fingerprint) {
  for (const Device& d : peer.seen()) {
    if (d.fingerprint == fingerprint) return true;
  }
  return false;
}

// A device whose interface was not usable when it began listening binds and announces as
// soon as it is, without anyone asking for a restart; until then it sends nothing through it.
TEST_F(MulticastTest, InterfaceThatBecomesUsableLaterIsBoundAndAnnounced) {
  const NetworkInterface lo{"lo", {"127.0.0.1"}};
  struct Case {
    const char* name;
    std::vector<NetworkInterface> atStart;
  };
  // The last entry uses an address from a block reserved for documentation, so the interface is
  // listed as usable but binding to it fails. The other two give the service nothing to bind.
  const std::vector<Case> cases = {
      {"no interface yet", {}},
      {"up without a link", {NetworkInterface{"lo", {"127.0.0.1"}, false}}},
      {"an address this host does not hold yet", {NetworkInterface{"lo", {"192.0.2.1"}}}},
  };
  Peer& listener = peer("FP-LISTENER", "Listener");
  listener.start(loop);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round needs its own fingerprint: peers of earlier rounds keep running and the listener
    // keeps what it heard, so a reused one would make the check below fail at once.
    const std::string fingerprint = "FP-LATE-" + std::to_string(++n);
    const auto interfaces = changing(c.atStart);
    Peer& late = peer(fingerprint, "Late", true, readingFrom(interfaces));
    late.start(loop);
    // At one check per 20 ms this leaves room for about 15 checks, none of which may lead to an
    // announcement.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(heardFrom(listener, fingerprint));
    set(*interfaces, {lo});
    EXPECT_TRUE(waitFor([&] { return heardFrom(listener, fingerprint); }));
    // The listener announces when it starts, long before this peer is bound, so what arrives here
    // is its answer. There is no register route in this test, so the answer comes as a UDP
    // datagram.
    EXPECT_TRUE(waitFor([&] { return heardFrom(late, "FP-LISTENER"); }));
  }
  EXPECT_GE(logCount("Network interfaces changed, bind UDP multicast again"), 3);
}

// An interface that cannot be bound is tried again, at waits that double up to a limit.
TEST_F(MulticastTest, InterfaceThatCannotBeBoundIsTriedAgainAtGrowingWaits) {
  MulticastOptions options = loopbackOptions();
  // Not an address of this host: the group cannot be joined on it.
  options.interfaces = [] {
    return std::vector<NetworkInterface>{{"lo", {"127.0.0.1"}}, {"eth9", {"192.0.2.1"}}};
  };
  // The list is checked far more often than binding is retried. As it never changes, these checks
  // must not set the waits back to 10 ms, which the counts of exactly 1 below would reveal.
  options.interfaceCheck = std::chrono::milliseconds(5);
  options.firstRetry = std::chrono::milliseconds(10);
  options.lastRetry = std::chrono::milliseconds(40);
  Peer& a = peer("FP-A", "Alice", true, options);
  a.start(loop);
  // The waits run 10, 20, 40, 40: doubling stops at lastRetry. The second 40 shows that the limit
  // holds and that retrying goes on.
  ASSERT_TRUE(waitFor([&] { return logCount("Bind UDP multicast again after 40 ms") >= 2; }));
  EXPECT_EQ(logCount("Bind UDP multicast again after 10 ms"), 1);
  EXPECT_EQ(logCount("Bind UDP multicast again after 20 ms"), 1);
  EXPECT_EQ(logCount("Bind UDP multicast again after 80 ms"), 0);
  // Each wait follows a failed attempt, so the waits 10, 20, 40 and 40 stand for at least four
  // failures. The loopback interface in the same list can still be bound.
  EXPECT_GE(logCount("Could not bind UDP multicast port (ip: [192.0.2.1]"), 4);
}

}  // namespace
}  // namespace zt::common::discovery
