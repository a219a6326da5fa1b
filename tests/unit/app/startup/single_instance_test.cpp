// The hand-over of a second launch against the real show route and against foreign servers on
// the port. Loopback only.

#include "app/provider/startup/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/provider/network/server/server_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/security_context.h"
#include "platform/http/http_server.h"
#include "platform/json/mapper.h"
#include "tests/support/eventually.h"

namespace zt::app {
namespace {

namespace http = platform::http;
using platform::crypto::StoredSecurityContext;

const StoredSecurityContext& ownIdentity() {
  static const StoredSecurityContext identity = platform::crypto::generateSecurityContext();
  return identity;
}
const StoredSecurityContext& otherIdentity() {
  static const StoredSecurityContext identity = platform::crypto::generateSecurityContext();
  return identity;
}

constexpr const char* kToken = "7d7e3f1a-0000-4000-8000-000000000001";

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { loop.start(); }
  void TearDown() override {
    loop.spawn(stopAll()).get();
    loop.shutdown();
  }

  int startInstance(bool https, int port = 0) {
    return loop.spawn(startInstanceOnLoop(https, port)).get();
  }
  int startForeign(int status, std::string body, const StoredSecurityContext* tls = nullptr) {
    return loop.spawn(startForeignOnLoop(status, std::move(body), tls)).get();
  }
  bool handOver(int port, bool https, std::vector<std::string> args) {
    return loop.spawn(handOverOnLoop(port, https, std::move(args))).get();
  }

  // Coroutines run on the loop are members taking values: a coroutine lambda's captures die
  // with the closure, before the coroutine ends.
  asio::awaitable<void> stopAll() {
    if (service && service->state()) co_await service->stopServer();
    if (foreign) foreign->close();
  }

  // The running instance: the real server with the show route.
  asio::awaitable<int> startInstanceOnLoop(bool https, int port) {
    ServerSettings settings;
    settings.alias = "Running";
    settings.https = https;
    settings.port = port;
    settings.showToken = kToken;
    settings.securityContext = ownIdentity();
    service = std::make_unique<ServerService>(loop.executor(),
                                              std::make_shared<Running>(*this, settings));
    auto started = co_await service->startServerFromSettings();
    co_return started->port;
  }

  // Another program on the port, answering every request the same way.
  asio::awaitable<int> startForeignOnLoop(int status, std::string body,
                                          const StoredSecurityContext* tls) {
    http::BindOptions options;
    if (tls) options.tls = http::TlsIdentity{tls->privateKey, tls->certificate};
    foreign = std::make_unique<http::HttpServer>(http::HttpServer::bind(loop.executor(), options));
    foreign->start(
        [status, body](http::HttpRequest&, http::HttpResponse& response) -> asio::awaitable<void> {
          co_await response.send(status, "application/json", body);
        });
    co_return foreign->port();
  }

  asio::awaitable<bool> handOverOnLoop(int port, bool https, std::vector<std::string> args) {
    auto client = createHandshakeClient(loop.executor(), ownIdentity());
    HandshakeTarget target{port, https, kToken, ownIdentity()};
    co_return co_await handOverToRunningInstance(*client, std::move(target), std::move(args));
  }

  asio::awaitable<bool> handOverLockedOnLoop(std::vector<int> ports,
                                             std::chrono::milliseconds limit) {
    HandshakeTarget target;
    target.https = true;
    target.showToken = kToken;
    target.securityContext = ownIdentity();
    std::vector<std::string> args{"/tmp/late.txt"};
    co_return co_await handOverToLockingInstance(std::move(target), std::move(args),
                                                 std::move(ports), limit);
  }

  asio::awaitable<std::optional<std::vector<std::string>>> argsOnLoop() { co_return handedArgs; }
  // The arguments a hand-over brought, once they arrived; none within the time.
  std::optional<std::vector<std::string>> arrivedArgs() {
    std::optional<std::vector<std::string>> arrived;
    zt::testing::eventually([&] {
      arrived = loop.spawn(argsOnLoop()).get();
      return arrived.has_value();
    });
    return arrived;
  }
  asio::awaitable<void> stopInstance() { co_await service->stopServer(); }
  asio::awaitable<void> closeForeign() {
    foreign->close();
    co_return;
  }

  platform::EventLoop loop{"zt-handshake-test"};
  std::unique_ptr<ServerService> service;
  std::unique_ptr<http::HttpServer> foreign;
  // The running instance's settings; it counts the windows shown and keeps the handed arguments.
  class Running final : public NullServerDelegate {
   public:
    Running(SingleInstanceTest& test, ServerSettings settings)
        : _test(test), _settings(std::move(settings)) {}
    ServerSettings readSettings() override { return _settings; }
    void showFromTray() override { ++_test.shown; }
    asio::awaitable<bool> loadSelectionFromArgs(std::vector<std::string> args) override {
      _test.handedArgs = std::move(args);
      co_return false;
    }

   private:
    SingleInstanceTest& _test;
    ServerSettings _settings;
  };

  std::atomic<int> shown = 0;
  std::optional<std::vector<std::string>> handedArgs;
};

TEST_F(SingleInstanceTest, RunningInstanceTakesTheArgumentsOverHttpAndHttps) {
  for (const bool https : {false, true}) {
    SCOPED_TRACE(https ? "https" : "http");
    shown = 0;
    handedArgs.reset();
    const int port = startInstance(https);
    EXPECT_TRUE(handOver(port, https, {"/tmp/a file.txt", "--hidden"}));
    // The route answers before it reads on: wait for the arguments to arrive.
    const std::optional<std::vector<std::string>> arrived = arrivedArgs();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(arrived, (std::vector<std::string>{"/tmp/a file.txt", "--hidden"}));
    loop.spawn(stopInstance()).get();
  }
}

TEST_F(SingleInstanceTest, NothingListeningCountsAsNoInstanceWithinTheTimeout) {
  const int port = startForeign(200, "{}");
  loop.spawn(closeForeign()).get();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(handOver(port, false, {}));
  // Far above the handshake's own limit, so a loaded machine passes; a launch that waited for
  // the client's general time-out would not.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
}

// A port nobody listens on at the moment.
int closedPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// A free port below the kernel's ephemeral range, for one that is connected to while nothing
// listens and then bound: a connection to an ephemeral port on loopback can take that same port
// as its source and connect to itself, and the port is then taken.
int closedPortBelowEphemeral() {
  asio::io_context io;
  const int first = 20'000 + static_cast<int>(::getpid() % 10'000);
  for (int port = first; port < first + 500; ++port) {
    boost::system::error_code error;
    asio::ip::tcp::acceptor acceptor(io);
    acceptor.open(asio::ip::tcp::v4(), error);
    if (!error)
      acceptor.bind({asio::ip::address_v4::any(), static_cast<unsigned short>(port)}, error);
    if (!error) return port;
  }
  return closedPort();
}

// The launch found the settings held: the instance is still starting its server, on the second
// of its ports, and answers only after the first tries have failed.
TEST_F(SingleInstanceTest, LockedLaunchRetriesUntilTheInstanceServesOnAnyOfItsPorts) {
  const int unused = closedPort();
  const int late = closedPortBelowEphemeral();
  auto handing =
      loop.spawn(handOverLockedOnLoop({unused, late}, std::chrono::milliseconds(10'000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(handing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_EQ(startInstance(true, late), late);
  EXPECT_TRUE(handing.get());
  EXPECT_EQ(arrivedArgs(), (std::vector<std::string>{"/tmp/late.txt"}));
}

TEST_F(SingleInstanceTest, LockedLaunchGivesUpAtItsLimit) {
  const int foreign = startForeign(403, R"({"message":"Invalid token"})");
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      loop.spawn(handOverLockedOnLoop({closedPort(), foreign}, std::chrono::milliseconds(600)))
          .get());
  const auto spent = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(spent, std::chrono::milliseconds(600));
  EXPECT_LT(spent, std::chrono::seconds(3));
}

TEST(HandOverPortsTest, FollowTheOrderInWhichTheInstanceBinds) {
  const auto ports = [](int port) { return handOverPorts({.port = port}); };
  EXPECT_EQ(ports(8080), std::vector<int>{8080});
  const std::vector<int> fromDefault = ports(51516);
  ASSERT_EQ(fromDefault.size(), 16u);
  EXPECT_EQ(fromDefault.front(), 51516);
  EXPECT_EQ(fromDefault.back(), 51531);
  EXPECT_EQ(ports(51520).front(), 51520);
  EXPECT_EQ(ports(51520).size(), 16u);
}

struct ForeignCase {
  const char* name;
  int status;
  std::string body;
  bool https;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const ForeignCase& c, std::ostream* os) {
  *os << c.name;
}

class ForeignAnswerTest : public SingleInstanceTest,
                          public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignAnswerTest, AnotherProgramOnThePortDoesNotEndTheLaunch) {
  const ForeignCase& c = GetParam();
  const int port = startForeign(c.status, c.body, c.https ? &otherIdentity() : nullptr);
  EXPECT_FALSE(handOver(port, c.https, {"x"}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ForeignAnswerTest,
    ::testing::Values(ForeignCase{"WrongToken", 403, R"({"message":"Invalid token"})", false},
                      ForeignCase{"PlainOk", 200, "OK", false},
                      ForeignCase{"OtherJson", 200, R"({"status":"ok"})", false},
                      ForeignCase{"EmptyBody", 204, "", false},
                      // The right answer from a server with another certificate.
                      ForeignCase{"ForeignCertificate", 200, "{}", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowRouteAnswerTest, AcceptsOnlyTheEmptyJsonObject) {
  EXPECT_TRUE(isShowRouteAnswer({.status = 200, .body = "{}"}));
  EXPECT_TRUE(isShowRouteAnswer({.status = 200, .body = " { } "}));
  EXPECT_FALSE(isShowRouteAnswer({.status = 200, .body = "[]"}));
  EXPECT_FALSE(isShowRouteAnswer({.status = 500, .body = "{}"}));
}

}  // namespace
}  // namespace zt::app

namespace zt::app {
namespace {

class HandshakeTargetFileTest : public ::testing::Test {
 protected:
  void write(const platform::json::Json& content) { std::ofstream(file) << content.dump(); }
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("zt-handshake-" + std::to_string(::getpid()) + ".json");
  void TearDown() override { std::filesystem::remove(file); }
};

TEST_F(HandshakeTargetFileTest, ReadsTheLockedSettingsWithTheirDefaults) {
  const std::string identity = platform::crypto::toJson(ownIdentity()).dump();
  write({{"zentrovezt_show_token", kToken}, {"zentrovezt_security_context", identity}});
  HandshakeTarget target = readHandshakeTarget(file);
  EXPECT_EQ(target.port, 51516);
  EXPECT_TRUE(target.https);
  EXPECT_EQ(target.showToken, kToken);
  EXPECT_EQ(target.securityContext, ownIdentity());

  write({{"zentrovezt_show_token", kToken},
         {"zentrovezt_security_context", identity},
         {"zentrovezt_port", 53000},
         {"zentrovezt_https", false}});
  target = readHandshakeTarget(file);
  EXPECT_EQ(target.port, 53000);
  EXPECT_FALSE(target.https);

  // The running instance serves on the default port for these, so the hand-over goes there.
  for (const int stored : {0, -1, 70000}) {
    write({{"zentrovezt_show_token", kToken},
           {"zentrovezt_security_context", identity},
           {"zentrovezt_port", stored}});
    EXPECT_EQ(readHandshakeTarget(file).port, 51516) << stored;
  }
}

TEST_F(HandshakeTargetFileTest, SettingsWithoutAnIdentityCannotHandOver) {
  write({{"zentrovezt_show_token", kToken}});
  EXPECT_THROW(readHandshakeTarget(file), std::runtime_error);
  std::filesystem::remove(file);
  EXPECT_THROW(readHandshakeTarget(file), std::runtime_error);
}

}  // namespace
}  // namespace zt::app
