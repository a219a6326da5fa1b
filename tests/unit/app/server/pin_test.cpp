/*
 * Sends a fixed series of PINs to a server whose only added route runs checkPin, and compares the
 * status and the attempt count after each one. The map of attempts is created in SetUp and shared
 * by the route and the test. Counts carry over from step to step, so the order of the table
 * matters: 0000 and 1111 raise the count to 1 and 2, 2222 makes it 3 and brings 429, and from then
 * on even 1234 gets 429.
 */
#include <gtest/gtest.h>

#include "app/provider/network/server/check_pin.h"
#include "server_fixture.h"

namespace zt::app::test {
namespace {

// checkPin behind a route of its own, with the attempts map the test inspects.
class PinTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    attempts = std::make_shared<std::map<std::string, int>>();
    auto counts = attempts;
    service_installer = [counts](SimpleServerRouteBuilder& routes, const RouteContext&) {
      routes.post("/pin", [counts](http::HttpRequest& q, http::HttpResponse& r) {
        return guarded(counts, q, r);
      });
    };
  }
  // Takes the shared pointer by value so that the coroutine frame owns the map across the
  // co_await.
  static asio::awaitable<void> guarded(std::shared_ptr<std::map<std::string, int>> counts,
                                       http::HttpRequest& q, http::HttpResponse& r) {
    const std::optional<std::string> pin = "1234";
    const bool passed = co_await checkPin(pin, *counts, q, r);
    if (passed) {
      co_await r.send(200, "text/plain", "in");
    }
  }
  // Builds the service before start() runs, because start() would otherwise make one without this
  // route.
  asio::awaitable<void> install() {
    service = std::make_unique<ServerService>(loop.executor(), delegate);
    service->addRouteInstaller(service_installer);
    co_return;
  }

  std::shared_ptr<std::map<std::string, int>> attempts;
  RouteInstaller service_installer;
};

TEST_F(PinTest, WrongPinsLockTheAddressOutAndMissingOnesAreNotCounted) {
  onLoop([this] { return install(); });
  ASSERT_TRUE(start());
  struct Step {
    std::string query;
    int status;
    int countAfter;
  };
  const std::vector<Step> steps{
      {"", 401, 0},          {"?pin=", 401, 0},     {"?pin=1234", 200, 0}, {"?pin=0000", 401, 1},
      {"?pin=1111", 401, 2}, {"?pin=2222", 429, 3}, {"?pin=1234", 429, 3}, {"", 429, 3},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(call({.method = "POST", .path = "/pin" + step.query}).status, step.status)
        << step.query;
    // Read after the answer arrived: the loop changed the map before it answered.
    const auto found = attempts->find("127.0.0.1");
    const int count = found == attempts->end() ? 0 : found->second;
    EXPECT_EQ(count, step.countAfter) << step.query;
  }
}

}  // namespace
}  // namespace zt::app::test
