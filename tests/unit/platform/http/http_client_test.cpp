#include "platform/http/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <mutex>
#include <set>

#include "platform/http/http_error.h"
#include "platform/http/http_server.h"
#include "test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/full_backlog_listener.h"

namespace zt::platform::http {
namespace {

using test::LoopThread;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = loop.call(
        [this] { return std::make_shared<HttpClient>(loop.executor(), ClientOptions{}); });
  }

  void TearDown() override {
    loop.call([this] {
      client.reset();
      server.reset();
      return 0;
    });
  }

  std::uint16_t start(HttpServer::Handler handler, std::uint16_t port = 0) {
    return loop.call([&] {
      server.emplace(HttpServer::bind(loop.executor(), {.port = port}));
      server->start([this, handler = std::move(handler)](
                        HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        ++handled;
        {
          std::lock_guard lock(mutex);
          remotePorts.push_back(req.remotePort());
        }
        co_await handler(req, res);
      });
      return server->port();
    });
  }

  Response request(RequestOptions options, std::shared_ptr<HttpClient> with = nullptr) {
    return loop.run([](std::shared_ptr<HttpClient> client,
                       RequestOptions options) -> asio::awaitable<Response> {
      co_return co_await client->request(std::move(options));
    }(with ? with : client, std::move(options)));
  }

  std::shared_ptr<HttpClient> clientWithTimeout(std::chrono::milliseconds timeout) {
    return loop.call([&] {
      return std::make_shared<HttpClient>(loop.executor(), ClientOptions{.timeout = timeout});
    });
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }

  LoopThread loop;
  std::shared_ptr<HttpClient> client;
  std::optional<HttpServer> server;
  std::atomic<int> handled{0};
  std::mutex mutex;
  std::vector<std::uint16_t> remotePorts;
};

HttpServer::Handler answerWithStatusOfPath() {
  return [](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
    co_await res.send(std::stoi(req.path().substr(1)), "text/plain", "body of " + req.path());
  };
}

TEST_F(HttpClientTest, EveryStatusIsAnAnswerAndEnsureSuccessThrowsOutsideTwoHundreds) {
  start(answerWithStatusOfPath());
  for (const int status : {200, 201, 204, 299, 301, 401, 404, 409, 500}) {
    SCOPED_TRACE(status);
    const std::string target = url("/" + std::to_string(status));
    const Response response = request({.method = "POST", .url = target, .body = std::string("{}")});
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.url, target);
    if (status >= 200 && status < 300) {
      EXPECT_NO_THROW(response.ensureSuccess());
      continue;
    }
    try {
      response.ensureSuccess();
      ADD_FAILURE() << "no HttpStatusError";
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), status);
      EXPECT_EQ(e.body(), "body of /" + std::to_string(status));
      EXPECT_EQ(e.url(), target);
      EXPECT_THAT(e.what(), HasSubstr(std::to_string(status)));
      EXPECT_THAT(e.what(), HasSubstr(target));
    }
  }
}

TEST_F(HttpClientTest, OverallTimeoutFailsWithTimeoutError) {
  start([](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    co_await test::sleepFor(2s);
    co_await res.send(200, "text/plain", "late");
  });
  // A listener that never accepts: the connection completes in the backlog, no answer comes.
  asio::io_context context;
  asio::ip::tcp::acceptor silent(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto fast = clientWithTimeout(150ms);

  for (const std::string& target :
       {url("/slow"), "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/"}) {
    SCOPED_TRACE(target);
    const auto started = std::chrono::steady_clock::now();
    try {
      request({.url = target}, fast);
      ADD_FAILURE() << "no time-out";
    } catch (const RequestTimeoutError& e) {
      EXPECT_THAT(e.what(), HasSubstr("timed out after 150 ms"));
      EXPECT_THAT(e.what(), HasSubstr(target));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
}

TEST_F(HttpClientTest, ConnectLimitEndsAnUnreachablePeerButNotASlowAnswer) {
  start([](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    co_await test::sleepFor(600ms);
    co_await res.send(200, "text/plain", "late");
  });
  const auto patient = clientWithTimeout(20s);
  zt::testing::FullBacklogListener full;
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(full.port()) + "/";

  const auto started = std::chrono::steady_clock::now();
  try {
    request({.url = unreachable, .connectTimeout = 200ms}, patient);
    ADD_FAILURE() << "no time-out";
  } catch (const RequestTimeoutError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Connecting to 127.0.0.1:" + std::to_string(full.port()) +
                                    " timed out after 200 ms"));
  }
  // Long before the overall limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // Once connected, only the overall limit counts.
  const Response late = request({.url = url("/slow"), .connectTimeout = 200ms}, patient);
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body, "late");
}

TEST_F(HttpClientTest, CancelStopsAnUploadUnderWay) {
  std::mutex errorMutex;
  std::string handlerError;
  start([&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
    try {
      co_await req.readToSink([](std::string_view) -> asio::awaitable<void> { co_return; });
    } catch (const ConnectionError& e) {
      std::lock_guard lock(errorMutex);
      handlerError = e.what();
      throw;
    }
    co_await res.send(200, "text/plain", "complete");
  });

  constexpr std::uint64_t kLength = 1ull << 30;
  const std::string piece(1 << 20, 'x');
  CancelSource cancel;
  std::uint64_t lastSent = 0;
  RequestOptions options{.method = "POST", .url = url("/upload")};
  options.body = StreamBody{kLength, [&]() -> asio::awaitable<std::string> { co_return piece; }};
  options.cancel = cancel.token();
  options.onProgress = [&](std::uint64_t sent, std::uint64_t total) {
    lastSent = sent;
    EXPECT_EQ(total, kLength);
    if (sent >= 8 * piece.size()) cancel.cancel();
  };
  EXPECT_THROW(request(std::move(options)), RequestCancelledError);
  EXPECT_LT(lastSent, kLength / 4);
  zt::testing::eventually([&] {
    std::lock_guard lock(errorMutex);
    return !handlerError.empty();
  });
  std::lock_guard lock(errorMutex);
  EXPECT_FALSE(handlerError.empty()) << "the server saw a complete body";
}

TEST_F(HttpClientTest, CancelFromAnotherThreadEndsAWaitingRequest) {
  start([](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    co_await test::sleepFor(5s);
    co_await res.send(200, "text/plain", "late");
  });
  CancelSource cancel;
  std::thread canceller([cancel]() mutable {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(request({.url = url("/slow"), .cancel = cancel.token()}), RequestCancelledError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  canceller.join();
}

TEST_F(HttpClientTest, CancelledHandleFailsWithoutConnecting) {
  start(answerWithStatusOfPath());
  CancelSource cancel;
  cancel.cancel();
  EXPECT_THROW(request({.url = url("/200"), .cancel = cancel.token()}), RequestCancelledError);
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectionError) {
  const std::uint16_t port = start(answerWithStatusOfPath());
  loop.call([this] {
    server->close();
    return 0;
  });
  EXPECT_THROW(request({.url = "http://127.0.0.1:" + std::to_string(port) + "/200"}),
               ConnectionError);
}

struct FileRangeCase {
  std::uint64_t offset;
  std::optional<std::uint64_t> length;
  std::uint64_t expectedStart;
  std::uint64_t expectedSize;
};

TEST_F(HttpClientTest, FileBodySendsTheRangeAskedForWithProgress) {
  constexpr std::uint64_t kSize = 3 * 1024 * 1024 + 17;
  test::TempDir dir;
  const auto path = dir.path() / "file.bin";
  test::writePatternFile(path, kSize);
  start([](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
    co_await res.send(200, "application/octet-stream", co_await req.readAsString());
  });

  const std::vector<FileRangeCase> cases = {
      {0, std::nullopt, 0, kSize},
      {1000, std::nullopt, 1000, kSize - 1000},
      {10, 100, 10, 100},
      {kSize, std::nullopt, kSize, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<std::uint64_t> progress;
    RequestOptions options{.method = "POST", .url = url("/upload")};
    options.body = FileBody{path, c.offset, c.length};
    options.onProgress = [&](std::uint64_t sent, std::uint64_t total) {
      EXPECT_EQ(total, c.expectedSize);
      progress.push_back(sent);
    };
    const Response response = request(std::move(options));
    ASSERT_EQ(response.body.size(), c.expectedSize);
    for (std::uint64_t i = 0; i < c.expectedSize; ++i) {
      ASSERT_EQ(response.body[i], test::patternByte(c.expectedStart + i)) << "at " << i;
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), c.expectedSize);
  }
}

TEST_F(HttpClientTest, BodyOfWrongLengthFailsTheRequest) {
  start([](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
    co_await res.send(200, "text/plain", co_await req.readAsString());
  });
  test::TempDir dir;
  const auto path = dir.path() / "small.bin";
  test::writePatternFile(path, 100);

  struct Case {
    std::string name;
    RequestBody body;
    std::string message;
  };
  const auto pieces = [](std::vector<std::string> list) {
    auto shared = std::make_shared<std::vector<std::string>>(std::move(list));
    return [shared, index = std::size_t{0}]() mutable -> asio::awaitable<std::string> {
      co_return index < shared->size() ? (*shared)[index++] : std::string();
    };
  };
  const std::vector<Case> cases = {
      {"stream shorter", StreamBody{10, pieces({"abc", "de"})}, "ended after 5 of 10 bytes"},
      {"stream longer", StreamBody{4, pieces({"abc", "de"})}, "longer than its declared 4 bytes"},
      {"file range past its end", FileBody{path, 50, 51}, "shorter than the 51 bytes"},
      {"offset past the end", FileBody{path, 101, std::nullopt}, "beyond the end"},
      {"missing file", FileBody{dir.path() / "absent", 0, std::nullopt}, "Cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      request({.method = "POST", .url = url("/upload"), .body = c.body});
      ADD_FAILURE() << "request succeeded";
    } catch (const HttpError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST_F(HttpClientTest, AnswerBeforeTheBodyIsReadReachesTheCaller) {
  start([](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    co_await res.send(403, "application/json", R"({"message":"Invalid token"})");
  });
  const std::string piece(1 << 20, 'x');
  RequestOptions options{.method = "POST", .url = url("/upload")};
  options.body =
      StreamBody{256ull << 20, [&]() -> asio::awaitable<std::string> { co_return piece; }};
  const Response response = request(std::move(options));
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.body, R"({"message":"Invalid token"})");
}

TEST_F(HttpClientTest, KeptConnectionIsReusedUnlessTheServerCloses) {
  start([](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
    if (req.path() == "/close") res.headers().set("Connection", "close");
    co_await res.send(200, "text/plain", "ok");
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(request({.url = url("/keep")}).status, 200);
  EXPECT_EQ(loop.call([this] { return client->idleConnections(); }), 1u);
  EXPECT_EQ(request({.url = url("/close")}).status, 200);
  EXPECT_EQ(loop.call([this] { return client->idleConnections(); }), 0u);
  EXPECT_EQ(request({.url = url("/keep")}).status, 200);

  std::lock_guard lock(mutex);
  ASSERT_EQ(remotePorts.size(), 5u);
  EXPECT_EQ(remotePorts[0], remotePorts[1]);
  EXPECT_EQ(remotePorts[1], remotePorts[2]);
  EXPECT_EQ(remotePorts[2], remotePorts[3]);
  EXPECT_NE(remotePorts[3], remotePorts[4]);
}

// Parallel uploads to one peer: every connection they used stays for the next batch, none is
// dropped and opened again (a TLS handshake each).
constexpr int kParallel = 16;
TEST_F(HttpClientTest, ParallelRequestsToOnePeerKeepEveryConnection) {
  start([this](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    // Held until the whole batch is open, so that each request needs a connection of its own.
    for (int waited = 0; handled % kParallel != 0 && waited < 2000; ++waited) {
      co_await test::sleepFor(1ms);
    }
    co_await res.send(200, "text/plain", "ok");
  });
  const auto batch = [this] {
    std::promise<void> done;
    auto left = std::make_shared<int>(kParallel);
    loop.call([this, &done, left] {
      for (int i = 0; i < kParallel; ++i) {
        auto one = [](std::shared_ptr<HttpClient> client,
                      std::string target) -> asio::awaitable<Response> {
          RequestOptions options{.url = std::move(target)};
          co_return co_await client->request(std::move(options));
        };
        asio::co_spawn(loop.executor(), one(client, url("/")),
                       [&done, left](std::exception_ptr error, Response response) {
                         EXPECT_FALSE(error);
                         EXPECT_EQ(response.status, 200);
                         if (--*left == 0) done.set_value();
                       });
      }
      return 0;
    });
    done.get_future().wait();
  };

  batch();
  EXPECT_EQ(loop.call([this] { return client->idleConnections(); }),
            static_cast<std::size_t>(kParallel));
  batch();
  std::lock_guard lock(mutex);
  ASSERT_EQ(remotePorts.size(), 2u * kParallel);
  const std::set<std::uint16_t> first(remotePorts.begin(), remotePorts.begin() + kParallel);
  const std::set<std::uint16_t> second(remotePorts.begin() + kParallel, remotePorts.end());
  EXPECT_EQ(first.size(), static_cast<std::size_t>(kParallel));
  EXPECT_EQ(second, first);
}

TEST_F(HttpClientTest, KeptConnectionToARestartedServerIsNotUsed) {
  const std::uint16_t port = start(answerWithStatusOfPath());
  EXPECT_EQ(request({.method = "POST", .url = url("/200"), .body = std::string("a")}).status, 200);
  loop.call([this] {
    server.reset();
    return 0;
  });
  start(answerWithStatusOfPath(), port);
  EXPECT_EQ(request({.method = "POST", .url = url("/201"), .body = std::string("b")}).status, 201);
}

TEST_F(HttpClientTest, SmallPiecesOfStreamsAreNotHeldBack) {
  // Bodies in several small writes each way: with Nagle's algorithm on either socket, every
  // exchange would wait tens of milliseconds for a delayed acknowledgement.
  start([](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
    co_await req.readAsString();
    co_await res.beginStream();
    for (const char* piece : {"a", "b", "c"}) co_await res.write(piece);
    co_await res.end();
  });
  constexpr int kExchanges = 40;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kExchanges; ++i) {
    auto pieces = std::make_shared<int>(0);
    RequestOptions options{.method = "POST", .url = url("/small")};
    options.body = StreamBody{3, [pieces]() -> asio::awaitable<std::string> {
                                ++*pieces;
                                co_return std::string("x");
                              }};
    ASSERT_EQ(request(std::move(options)).body, "abc");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);
}

TEST_F(HttpClientTest, StreamPiecesAreHandedBackOnceWritten) {
  start([](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
    co_await res.send(200, "text/plain", co_await req.readAsString());
  });
  auto given = std::make_shared<std::vector<std::string>>();
  auto recycled = std::make_shared<std::vector<std::string>>();
  RequestOptions options{.method = "POST", .url = url("/echo")};
  options.body = StreamBody{6,
                            [given]() -> asio::awaitable<std::string> {
                              // A piece is asked for only after the one before was given back.
                              static const std::vector<std::string> all{"ab", "cd", "ef"};
                              given->push_back(all[given->size()]);
                              co_return given->back();
                            },
                            [given, recycled](std::string spent) {
                              EXPECT_EQ(recycled->size() + 1, given->size());
                              recycled->push_back(std::move(spent));
                            }};
  EXPECT_EQ(request(std::move(options)).body, "abcdef");
  EXPECT_EQ(*recycled, (std::vector<std::string>{"ab", "cd"}));
}

TEST_F(HttpClientTest, RequestCarriesMethodHeadersAndHost) {
  std::mutex seenMutex;
  HttpHeaders seenHeaders;
  std::string seenMethod;
  start([&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
    {
      std::lock_guard lock(seenMutex);
      seenHeaders = req.headers();
      seenMethod = req.method();
    }
    co_await res.send(200, "text/plain", co_await req.readAsString());
  });
  RequestOptions options{.method = "POST", .url = url("/x?y=1")};
  options.headers.set("Content-Type", "application/json");
  options.headers.set("Content-Length", "999");  // the body's own length wins
  options.body = std::string(R"({"a":1})");
  EXPECT_EQ(request(std::move(options)).body, R"({"a":1})");

  std::lock_guard lock(seenMutex);
  EXPECT_EQ(seenMethod, "POST");
  EXPECT_EQ(seenHeaders.get("content-type"), "application/json");
  EXPECT_EQ(seenHeaders.get("content-length"), "7");
  EXPECT_EQ(seenHeaders.get("host"), "127.0.0.1:" + std::to_string(server->port()));
}

}  // namespace
}  // namespace zt::platform::http
