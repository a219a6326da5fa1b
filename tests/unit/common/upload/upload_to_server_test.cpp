// Both upload workers, started by the controller, sending to a real receiving server on
// 127.0.0.1 over HTTPS with the server's fingerprint pinned.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <future>

#include "app/provider/network/server/server_service.h"
#include "common/model/dto/prepare_upload_response_dto.h"
#include "common/src/isolate/isolate_controller.h"
#include "common/src/isolate/peer_http_client.h"
#include "common/src/task/upload/isolate_http_upload_action.h"
#include "platform/async/timeout.h"
#include "platform/json/mapper.h"
#include "upload_fixture.h"

namespace zt::common::test {
namespace {

namespace http = platform::http;
namespace json = platform::json;
using namespace std::chrono_literals;

// A different identity from the sender's. It is created once, so the certificate the server
// presents and the fingerprint in receiver() agree.
const platform::crypto::StoredSecurityContext& receiverIdentity() {
  static const auto identity = platform::crypto::generateSecurityContext();
  return identity;
}

// 192 MiB is four times the 48 MiB growth limit, so holding the whole file in memory on either
// side would break the memory check.
constexpr std::uint64_t kLargeFile = 192ull << 20;
// The whole process, receiver included, while both sides stream.
constexpr long kPeakRssGrowthLimitKiB = 48 * 1024;

// The receiver runs on serverLoop, which SetUp starts, while parentLoop runs only inside
// runUntilComplete on the test thread. A test writes its files under source, calls send, and then
// looks at the returned outcomes and at dest.
class UploadToServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("zt-upload-server-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "dest");
    fs::create_directories(root / "source");
    settings.alias = "Receiver";
    settings.destination = (root / "dest").string();
    settings.showToken = "show-token";
    settings.securityContext = receiverIdentity();
    serverLoop.start();
    // Waiting on the future means the server is up and port is set before a test reads it. The
    // loop must already be started, or get would never return.
    service = serverLoop.spawn([this] { return startServer(); }).get();
  }

  void TearDown() override {
    if (container) {
      // The workers are told to stop first, while parentLoop is still up. The container exists
      // only if the test got as far as startWorkers.
      container->dispatch(parentIsolateProvider, IsolateDisposeAction());
    }
    parentLoop.shutdown();
    container.reset();
    // Stopping runs as a coroutine on the server's own loop, so it has to finish before that loop
    // is shut down.
    serverLoop.spawn([this] { return stopServer(); }).get();
    serverLoop.shutdown();
    service.reset();
    fs::remove_all(root);
  }

  asio::awaitable<std::shared_ptr<app::ServerService>> startServer() {
    // Settings receives a copy, so a later change to the fixture's settings reaches the receiver
    // only through another startServer.
    auto s = std::make_shared<app::ServerService>(serverLoop.executor(),
                                                  std::make_shared<Settings>(settings));
    auto started = s->startServer(settings.alias, std::nullopt, true, 0);
    std::optional<app::ServerState> state = co_await std::move(started);
    // prepare and receiver build their addresses from this, so the server has to be started before
    // either is called.
    port = state->port;
    co_return s;
  }
  asio::awaitable<void> stopServer() { co_await service->stopServer(); }

  // The offer, answered with the session id and a token per file.
  asio::awaitable<PrepareUploadResponseDto> prepare(
      std::vector<std::pair<std::string, std::uint64_t>> files) {
    json::Json offered = json::Json::object();
    for (const auto& [name, size] : files) {
      // The name doubles as the file's id and key, which lets send look up the token by name in
      // the answer.
      offered[name] = {{"id", name},
                       {"fileName", name},
                       {"size", size},
                       {"fileType", "application/octet-stream"}};
    }
    json::Json info = {{"alias", "Sender"},
                       {"version", "2.1"},
                       {"deviceModel", "Linux"},
                       {"deviceType", "desktop"},
                       {"fingerprint", senderIdentity().certificateHash},
                       {"port", 51516},
                       {"protocol", "https"},
                       {"download", false}};
    http::RequestOptions options;
    options.method = "POST";
    options.url = "https://127.0.0.1:" + std::to_string(port) + "/api/zentrove/v2/prepare-upload";
    options.body = json::Json{{"info", info}, {"files", offered}}.dump();
    // Pins whatever certificate the server was started with, not receiverIdentity. The offer
    // therefore succeeds even when the server runs with another certificate, and only the upload
    // meets the mismatch.
    options.expectedFingerprint = settings.securityContext.certificateHash;
    auto client = createHttpClient(co_await asio::this_coro::executor, 10s, senderIdentity());
    http::Response answer = co_await client->request(std::move(options));
    co_return json::fromJsonText<PrepareUploadResponseDto>(answer.body);
  }

  asio::awaitable<void> startWorkers() {
    container = std::make_unique<platform::state::Container>(
        parentLoop, std::vector<platform::state::Override>{
                        parentIsolateProvider.overrideWith([](platform::state::Ref&) {
                          return std::make_unique<IsolateController>(
                              ParentIsolateState::initial(senderSnapshot()));
                        })});
    auto setup = container->dispatchAsync(parentIsolateProvider,
                                          IsolateSetupAction(AndroidUriContentStreamResolver()));
    co_await std::move(setup);
  }

  // The device the workers send to. Its fingerprint is always that of receiverIdentity, whatever
  // certificate settings currently holds.
  Device receiver() const {
    return Device{}
        .withIp("127.0.0.1")
        .withPort(port)
        .withHttps(true)
        .withFingerprint(receiverIdentity().certificateHash);
  }

  struct Progress {
    std::vector<double> fractions;
    // Stays empty when the stream ends normally; otherwise holds the text of the IsolateTaskError.
    std::optional<std::string> error;
  };

  // Drains one progress stream. Fractions received before a failure are kept beside the error, and
  // exceptions other than IsolateTaskError leave the coroutine.
  asio::awaitable<Progress> follow(platform::AsyncStream<double> stream) {
    Progress p;
    try {
      while (true) {
        // The 60 seconds start anew for each item, so a long upload may take more than a minute as
        // long as progress keeps arriving.
        auto next = platform::withTimeout(stream.next(), 60s);
        std::optional<double> fraction = co_await std::move(next);
        if (!fraction) break;
        p.fractions.push_back(*fraction);
      }
    } catch (const IsolateTaskError& e) {
      p.error = e.what();
    }
    co_return p;
  }

  // Sends each file on its own worker at the same time.
  asio::awaitable<std::vector<Progress>> send(
      std::vector<std::pair<std::string, std::uint64_t>> files) {
    co_await startWorkers();
    const PrepareUploadResponseDto prepared = co_await prepare(files);
    std::vector<platform::AsyncStream<double>> streams;
    // All uploads are dispatched before any stream is followed; following inside this loop would
    // run them one after another.
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& [name, size] = files[i];
      IsolateHttpUploadActionResult started = container->dispatch(
          parentIsolateProvider,
          IsolateHttpUploadAction(i, prepared.sessionId, prepared.files.at(name), name,
                                  (root / "source" / name).string(), std::nullopt,
                                  "application/octet-stream", static_cast<std::int64_t>(size),
                                  receiver()));
      streams.push_back(std::move(started.progress));
    }
    std::vector<Progress> outcomes;
    // Streams are followed in dispatch order, so outcomes[i] belongs to files[i] whichever upload
    // finishes first.
    for (auto& stream : streams) {
      auto following = follow(std::move(stream));
      outcomes.push_back(co_await std::move(following));
    }
    co_return outcomes;
  }

  fs::path root;
  // The receiver's settings; nothing else of the program.
  struct Settings final : app::NullServerDelegate {
    // In the initializer the outer name is the member and the inner one the parameter, which is
    // moved from.
    explicit Settings(app::ServerSettings settings) : settings(std::move(settings)) {}
    app::ServerSettings readSettings() override { return settings; }
    app::ServerSettings settings;
  };

  app::ServerSettings settings;
  // Both loops are declared before service and container, so they are destroyed after the objects
  // that use them.
  platform::EventLoop serverLoop{"zt-receiver"};
  platform::EventLoop parentLoop{"zt-parent"};
  std::shared_ptr<app::ServerService> service;
  std::unique_ptr<platform::state::Container> container;
  int port = 0;
};

TEST_F(UploadToServerTest, LargeFilesStreamByteIdenticalOverPinnedHttpsWithRisingProgress) {
  // The seeds differ, so the files begin with bytes 3 and 5 and swapped contents would be noticed.
  writePattern(root / "source" / "big.bin", kLargeFile, 3);
  // Not a whole number of MiB: three full blocks and then 354,272 bytes, which covers an uneven
  // end.
  writePattern(root / "source" / "small.bin", 3'500'000, 5);
  // Read after the files are written, so the memory used for writing them is already in the
  // baseline.
  const long rssBefore = peakRssKiB();

  std::vector<Progress> outcomes =
      parentLoop.runUntilComplete(send({{"big.bin", kLargeFile}, {"small.bin", 3'500'000}}));

  ASSERT_EQ(outcomes.size(), 2u);
  for (const Progress& p : outcomes) {
    // The text after << is evaluated only when the check fails, that is, when error holds a value.
    EXPECT_FALSE(p.error) << *p.error;
    ASSERT_FALSE(p.fractions.empty());
    for (std::size_t i = 1; i < p.fractions.size(); ++i)
      EXPECT_LE(p.fractions[i - 1], p.fractions[i]);
    EXPECT_EQ(p.fractions.back(), 1.0);
  }
  EXPECT_GT(outcomes[0].fractions.size(), 100u);  // reported while streaming, not once
  EXPECT_TRUE(sameContent(root / "source" / "big.bin", root / "dest" / "big.bin"));
  EXPECT_TRUE(sameContent(root / "source" / "small.bin", root / "dest" / "small.bin"));
  // Read after sameContent, so its two 1 MiB buffers fall under the limit as well.
  EXPECT_LT(peakRssKiB() - rssBefore, kPeakRssGrowthLimitKiB);
}

TEST_F(UploadToServerTest, ReceiverWithAnotherCertificateFailsTheUploadAsTls) {
  writePattern(root / "source" / "a.bin", 1000);
  settings.securityContext = senderIdentity();  // not what the sender pins
  // The running server holds a copy of the old settings, so it is stopped and started again to
  // present the new certificate. The restart also refreshes port, which send needs.
  serverLoop.spawn([this] { return stopServer(); }).get();
  service = serverLoop.spawn([this] { return startServer(); }).get();

  std::vector<Progress> outcomes = parentLoop.runUntilComplete(send({{"a.bin", 1000}}));
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].error);
  // The refused upload must leave nothing under its name in the destination.
  EXPECT_FALSE(fs::exists(root / "dest" / "a.bin"));
}

}  // namespace
}  // namespace zt::common::test
