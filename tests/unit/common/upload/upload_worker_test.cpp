// The upload worker's task handler against scripted peers on 127.0.0.1: the request it sends,
// its final items for failures, cancel, the stall limit and the cancel-token map.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "platform/async/sleep.h"
#include "platform/http/http_request.h"
#include "platform/http/http_response.h"
#include "platform/http/http_server.h"
#include "upload_fixture.h"

namespace zt::common::test {
namespace {

namespace http = platform::http;
namespace ip = asio::ip;
using namespace std::chrono_literals;

// What the scripted receiver saw of one upload.
struct Seen {
  std::string target;
  // Empty when the header is absent, which a test can tell from an empty value.
  std::optional<std::string> contentType;
  std::optional<std::uint64_t> contentLength;
  // Counted from the chunks that arrive, independently of the declared Content-Length, so the two
  // can be checked against each other.
  std::uint64_t bodyBytes = 0;
};

// Adds a peer to the fixture. A test calls serve or serveNothing first, because task asks port()
// for the target and one of the two must be listening by then. The peer shares the fixture's loop
// with the worker, so it makes progress only while run drives that loop, and seen needs no lock.
class UploadWorkerTest : public UploadFixture {
 protected:
  // A receiver that reads the whole body and answers with status.
  void serve(int status = 200) {
    server.emplace(http::HttpServer::bind(loop.executor(), {}));
    server->start([this, status](http::HttpRequest& request,
                                 http::HttpResponse& response) -> asio::awaitable<void> {
      Seen s;
      s.target = request.target();
      s.contentType = request.headers().get("Content-Type");
      s.contentLength = request.contentLength();
      http::HttpRequest::BodySink sink = [&s](std::string_view chunk) -> asio::awaitable<void> {
        s.bodyBytes += chunk.size();
        co_return;
      };
      // The body has to be read to its end before s is stored, since push_back copies the count as
      // it stands. The answer, even a refusal, therefore goes out only after the whole body.
      co_await request.readToSink(std::move(sink));
      seen.push_back(s);
      co_await response.send(status, "application/json", R"({"message":"no"})");
    });
  }

  // A receiver that takes the connection and never reads from it.
  void serveNothing() {
    // Port 0 lets the system pick a free port, which port() reads back from the acceptor.
    acceptor.emplace(loop.executor(), ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    acceptor->async_accept([this](boost::system::error_code, ip::tcp::socket socket) {
      // Keeping the socket holds the connection open. Dropping it would close the connection, and
      // the upload would fail for that reason instead of hanging.
      held.push_back(std::move(socket));
    });
  }

  // Cancels upload id once it has been under way for a while.
  asio::awaitable<void> cancelSoon(std::int64_t id) {
    // The delay lets the upload register its cancel token first; a cancel for an id that is not
    // registered is ignored.
    co_await platform::sleepFor(200ms);
    BaseHttpUploadTask cancel = HttpUploadCancelTask{id};
    // 99 is the cancel task's own id and differs from the id it cancels.
    co_await handle(99, std::move(cancel));
  }

  int port() const { return server ? server->port() : acceptor->local_endpoint().port(); }

  // Builds an upload from a path, inline bytes, or neither. The declared size is taken as given
  // and not compared with the source, which the failure cases use.
  HttpUploadTask task(std::optional<std::string> path, std::optional<std::string> bytes,
                      std::int64_t size) const {
    HttpUploadTask t;
    t.sessionId = "s1";
    // A distinctive value, so a test can search error texts for it.
    t.token = "tok-secret";
    t.fileId = "f1";
    t.path = std::move(path);
    t.bytes = std::move(bytes);
    t.mime = "text/plain";
    t.size = size;
    t.target = Device{}.withIp("127.0.0.1").withPort(port()).withHttps(false);
    return t;
  }

  // The server, sockets and acceptor were made on the loop, so they go before the base class shuts
  // it down.
  void TearDown() override {
    if (server) server->close();
    held.clear();
    acceptor.reset();
    UploadFixture::TearDown();
  }

  std::optional<http::HttpServer> server;
  std::optional<ip::tcp::acceptor> acceptor;
  std::vector<ip::tcp::socket> held;
  std::vector<Seen> seen;
};

struct QueryCase {
  const char* name;
  // When this is empty, the expected target has no sessionId parameter at all, rather than one
  // without a value.
  std::optional<std::string> sessionId;
  std::string target;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const QueryCase& c, std::ostream* os) {
  *os << c.name;
}

class UploadQueryTest : public UploadWorkerTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(UploadQueryTest, PostsTheBodyWithQueryAndHeaders) {
  serve();
  HttpUploadTask t = task(std::nullopt, std::string(100, 'a'), 100);
  // Replaces the default "s1" from task, possibly with no session.
  t.sessionId = GetParam().sessionId;
  run(0, t);

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, GetParam().target);
  EXPECT_EQ(seen[0].contentType, "text/plain");
  EXPECT_EQ(seen[0].contentLength, 100u);
  EXPECT_EQ(seen[0].bodyBytes, 100u);
  // Sent in one write: the final item alone carries the completion.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].done);
  EXPECT_FALSE(results[0].error);
  // Compares the optional itself, so a missing value fails the check instead of being
  // dereferenced.
  EXPECT_EQ(results[0].data, 1.0);
  // A line that was never logged comes back as "", in which find returns npos, so its absence
  // fails here too.
  EXPECT_NE(perfLine("upload-start")
                .find("upload-start taskId=0 fileId=f1 size=100 sourceKind=inline-bytes "
                      "targetIp=127.0.0.1 sourcePath=-"),
            std::string::npos);
  // All 100 bytes count as a single chunk, which makes the average 100 / 1 = 100.
  EXPECT_NE(perfLine("read-finished").find("chunks=1 avgChunkBytes=100"), std::string::npos);
  EXPECT_NE(perfLine("http-progress").find("uploadedBytes=100 expectedBytes=100"),
            std::string::npos);
  EXPECT_NE(perfLine("http-finished").find("uploadedBytes=100 expectedBytes=100"),
            std::string::npos);
  // The upload's cancel token goes with it.
  EXPECT_TRUE(workerState()->cancelTokens.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadQueryTest,
    ::testing::Values(QueryCase{"WithSession", "s1",
                                "/api/zentrove/v2/upload?sessionId=s1&fileId=f1&token=tok-secret"},
                      QueryCase{"ProtocolOneReceiver", std::nullopt,
                                "/api/zentrove/v2/upload?fileId=f1&token=tok-secret"}),
    [](const auto& info) { return std::string(info.param.name); });

// make is a function because a task contains the receiver's port, known only once serve has run
// inside the test. readError tells whether the failure must also log a read-error line.
struct FailureCase {
  const char* name;
  std::function<HttpUploadTask(UploadWorkerTest&)> make;
  int status;
  std::string errorPart;
  bool readError;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class UploadFailureTest : public UploadWorkerTest,
                          public ::testing::WithParamInterface<FailureCase> {
 public:
  // Public way to the protected task, for the case lambdas, which are not members of the class.
  HttpUploadTask makeTask(std::optional<std::string> path, std::optional<std::string> bytes,
                          std::int64_t size) {
    return task(std::move(path), std::move(bytes), size);
  }
  fs::path missing() const { return root / "missing.bin"; }
  // Creates the file as a side effect, so calling it needs the root that SetUp made.
  fs::path shortFile() const {
    writePattern(root / "short.bin", 1000);
    return root / "short.bin";
  }
};

TEST_P(UploadFailureTest, EndsWithOneFinalItemCarryingTheFailure) {
  // Cases whose fault lies in the source use status 200, so their error cannot come from a refusal
  // by the receiver.
  serve(GetParam().status);
  run(4, GetParam().make(*this));
  // Counts final items only, since progress items may come before the failure.
  ASSERT_EQ(finals().size(), 1u);
  ASSERT_TRUE(finals()[0].error);
  // Copied, because finals() returns a temporary vector that is gone after this statement.
  const std::string error = *finals()[0].error;
  EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
  // The upload token must not leak into the error text.
  EXPECT_EQ(error.find("tok-secret"), std::string::npos) << error;
  EXPECT_NE(perfLine("upload-error").find("taskId=4 fileId=f1 error="), std::string::npos);
  // Checks both directions: the line must be present when the case expects a read error and absent
  // when it does not.
  EXPECT_EQ(perfLine("read-error").empty(), !GetParam().readError);
  EXPECT_TRUE(workerState()->cancelTokens.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadFailureTest,
    ::testing::Values(FailureCase{"ReceiverRefuses",
                                  [](UploadWorkerTest& t) {
                                    // FailureCase is declared before UploadFailureTest and so
                                    // takes the base type. The cast is valid because make is only
                                    // called with *this from UploadFailureTest's own test.
                                    return static_cast<UploadFailureTest&>(t).makeTask(std::nullopt,
                                                                                       "abc", 3);
                                  },
                                  403, "HTTP status 403", false},
                      FailureCase{"MissingFile",
                                  [](UploadWorkerTest& t) {
                                    auto& self = static_cast<UploadFailureTest&>(t);
                                    return self.makeTask(self.missing().string(), std::nullopt, 10);
                                  },
                                  200, "Cannot open file", true},
                      FailureCase{"NeitherPathNorBytes",
                                  [](UploadWorkerTest& t) {
                                    return static_cast<UploadFailureTest&>(t).makeTask(
                                        std::nullopt, std::nullopt, 10);
                                  },
                                  200, "neither a path nor bytes", false},
                      FailureCase{"FileShorterThanDeclared",
                                  [](UploadWorkerTest& t) {
                                    auto& self = static_cast<UploadFailureTest&>(t);
                                    // The file holds 1000 bytes but 5000 are declared, so the
                                    // source runs out 4000 bytes early.
                                    return self.makeTask(self.shortFile().string(), std::nullopt,
                                                         5000);
                                  },
                                  200, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr std::uint64_t kBigBody = 64ull << 20;  // far more than the socket buffers hold

TEST_F(UploadWorkerTest, UploadWithoutProgressFailsAfterTheStallLimit) {
  serveNothing();
  // Must come before run, which builds the container with this value on first use.
  stallTimeout = 300ms;
  writePattern(root / "big.bin", kBigBody);
  const auto started = std::chrono::steady_clock::now();
  run(1, task((root / "big.bin").string(), std::nullopt, kBigBody));
  ASSERT_EQ(finals().size(), 1u);
  ASSERT_TRUE(finals()[0].error);
  EXPECT_NE(finals()[0].error->find("no progress"), std::string::npos) << *finals()[0].error;
  // Far above the 300 ms limit, to leave room for a slow machine while still catching an upload
  // that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(UploadWorkerTest, CancelTaskStopsARunningUploadAndUnknownIdsAreIgnored) {
  serveNothing();
  writePattern(root / "big.bin", kBigBody);
  // Also builds the container, so the real upload below runs against the same worker state.
  run(50, HttpUploadCancelTask{12345});  // nothing registered under it
  EXPECT_TRUE(results.empty());

  // This only queues the coroutine; its 200 ms begin when the next run drives the loop, so the
  // cancel lands in the middle of that upload.
  asio::co_spawn(loop.context(), cancelSoon(2), asio::detached);
  run(2, task((root / "big.bin").string(), std::nullopt, kBigBody));
  ASSERT_EQ(finals().size(), 1u);
  ASSERT_TRUE(finals()[0].error);
  // The peer never reads here either, so the text is what tells a cancel from the stall limit's
  // "no progress".
  EXPECT_NE(finals()[0].error->find("cancelled"), std::string::npos) << *finals()[0].error;
  EXPECT_TRUE(workerState()->cancelTokens.empty());
}

}  // namespace
}  // namespace zt::common::test
