/*
 * Runs an HTTPS server and client against each other over loopback and checks pinning, client
 * certificates, connection reuse, streaming, timeouts and refused key material. The fixture owns
 * an event loop and a server living on it: a test sets the server up through loop.call, then
 * drives client coroutines with loop.run and waits for their result. Handlers record what they saw
 * in fixture fields or captured locals, and the test inspects these after the response has
 * arrived. The port is chosen at bind time, so a URL can be built only once the server is up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/http/http_client.h"
#include "platform/http/http_error.h"
#include "platform/http/http_server.h"
#include "test_support.h"

namespace zt::platform::http {
namespace {

using test::Identity;
using test::LoopThread;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class HttpTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Both identities are made once for the suite and only read by the tests, so a test can use
    // one as the server's and the other as a valid but wrong certificate.
    serverIdentity = new Identity(test::makeSelfSignedIdentity("server"));
    clientIdentity = new Identity(test::makeSelfSignedIdentity("client"));
  }
  static void TearDownTestSuite() {
    delete serverIdentity;
    delete clientIdentity;
  }

  void TearDown() override {
    // The handler uses the mutex and seenCertificate, which are declared after the server and so
    // would be destroyed before it. Resetting here, on the loop the server runs on, ends it while
    // they still exist.
    loop.call([this] {
      server.reset();
      return 0;
    });
  }

  // Echoes the body and reports the client certificate's fingerprint (or "none").
  void start(bool requestClientCertificate) {
    loop.call([&] {
      BindOptions options{
          .port = 0,
          .tls = TlsIdentity{serverIdentity->privateKeyPem, serverIdentity->certificatePem},
          .requestClientCertificate = requestClientCertificate};
      // Calling start() again in one test is allowed: emplace destroys the previous server first.
      // Port 0 lets the system pick a free port, so URLs built earlier no longer apply.
      server.emplace(HttpServer::bind(loop.executor(), options));
      server->start([this](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        // Counted before the answer is sent, so a client that holds a response can rely on its
        // request being included.
        ++handled;
        const auto& certificate = req.peerCertificate();
        {
          // The inner scope releases the lock before the co_await below; the mutex is not held
          // while the coroutine is suspended.
          std::lock_guard lock(mutex);
          seenCertificate = certificate;
        }
        res.headers().set("X-Client", certificate ? certificate->fingerprint : "none");
        // The client's source port identifies the connection: two answers with the same port
        // travelled over the same one.
        res.headers().set("X-Port", std::to_string(req.remotePort()));
        co_await res.send(200, "text/plain", co_await req.readAsString());
      });
      return 0;
    });
  }

  Response request(RequestOptions options, ClientOptions clientOptions = {}) {
    // Everything is passed as a parameter instead of captured. Parameters are moved into the
    // coroutine frame, while captures would stay in the temporary lambda object. The client is
    // local to the coroutine, so no connection is shared between two calls of request().
    return loop.run([](asio::any_io_executor executor, RequestOptions options,
                       ClientOptions clientOptions) -> asio::awaitable<Response> {
      HttpClient client(executor, clientOptions);
      co_return co_await client.request(std::move(options));
    }(loop.executor(), std::move(options), std::move(clientOptions)));
  }

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }

  static ClientOptions withClientCertificate() {
    return ClientOptions{.certificatePem = clientIdentity->certificatePem,
                         .privateKeyPem = clientIdentity->privateKeyPem};
  }

  static inline Identity* serverIdentity = nullptr;
  static inline Identity* clientIdentity = nullptr;

  // Declared before the server so that it is destroyed after it.
  LoopThread loop;
  std::optional<HttpServer> server;
  std::atomic<int> handled{0};
  std::mutex mutex;
  // Guarded by mutex. Each request overwrites it, and it becomes empty when the client presented
  // no certificate.
  std::optional<PeerCertificate> seenCertificate;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ::tolower);
  return text;
}

TEST_F(HttpTlsTest, RoundTripCarriesRequestAndAnswer) {
  start(false);
  const Response response = request({.method = "POST",
                                     .url = url("/echo"),
                                     .body = std::string("over tls"),
                                     .expectedFingerprint = serverIdentity->fingerprint});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "over tls");
  EXPECT_EQ(response.headers.get("X-Client"), "none");
}

// An empty expected means the request carries no pin at all, which differs from a pin that fails
// to match.
struct PinCase {
  std::string name;
  std::optional<std::string> expected;
  bool accepted;
};

TEST_F(HttpTlsTest, PinnedFingerprintDecidesBeforeAnyByteIsSent) {
  start(false);
  // The truncated case keeps the first 63 characters, so a comparison that accepted a mere prefix
  // would be caught.
  const std::vector<PinCase> cases = {
      {"right, upper case", serverIdentity->fingerprint, true},
      {"right, lower case", lower(serverIdentity->fingerprint), true},
      {"none given", std::nullopt, true},
      {"another device's", clientIdentity->fingerprint, false},
      {"truncated", serverIdentity->fingerprint.substr(0, 63), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server handles all the cases, so the count has to start again for each.
    handled = 0;
    bool bodyTaken = false;
    RequestOptions options{
        .method = "POST", .url = url("/upload"), .expectedFingerprint = c.expected};
    // The flag flips only when the client asks for body data, which shows whether a refusal came
    // before the upload began. The declared length 4 matches "data".
    options.body = StreamBody{4, [&]() -> asio::awaitable<std::string> {
                                bodyTaken = true;
                                co_return std::string("data");
                              }};
    if (c.accepted) {
      EXPECT_EQ(request(std::move(options)).body, "data");
      EXPECT_EQ(handled.load(), 1);
      continue;
    }
    try {
      request(std::move(options));
      ADD_FAILURE() << "certificate accepted";
    } catch (const TlsError& e) {
      // The message has to name the fingerprint the server presented, not the one the caller
      // expected.
      EXPECT_THAT(e.what(), HasSubstr(serverIdentity->fingerprint));
    }
    EXPECT_FALSE(bodyTaken);
    EXPECT_EQ(handled.load(), 0);
  }
}

// A missing client certificate is not an error: the row where the server asks and the client has
// none still expects status 200.
struct ClientCertificateCase {
  std::string name;
  bool serverAsks;
  bool clientHasOne;
  bool seen;
};

TEST_F(HttpTlsTest, ClientCertificateReachesTheHandlerWhenAskedFor) {
  const std::vector<ClientCertificateCase> cases = {
      {"asked and presented", true, true, true},
      {"asked, client has none", true, false, false},
      {"not asked", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.serverAsks);
    const Response response =
        request({.url = url("/who")}, c.clientHasOne ? withClientCertificate() : ClientOptions{});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("X-Client"), c.seen ? clientIdentity->fingerprint : "none");
    std::lock_guard lock(mutex);
    // Fatal on mismatch, so the dereferences below are not reached with an empty optional.
    ASSERT_EQ(seenCertificate.has_value(), c.seen);
    if (c.seen) {
      EXPECT_FALSE(seenCertificate->der.empty());
      EXPECT_EQ(seenCertificate->pem, clientIdentity->certificatePem);
    }
  }
}

TEST_F(HttpTlsTest, PinnedConnectionIsReusedOnlyForTheSameFingerprint) {
  start(false);
  const auto ports =
      loop.run([](asio::any_io_executor executor, std::string url,
                  std::string fingerprint) -> asio::awaitable<std::vector<std::string>> {
        // A single client serves all four requests, because idle connections can be reused only
        // within one client.
        HttpClient client(executor, {});
        std::vector<std::string> seen;
        // The last entry leaves the pin unset. The expected ports are therefore p, p, p, q, with q
        // different from p.
        const std::vector<std::string> expectations = {fingerprint, fingerprint, lower(fingerprint),
                                                       std::string()};
        for (const std::string& expected : expectations) {
          RequestOptions options{.url = url};
          if (!expected.empty()) options.expectedFingerprint = expected;
          const Response response = co_await client.request(std::move(options));
          seen.push_back(response.headers.get("X-Port").value_or(""));
        }
        co_return seen;
      }(loop.executor(), url("/again"), serverIdentity->fingerprint));
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]) << "letter case of the fingerprint made a new connection";
  EXPECT_NE(ports[2], ports[3]) << "an unpinned request took a pinned connection";
}

TEST_F(HttpTlsTest, LargeUploadStreamsOverTls) {
  // 24 MiB plus 5 bytes, 25165829 in all, so the upload does not end on a round block boundary.
  constexpr std::uint64_t kSize = 24ull * 1024 * 1024 + 5;
  test::TempDir dir;
  const auto path = dir.path() / "file.bin";
  test::writePatternFile(path, kSize);
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::size_t> largestChunk{0};
  loop.call([&] {
    server.emplace(HttpServer::bind(
        loop.executor(),
        {.tls = TlsIdentity{serverIdentity->privateKeyPem, serverIdentity->certificatePem}}));
    server->start([&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
      std::uint64_t position = 0;
      bool intact = true;
      received = co_await req.readToSink([&](std::string_view chunk) -> asio::awaitable<void> {
        largestChunk = std::max(largestChunk.load(), chunk.size());
        // Samples the first byte of a chunk and every 4099th after it, 256 checks for a chunk of 1
        // MiB. Adding position turns the index into a file offset, so lost or repeated bytes shift
        // the pattern and show up in later chunks.
        for (std::size_t i = 0; i < chunk.size(); i += 4099) {
          intact = intact && chunk[i] == test::patternByte(position + i);
        }
        position += chunk.size();
        co_return;
      });
      // The content check travels back as the status, so expecting 200 below also covers the
      // sampled bytes.
      co_await res.send(intact ? 200 : 422, "text/plain", "");
    });
    return 0;
  });
  const Response response = request({.method = "POST",
                                     .url = url("/upload"),
                                     .body = FileBody{path},
                                     .expectedFingerprint = serverIdentity->fingerprint});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(received.load(), kSize);
  // Shows that the body reached the sink in pieces instead of being gathered whole first.
  EXPECT_LE(largestChunk.load(), 1024u * 1024u);
}

TEST_F(HttpTlsTest, StalledBodyIsAnsweredOverTheSameTlsConnection) {
  loop.call([&] {
    BindOptions options{
        .port = 0,
        .tls = TlsIdentity{serverIdentity->privateKeyPem, serverIdentity->certificatePem},
        .bodyIdleTimeout = std::chrono::milliseconds(300)};
    server.emplace(HttpServer::bind(loop.executor(), options));
    server->start([](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
      // Kept outside the try because co_await is not allowed inside a catch block; the answer is
      // sent after it.
      std::string outcome;
      try {
        outcome = co_await req.readAsString();
      } catch (const ConnectionError& e) {
        outcome = e.what();
      }
      co_await res.send(408, "text/plain", outcome);
    });
    return 0;
  });
  // Three bytes of ten, then silence until well after the server's idle limit.
  int pieces = 0;
  RequestOptions options{.method = "POST", .url = url("/stall")};
  // The pieces add up to the declared length, 3 + 7 = 10. The server's limit of 300 ms expires
  // long before the second piece at 3000 ms, and the client's 5000 ms timeout leaves room for
  // both.
  options.body = StreamBody{10, [&]() -> asio::awaitable<std::string> {
                              if (pieces++ == 0) co_return std::string("abc");
                              co_await test::sleepFor(std::chrono::milliseconds(3000));
                              co_return std::string("defghij");
                            }};
  // The read was cut under the TLS layer; the answer still went out through it.
  const Response response = request(std::move(options), ClientOptions{.timeout = 5'000ms});
  EXPECT_EQ(response.status, 408);
  EXPECT_THAT(response.body, HasSubstr("timed out"));
}

TEST_F(HttpTlsTest, UnusableIdentitiesAreRefused) {
  const Identity other = test::makeSelfSignedIdentity("other");
  // In the second case both halves are valid PEM on their own; only the pairing is wrong.
  const std::vector<std::pair<std::string, TlsIdentity>> cases = {
      {"garbage", {"not a key", "not a certificate"}},
      {"key of another certificate", {other.privateKeyPem, serverIdentity->certificatePem}},
  };
  for (const auto& [name, identity] : cases) {
    SCOPED_TRACE(name);
    // Returning port() hands back a plain number, so a server that did bind would be destroyed on
    // the loop. The exception has to cross from the loop to the caller for the check to see it.
    EXPECT_THROW(
        loop.call([&] { return HttpServer::bind(loop.executor(), {.tls = identity}).port(); }),
        TlsError);
    EXPECT_THROW(loop.call([&] {
      return HttpClient(loop.executor(), {.certificatePem = identity.certificatePem,
                                          .privateKeyPem = identity.privateKeyPem})
          .idleConnections();
    }),
                 TlsError);
  }
  // A certificate without its key must be refused, not treated as if no client certificate were
  // configured.
  EXPECT_THROW(loop.call([&] {
    return HttpClient(loop.executor(), {.certificatePem = other.certificatePem}).idleConnections();
  }),
               TlsError);
}

TEST_F(HttpTlsTest, PlainRequestToTlsServerFailsAndTheServerCarriesOn) {
  start(false);
  const std::string plainUrl = "http://127.0.0.1:" + std::to_string(server->port()) + "/x";
  // The timeout bounds the wait should the server leave the plain request unanswered.
  EXPECT_THROW(request({.url = plainUrl}, ClientOptions{.timeout = std::chrono::seconds(5)}),
               HttpError);
  EXPECT_EQ(request({.url = url("/x")}).status, 200);
  // A count of exactly one shows that the plain request did not reach the handler and the TLS
  // request did.
  EXPECT_EQ(handled.load(), 1);
}

}  // namespace
}  // namespace zt::platform::http
