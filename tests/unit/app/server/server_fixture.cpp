/*
 * Runs a real server on the loop thread while the test body stays on its own thread. SetUp
 * prepares the folder, settings and delegate, start() creates the service if needed and stores the
 * bound port, and call() sends requests to that port. Each of these steps goes through onLoop,
 * which blocks until the coroutine ends, so calling them from the loop thread would deadlock. The
 * delegate writes into the records that the fixture inherits, where the test reads them.
 */
#include "server_fixture.h"

#include <unistd.h>

#include "common/util/logger.h"
#include "platform/crypto/security_context.h"
#include "platform/json/mapper.h"

namespace zt::app::test {

const platform::crypto::StoredSecurityContext& ownIdentity() {
  // Generated on first use and then kept for the whole process, so all tests in one run share the
  // same identity.
  static const auto identity = platform::crypto::generateSecurityContext();
  return identity;
}

const platform::crypto::StoredSecurityContext& peerIdentity() {
  static const auto identity = platform::crypto::generateSecurityContext();
  return identity;
}

asio::awaitable<void> RecordingServerDelegate::registerDevice(common::Device device) {
  _records.registered.push_back(std::move(device));
  co_return;
}

asio::awaitable<void> RecordingServerDelegate::addIncomingTextMessage(std::string, std::string text,
                                                                      std::string, std::string) {
  _records.textMessages.push_back(std::move(text));
  co_return;
}

asio::awaitable<void> RecordingServerDelegate::addHistoryEntry(ReceivedHistoryEntry entry) {
  _records.history.push_back(std::move(entry));
  co_return;
}

void ServerFixture::SetUp() {
  log.emplace();
  // The process id and test name keep test binaries running in parallel out of each other's
  // folders.
  root =
      fs::temp_directory_path() / ("zt-server-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(root);
  dest = root / "dest";
  fs::create_directories(dest);
  settings.alias = "Receiver";
  settings.destination = dest.string();
  settings.showToken = "show-token";
  settings.deviceModel = "Linux";
  settings.securityContext = ownIdentity();
  // The delegate refers to this fixture's records, so settings a test changes before start() are
  // the ones the server reads.
  delegate = std::make_shared<RecordingServerDelegate>(*this);
  loop.start();
}

void ServerFixture::TearDown() {
  // Stopping needs a running loop, so it comes before shutdown; the service is destroyed only
  // after the loop has shut down.
  if (service) onLoop([this] { return service->stopServer(); });
  loop.shutdown();
  service.reset();
  log.reset();
  fs::remove_all(root);
}

std::optional<ServerState> ServerFixture::start(bool useHttps, int wantedPort,
                                                ReceiveOptions options) {
  https = useHttps;
  // A service that already exists is kept, with its routes, and the options passed here are then
  // ignored.
  if (!service) {
    onLoop([this, options] { return makeService(options); });
  }
  auto result = onLoop([this, useHttps, wantedPort] { return startOnLoop(useHttps, wantedPort); });
  // With wantedPort 0 the real port is known only from the returned state; after a failed start
  // the old value stays.
  if (result) port = result->port;
  return result;
}

asio::awaitable<void> ServerFixture::makeService(ReceiveOptions options) {
  service = std::make_unique<ServerService>(loop.executor(), delegate, options);
  co_return;
}

asio::awaitable<std::optional<ServerState>> ServerFixture::startOnLoop(bool useHttps,
                                                                       int wantedPort) {
  co_return co_await service->startServer(settings.alias, std::nullopt, useHttps, wantedPort);
}

asio::awaitable<std::optional<ServerState>> ServerFixture::readState() {
  co_return service->state();
}

std::optional<ServerState> ServerFixture::stateCopy() {
  return onLoop([this] { return readState(); });
}

http::Response ServerFixture::call(Call c) {
  // The lambda is mutable so that its copy of the call can be moved into the coroutine's
  // parameter, which outlives the closure.
  return onLoop([this, c]() mutable { return callOnLoop(std::move(c)); });
}

asio::awaitable<http::Response> ServerFixture::callOnLoop(Call c) {
  http::ClientOptions clientOptions{.timeout = std::chrono::seconds(20)};
  if (c.clientIdentity) {
    clientOptions.certificatePem = c.clientIdentity->certificate;
    clientOptions.privateKeyPem = c.clientIdentity->privateKey;
  }
  http::HttpClient client(loop.executor(), clientOptions);
  http::RequestOptions options;
  options.method = c.method;
  options.url =
      std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + c.path;
  options.body = std::move(c.body);
  options.expectedFingerprint = c.expectedFingerprint;
  http::Response response = co_await client.request(std::move(options));
  co_return response;
}

json::Json ServerFixture::callJson(Call c, int expectedStatus) {
  const http::Response response = call(std::move(c));
  // A wrong status marks the test as failed but does not stop it, and an empty body yields JSON
  // null instead of reaching the parser.
  EXPECT_EQ(response.status, expectedStatus) << response.body;
  if (response.body.empty()) return nullptr;
  return json::parseJson(response.body);
}

std::string ServerFixture::offerBody(const std::vector<Offer>& files,
                                     std::optional<std::string> fingerprint) {
  json::Json info = {{"alias", "Sender"},       {"version", "2.1"}, {"deviceModel", "Linux"},
                     {"deviceType", "desktop"}, {"port", 51516},    {"protocol", "http"},
                     {"download", false}};
  if (fingerprint) info["fingerprint"] = *fingerprint;
  // Starts as an object so that an empty list is sent as {} and not null. Files are keyed by id,
  // so a repeated id replaces the earlier offer.
  json::Json offered = json::Json::object();
  for (const auto& f : files) {
    json::Json file = {{"id", f.id}, {"fileName", f.name}, {"size", f.size}, {"fileType", f.mime}};
    if (f.preview) file["preview"] = *f.preview;
    offered[f.id] = file;
  }
  return json::Json{{"info", info}, {"files", offered}}.dump();
}

std::string ServerFixture::uploadPath(const std::string& sessionId, const std::string& fileId,
                                      const std::string& token) const {
  return "/api/zentrove/v2/upload?sessionId=" + sessionId + "&fileId=" + fileId + "&token=" + token;
}

}  // namespace zt::app::test
