// Subnet and favourite scans against listeners on 127.0.0.x: the /24 of a local address is
// probed except that address, never with more than 50 probes at once, and only answers that
// make a Device count.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "common/src/isolate/http_wrapper.h"
#include "common/src/task/discovery/http_scan_discovery_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/security_context.h"
#include "platform/http/http_server.h"
#include "tests/unit/common/discovery/fake_peers.h"

namespace zt::common::discovery {
namespace {

using ::testing::ElementsAre;
using testing::FakePeers;

// SetUp() stores this as the certificate hash of the settings, and the subnet test expects the
// same text as the fingerprint in the query of the probe.
constexpr const char* kOwnFingerprint = "OWNFINGERPRINT";

// Joins the arguments into the JSON without escaping them, so an alias or fingerprint holding a
// quote or backslash would break the body. The avatar hash is fixed at "abc", which the subnet
// test checks on the found device.
std::string infoJson(const std::string& alias, const std::string& fingerprint) {
  return R"({"alias":")" + alias +
         R"(","version":"2.1","deviceModel":"Linux","deviceType":"desktop","fingerprint":")" +
         fingerprint + R"(","download":false,"avatarHash":"abc"})";
}

class HttpScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.securityContext.certificateHash = kOwnFingerprint;
    settings.discoveryTimeout = 1000;
  }

  // The client takes its timeout and security context here, once, while the source lambda copies
  // the settings whenever it is called. A change to settings after this call therefore reaches the
  // service but not the client.
  std::shared_ptr<HttpScanDiscoveryService> makeService() {
    auto source = [this] { return settings; };
    auto client =
        HttpWrapper::create(loop.executor(), std::chrono::milliseconds(settings.discoveryTimeout),
                            settings.securityContext);
    auto target = std::make_shared<HttpTargetDiscoveryService>(source, [client] { return client; });
    return std::make_shared<HttpScanDiscoveryService>(loop.executor(), target);
  }

  // Blocks until the stream closes, so it also checks that a scan ends: a stream left open would
  // hang the test instead of failing an expectation.
  std::vector<Device> drain(platform::AsyncStream<Device> stream) {
    return loop.runUntilComplete(collect(std::move(stream)));
  }
  // Takes the stream by value so that the coroutine frame owns it; a reference could dangle once
  // the caller's argument is gone.
  static asio::awaitable<std::vector<Device>> collect(platform::AsyncStream<Device> stream) {
    std::vector<Device> out;
    while (auto device = co_await stream.next()) out.push_back(*device);
    co_return out;
  }

  // Declared before the loop and therefore destroyed after it, because the source lambda reads the
  // settings through the fixture pointer.
  SyncState settings;
  platform::EventLoop loop{"zt-scan-test"};
};

TEST_F(HttpScanTest, SubnetScanFindsPeerSkipsOwnAddressAndKeepsFiftyInFlight) {
  const std::uint16_t port = testing::freePort();
  // Every silent address holds its connection a while, so that probes pile up.
  FakePeers peers(port, std::chrono::milliseconds(150));
  peers.answer("127.0.0.7", infoJson("Peer", "PEERFP"));
  auto service = makeService();

  const std::vector<Device> found = drain(service->getStream(false, "127.0.0.1", {port}));

  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].alias, "Peer");
  EXPECT_EQ(found[0].ip, "127.0.0.7");
  EXPECT_EQ(found[0].port, port);
  EXPECT_EQ(found[0].avatarHash, "abc");
  EXPECT_EQ(found[0].discoveryMethods, (std::set<DiscoveryMethod>{HttpDiscovery{"127.0.0.7"}}));
  // Counts connections rather than requests, so even a probe that connects and sends nothing would
  // show up here.
  EXPECT_EQ(peers.stats("127.0.0.1").connections, 0) << "probed its own address";
  EXPECT_EQ(peers.stats("127.0.0.255").connections, 1) << "the broadcast address is probed too";
  // The two bounds belong together: more than 50 breaks the limit, while fewer than 40 would mean
  // the probes wait for one another. The 150 ms hold on silent addresses is what makes the peak
  // visible.
  EXPECT_LE(peers.maxInFlight(), 50);
  EXPECT_GE(peers.maxInFlight(), 40) << "probes should run side by side";
  // The list has one element, so this also checks that the peer was asked once. The query carries
  // the fingerprint from the settings.
  EXPECT_THAT(peers.stats("127.0.0.7").requests,
              ElementsAre("GET /api/zentrove/v2/info?fingerprint=OWNFINGERPRINT HTTP/1.1"));
}

TEST_F(HttpScanTest, PeerAnsweringOnSecondPortIsFoundThere) {
  const std::uint16_t silent = testing::freePort();
  const std::uint16_t second = testing::freePort();
  FakePeers peers(second);
  peers.answer("127.0.0.9", infoJson("Second", "FP2"));
  auto service = makeService();

  // The port without a listener comes first in the list, so the device has to be found although
  // one of its ports yields nothing.
  std::vector<HttpFavoriteTarget> targets{{"127.0.0.9", {silent, second}}};
  const std::vector<Device> found = drain(service->getFavoriteStream(targets, false));

  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].port, second);
}

TEST_F(HttpScanTest, AnswersThatAreNoSelfDescriptionYieldNothing) {
  struct Case {
    const char* name;
    std::string body;
  };
  // The bodies fail at different stages: a JSON object that lacks the alias, valid JSON of the
  // wrong kind, and text that does not parse. All must end as an empty stream, not as an exception
  // out of drain().
  const std::vector<Case> cases = {
      {"no alias", R"({"fingerprint":"X"})"},
      {"not an object", R"([1,2])"},
      {"not json", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = testing::freePort();
    FakePeers peers(port);
    peers.answer("127.0.0.5", c.body);
    auto service = makeService();
    std::vector<HttpFavoriteTarget> targets{{"127.0.0.5", {port}}};
    EXPECT_TRUE(drain(service->getFavoriteStream(targets, false)).empty());
  }
}

TEST_F(HttpScanTest, HttpsPeerWhoseCertificateIsNotItsAdvertisedFingerprintIsIgnored) {
  // Static, so the key and certificate are generated once and shared by the three cases. The
  // certificate served stays the same, and what the peer advertises alone decides the outcome.
  static const auto identity = platform::crypto::generateSecurityContext();
  struct Case {
    const char* name;
    std::string advertised;
    bool found;
  };
  const std::vector<Case> cases = {
      {"matching", identity.certificateHash, true},
      {"another device's", "00" + identity.certificateHash.substr(2), false},
      {"none", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Port 0 lets the system pick a free port, which is read back through server.port() for the
    // probe.
    auto server = platform::http::HttpServer::bind(
        loop.executor(),
        {.port = 0, .tls = platform::http::TlsIdentity{identity.privateKey, identity.certificate}});
    const std::string body = infoJson("Tls", c.advertised);
    // The body is captured by copy, but the coroutine reads it through the lambda object and has
    // no copy in its own frame. That object has to live until the response is sent.
    server.start([body](platform::http::HttpRequest&,
                        platform::http::HttpResponse& response) -> asio::awaitable<void> {
      co_await response.send(200, "application/json", body);
    });
    auto source = [this] { return settings; };
    auto client = HttpWrapper::create(loop.executor(), std::chrono::milliseconds(2000),
                                      settings.securityContext);
    HttpTargetDiscoveryService target(source, [client] { return client; });
    const std::optional<Device> device =
        loop.runUntilComplete(target.discover(true, "127.0.0.1", server.port()));
    EXPECT_EQ(device.has_value(), c.found);
    // In the rejected cases there is no device to look at, so the scheme is checked just for the
    // matching one.
    if (device) {
      EXPECT_TRUE(device->https);
    }
  }
}

}  // namespace
}  // namespace zt::common::discovery
