/*
 * Puts a real server behind the routes under test and sends requests to it through a real HTTP
 * client. startServer builds the server on the app's loop and records the port and protocol, which
 * post() and selfDevice() then use, so it has to run before them. Tests call plain methods, and
 * each hands its asynchronous part to app.run and waits for the result.
 */
#pragma once
// One device with its server on 127.0.0.1 (HTTP or HTTPS) serving the routes a subclass
// installs, and a client that speaks to it as another device would. Loopback only.

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/server/server_service.h"
#include "common/model/api_route.h"
#include "common/model/protocol_version.h"
#include "platform/crypto/security_context.h"
#include "platform/http/http_client.h"
#include "tests/unit/app/group/group_fixture.h"

namespace zt::app::testing {

namespace http = platform::http;

// A second device's identity, for client certificates.
inline const platform::crypto::StoredSecurityContext& otherIdentity() {
  // Made on first use and then shared by the whole test process, so requests with a certificate
  // all come from the same second device.
  static const auto context = platform::crypto::generateSecurityContext();
  return context;
}

class RouteServerFixture : public GroupFixture {
 protected:
  class Delegate final : public NullServerDelegate {
   public:
    // The server presents the identity whose hash me() returns, so that hash is this device's
    // fingerprint to a client over HTTPS.
    ServerSettings readSettings() override {
      ServerSettings settings;
      settings.securityContext = sharedIdentity();
      return settings;
    }
  };

  // The routes under test, installed on this device's server.
  virtual RouteInstaller routes() = 0;

  // A test may never have started a server, hence the check. Stopping needs the loop, so it comes
  // before close(). The object itself is released through the hook, which must be set before
  // close() is called.
  void TearDown() override {
    if (server) app.run(stopServer());
    app.afterLoopShutdown = [this] { server.reset(); };
    app.close();  // before this fixture's members go
  }

  std::string me() const { return sharedIdentity().certificateHash; }

  void startServer(bool https = false) {
    useHttps = https;
    port = app.run(startOnLoop(https));
  }

  struct Answer {
    int status = 0;
    platform::json::Json body;
  };

  // POSTs body to the route, optionally presenting another device's certificate.
  Answer post(common::ApiRoute route, std::string body, bool presentCertificate = false) {
    http::Response response = app.run(postOnLoop(route, std::move(body), presentCertificate));
    Answer answer{.status = response.status, .body = {}};
    // An empty response leaves body null. Content that is not JSON throws here and fails the test.
    if (!response.body.empty()) answer.body = platform::json::Json::parse(response.body);
    return answer;
  }
  // Goes through the text overload, which tests can also call directly to send a body that is not
  // valid JSON.
  Answer post(common::ApiRoute route, const platform::json::Json& body,
              bool presentCertificate = false) {
    return post(route, body.dump(), presentCertificate);
  }

  // A nearby device as discovery would list it.
  void addNearby(std::string fingerprint, std::string ip, int devicePort, bool https) {
    // Takes the protocol version from selfDevice and replaces its address, port, protocol and
    // alias.
    common::Device device = selfDevice(std::move(fingerprint));
    device.ip = std::move(ip);
    device.port = devicePort;
    device.https = https;
    device.alias = "Peer";
    app.run(registerNearby(std::move(device)));
  }
  // This server as a peer device.
  common::Device selfDevice(std::string fingerprint) const {
    common::Device device;
    device.ip = "127.0.0.1";
    // Still 0 until startServer has run.
    device.port = port;
    device.https = useHttps;
    device.fingerprint = std::move(fingerprint);
    device.alias = "Server";
    device.version = std::string(common::kProtocolVersion);
    return device;
  }

  std::unique_ptr<ServerService> server;
  int port = 0;
  bool useHttps = false;

 private:
  asio::awaitable<int> startOnLoop(bool https) {
    // The routes are added before the start, so no request can arrive ahead of them. The port
    // returned is the one the started server reports.
    server = std::make_unique<ServerService>(co_await asio::this_coro::executor,
                                             std::make_shared<Delegate>());
    server->addRouteInstaller(routes());
    auto starting = server->startServer("Server", std::nullopt, https, 0);
    const std::optional<ServerState> state = co_await std::move(starting);
    co_return state->port;
  }
  asio::awaitable<void> stopServer() { co_await server->stopServer(); }
  asio::awaitable<http::Response> postOnLoop(common::ApiRoute route, std::string body,
                                             bool presentCertificate) {
    http::ClientOptions options{.timeout = std::chrono::seconds(10)};
    // A client certificate is part of the TLS handshake, so it has an effect only when the server
    // runs with HTTPS.
    if (presentCertificate) {
      options.certificatePem = otherIdentity().certificate;
      options.privateKeyPem = otherIdentity().privateKey;
    }
    http::HttpClient client(co_await asio::this_coro::executor, options);
    http::RequestOptions request;
    request.method = "POST";
    request.url = common::targetRaw(route, "127.0.0.1", port, useHttps);
    request.body = std::move(body);
    auto sending = client.request(std::move(request));
    co_return co_await std::move(sending);
  }
  asio::awaitable<void> registerNearby(common::Device device) {
    RegisterDeviceAction add(std::move(device));
    auto adding = app.container->dispatchAsync(nearbyDevicesProvider, std::move(add));
    co_await std::move(adding);
  }
};

}  // namespace zt::app::testing
