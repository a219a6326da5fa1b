#pragma once
// One device's call side: its server on 127.0.0.1 (HTTP or HTTPS) serving the call routes, and
// a client that speaks to it as the other device would. Loopback only.

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "app/provider/call/call_routes.h"
#include "app/provider/call/call_service.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/server/server_service.h"
#include "common/model/api_route.h"
#include "common/model/protocol_version.h"
#include "platform/crypto/security_context.h"
#include "platform/http/http_client.h"
#include "tests/unit/app/group/group_fixture.h"

namespace zt::app::testing {

namespace http = platform::http;

inline const platform::crypto::StoredSecurityContext& callerIdentity() {
  static const auto context = platform::crypto::generateSecurityContext();
  return context;
}

class CallServerFixture : public GroupFixture {
 protected:
  class Delegate final : public NullServerDelegate {
   public:
    ServerSettings readSettings() override {
      ServerSettings settings;
      settings.securityContext = sharedIdentity();
      return settings;
    }
  };

  void TearDown() override {
    if (server) app.run(stopServer());
    app.afterLoopShutdown = [this] { server.reset(); };
    app.close();
  }

  std::string caller() const { return callerIdentity().certificateHash; }

  void startServer(bool https = false) {
    useHttps = https;
    port = app.run(startOnLoop(https));
  }

  struct Answer {
    int status = 0;
    platform::json::Json body;
  };

  Answer post(common::ApiRoute route, std::string body, bool presentCertificate = false) {
    http::Response response = app.run(postOnLoop(route, std::move(body), presentCertificate));
    Answer answer{.status = response.status, .body = {}};
    if (!response.body.empty()) answer.body = platform::json::Json::parse(response.body);
    return answer;
  }
  Answer post(common::ApiRoute route, const platform::json::Json& body,
              bool presentCertificate = false) {
    return post(route, body.dump(), presentCertificate);
  }

  void addNearby(std::string fingerprint, std::string ip, int devicePort, bool https) {
    app.run(register_(std::move(fingerprint), std::move(ip), devicePort, https));
  }
  CallState callState() { return app.run(readCalls()); }
  // Runs f(service) on the loop.
  template <typename F>
  void withCalls(F f) {
    app.run(onCalls(std::move(f)));
  }

  std::unique_ptr<ServerService> server;
  int port = 0;
  bool useHttps = false;

 private:
  asio::awaitable<int> startOnLoop(bool https) {
    server = std::make_unique<ServerService>(co_await asio::this_coro::executor,
                                             std::make_shared<Delegate>());
    server->addRouteInstaller(callRouteInstaller(*app.container));
    auto starting = server->startServer("Server", std::nullopt, https, 0);
    const std::optional<ServerState> state = co_await std::move(starting);
    co_return state->port;
  }
  asio::awaitable<void> stopServer() { co_await server->stopServer(); }
  asio::awaitable<http::Response> postOnLoop(common::ApiRoute route, std::string body,
                                             bool presentCertificate) {
    http::ClientOptions options{.timeout = std::chrono::seconds(10)};
    if (presentCertificate) {
      options.certificatePem = callerIdentity().certificate;
      options.privateKeyPem = callerIdentity().privateKey;
    }
    http::HttpClient client(co_await asio::this_coro::executor, options);
    http::RequestOptions request;
    request.method = "POST";
    request.url = common::targetRaw(route, "127.0.0.1", port, useHttps);
    request.body = std::move(body);
    auto sending = client.request(std::move(request));
    co_return co_await std::move(sending);
  }
  asio::awaitable<void> register_(std::string fingerprint, std::string ip, int devicePort,
                                  bool https) {
    common::Device device;
    device.ip = std::move(ip);
    device.port = devicePort;
    device.https = https;
    device.fingerprint = std::move(fingerprint);
    device.alias = "Peer";
    device.version = std::string(common::kProtocolVersion);
    RegisterDeviceAction add(std::move(device));
    auto adding = app.container->dispatchAsync(nearbyDevicesProvider, std::move(add));
    co_await std::move(adding);
  }
  asio::awaitable<CallState> readCalls() { co_return app.container->read(callProvider); }
  template <typename F>
  asio::awaitable<void> onCalls(F f) {
    f(app.container->notifier(callProvider));
    co_return;
  }
};

}  // namespace zt::app::testing
