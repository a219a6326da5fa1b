/*
 * Runs a real HTTP server on loopback and checks what clients get back from it, from request
 * parsing and body framing to timeouts, connection caps, failing handlers and rebinding a port. A
 * test hands start() a coroutine handler, writes raw request bytes through a RawClient or goes
 * through HttpClient or curl, then checks the answer and whether the connection stays open. The
 * server lives on the fixture's loop while the test body runs beside it, so calls on the server go
 * through loop.call. What handlers record is shared under a mutex or an atomic, or is read once
 * the answer has arrived. Where the order of events matters, a test waits for a response or polls
 * with eventually before its next step.
 */
#include "platform/http/http_server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

#include "allocation_probe.h"
#include "platform/http/http_client.h"
#include "platform/http/http_error.h"
#include "test_support.h"
#include "tests/support/eventually.h"

namespace zt::platform::http {
namespace {

using test::LoopThread;
using test::RawClient;
using ::testing::HasSubstr;
using zt::testing::eventually;

// Holds one loop and at most one server per test. The server is optional so that a test can
// destroy it and start another within the same test, as the port reuse test does.
class HttpServerTest : public ::testing::Test {
 protected:
  // The server is destroyed through the loop it was bound to, not by the fixture's destructor on
  // the test's thread, where it could race with handlers still running. Resetting an already empty
  // optional does nothing, so a test may have dropped the server itself.
  void TearDown() override {
    loop.call([this] {
      server.reset();
      return 0;
    });
  }

  // Binds and starts in one step on the loop and returns the port actually bound. The lambda can
  // capture by reference because loop.call hands back its result, so the arguments outlive its
  // run. A second call replaces the server held so far.
  std::uint16_t start(HttpServer::Handler handler, BindOptions options = {}) {
    return loop.call([&] {
      server.emplace(HttpServer::bind(loop.executor(), options));
      server->start(std::move(handler));
      return server->port();
    });
  }

  // Sends one request with a client that lives just as long as the exchange, and returns the
  // complete answer.
  Response request(RequestOptions options, ClientOptions clientOptions = {}) {
    // The options are passed as parameters, not captured: a coroutine copies or moves its
    // parameters into its own frame, while captures stay in the lambda object, which may be gone
    // when the coroutine resumes.
    return loop.run([](asio::any_io_executor executor, RequestOptions options,
                       ClientOptions clientOptions) -> asio::awaitable<Response> {
      HttpClient client(executor, clientOptions);
      co_return co_await client.request(std::move(options));
    }(loop.executor(), std::move(options), clientOptions));
  }

  // The count is fetched on the loop, since connections come and go there. It is a snapshot, so
  // tests that expect a change poll it with eventually.
  std::size_t openConnections() {
    return loop.call([this] { return server->openConnections(); });
  }

  std::uint16_t startAnsweringOk(BindOptions options) {
    return start(
        [](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
          co_await res.send(200, "text/plain", "ok");
        },
        std::move(options));
  }

  // Reads the port from the running server, so it needs a prior start(), and after a restart it
  // follows the new server.
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + std::string(path);
  }

  // Declared before the server so that it is destroyed after it: members are destroyed in reverse
  // order, and the server holds this loop's executor.
  LoopThread loop;
  std::optional<HttpServer> server;
};

// What the handler saw of the latest request. The handler writes it and the test reads it from
// another thread, hence the mutex. The optional keeps a missing header apart from an empty one.
struct Seen {
  std::mutex mutex;
  std::string method;
  std::string path;
  QueryMap query;
  std::optional<std::string> custom;
  std::string remoteAddress;
};

struct TargetCase {
  std::string method;
  std::string target;
  std::string path;
  QueryMap query;
};

TEST_F(HttpServerTest, HandlerSeesMethodPathQueryHeadersAndAddress) {
  Seen seen;
  const std::uint16_t port =
      start([&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        {
          // The inner block releases the lock before co_await. A mutex held across a suspension
          // would block the test's thread for as long as the send takes, and could be unlocked
          // from another thread than the one that locked it.
          std::lock_guard lock(seen.mutex);
          seen.method = req.method();
          seen.path = req.path();
          seen.query = req.query();
          seen.custom = req.headers().get("x-custom");
          seen.remoteAddress = req.remoteAddress();
        }
        co_await res.send(200, "text/plain", "ok");
      });

  // The table fixes the parsing rules: in a query %20 and + both become a space, a key without =
  // gets an empty value, and the last of repeated keys wins, so k=1&k=2 gives 2. The path keeps
  // its escapes, as /p%20q shows, and an absolute target loses its scheme and host, leaving /abs.
  // A bare ? gives an empty query.
  const std::vector<TargetCase> cases = {
      {"GET", "/api/zentrove/v2/info?x=1", "/api/zentrove/v2/info", {{"x", "1"}}},
      {"POST",
       "/a/b?name=hello%20world&plus=a+b&flag",
       "/a/b",
       {{"name", "hello world"}, {"plus", "a b"}, {"flag", ""}}},
      {"PUT", "/p?k=1&k=2", "/p", {{"k", "2"}}},
      {"OPTIONS", "/p%20q", "/p%20q", {}},
      {"PATCH", "/?", "/", {}},
      {"GET", "http://peer.invalid:8080/abs?z=9", "/abs", {{"z", "9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    RawClient client(port);
    // The header goes out as X-CUSTOM while the handler asks for x-custom, so the lookup must
    // ignore case.
    client.send(c.method + " " + c.target +
                " HTTP/1.1\r\nHost: x\r\nX-CUSTOM: value\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.readResponse().result_int(), 200u);
    // The answer has been read by now, and the handler fills in all fields before it sends, so
    // they belong to this case and not to the previous one.
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.query, c.query);
    EXPECT_EQ(seen.custom, "value");
    EXPECT_EQ(seen.remoteAddress, "127.0.0.1");
  }
}

TEST_F(HttpServerTest, KeepAliveAnswersPipelinedRequestsInOrder) {
  std::mutex mutex;
  // Collects the client port of every request. Three requests that leave one entry in the set must
  // have shared a single connection.
  std::set<std::uint16_t> remotePorts;
  const std::uint16_t port =
      start([&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        {
          std::lock_guard lock(mutex);
          remotePorts.insert(req.remotePort());
        }
        // The first answer is the slowest: order must still hold.
        if (req.path() == "/first") co_await test::sleepFor(std::chrono::milliseconds(100));
        co_await res.send(200, "text/plain", req.path());
      });

  RawClient client(port);
  // All three requests leave in one write, so the later two are already waiting while the first
  // handler sleeps. The last one carries a body that its handler never reads, and the connection
  // must still be kept alive.
  client.send(
      "GET /first HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /second HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /third HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  for (const char* path : {"/first", "/second", "/third"}) {
    const auto response = client.readResponse();
    EXPECT_EQ(response.body(), path);
    EXPECT_TRUE(response.keep_alive());
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(remotePorts.size(), 1u);
  EXPECT_EQ(openConnections(), 1u);
}

// One request body as it travels on the wire and as the handler should see it. The expected length
// is the text of the X-Length header that the handler sends back, "none" when the request declares
// no length.
struct BodyCase {
  std::string name;
  std::string head;  // request line and headers, without the blank line
  std::string body;  // bytes after the blank line
  std::string expected;
  std::string expectedLength;
};

TEST_F(HttpServerTest, BodiesOfEveryFramingReachTheHandlerExactly) {
  const std::uint16_t port =
      start([](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        // Taken before the body is read, so it reflects the request head alone. A chunked request
        // has no length to report, while a GET without any body reports 0.
        const auto length = req.contentLength();
        res.headers().set("X-Length", length ? std::to_string(*length) : "none");
        // The argument is awaited first, so the body is read to its end before the first byte of
        // the answer goes out.
        co_await res.send(200, "application/octet-stream", co_await req.readAsString());
      });

  // In the chunked case the sizes 5 and 6 cover "hello" and " world" with its leading space, 11
  // bytes once the framing is gone. Extensions and trailers must vanish as well. The binary case
  // holds a NUL and a line break, so its strings are built with an explicit length of 4; a plain
  // literal would stop at the NUL.
  const std::vector<BodyCase> cases = {
      {"content-length", "POST /x HTTP/1.1\r\nContent-Length: 11", "hello world", "hello world",
       "11"},
      {"chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked",
       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", "none"},
      {"chunked with extension and trailer", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked",
       "5;ext=1\r\nhello\r\n0\r\nX-Trailer: t\r\n\r\n", "hello", "none"},
      {"empty", "POST /x HTTP/1.1\r\nContent-Length: 0", "", "", "0"},
      {"no body", "GET /x HTTP/1.1", "", "", "0"},
      {"binary", "POST /x HTTP/1.1\r\nContent-Length: 4", std::string("\0\r\n\xff", 4),
       std::string("\0\r\n\xff", 4), "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    // A second request right behind: the body must have been consumed to its exact end.
    client.send(c.head + "\r\nHost: x\r\n\r\n" + c.body + "GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = client.readResponse();
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response.body(), c.expected);
    EXPECT_EQ(response["X-Length"], c.expectedLength);
    EXPECT_EQ(client.readResponse().result_int(), 200u);
  }
}

TEST_F(HttpServerTest, ReadAsStringRefusesBodiesOverItsLimit) {
  // Minus one means that no refusal happened. The check below swaps it back to -1 after each case,
  // so a case that is not refused cannot pass on the value left by the one before.
  std::atomic<int> bytesReadBeforeRefusal{-1};
  const std::uint16_t port =
      start([&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        try {
          co_await req.readAsString(5);
          co_await res.send(200, "text/plain", "accepted");
        } catch (const BodyTooLargeError&) {
          bytesReadBeforeRefusal = static_cast<int>(req.bodyBytesRead());
        }
        // The refusal is sent after the try block because C++ does not allow co_await inside a
        // catch handler. headersSent tells whether the normal answer has already gone out.
        if (!res.headersSent()) co_await res.send(413, "text/plain", "too large");
      });

  struct Case {
    std::string name;
    std::string request;
    int bytesRead;
  };
  // The limit is 5 in both cases. The declared 11 is refused with nothing read, while the chunked
  // body shows its size only as it arrives: its single chunk of b, hexadecimal for 11, has been
  // read by the time the limit trips.
  const std::vector<Case> cases = {
      // A declared length is judged before the body is touched.
      {"content-length", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world", 0},
      {"chunked",
       "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nb\r\nhello "
       "world\r\n0\r\n\r\n",
       11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    client.send(c.request);
    const auto response = client.readResponse();
    EXPECT_EQ(response.result_int(), 413u);
    EXPECT_EQ(bytesReadBeforeRefusal.exchange(-1), c.bytesRead);
  }
}

TEST_F(HttpServerTest, UploadOf200MiBStreamsIntoAFileInChunks) {
  constexpr std::uint64_t kSize = 200ull * 1024 * 1024;
  test::TempDir dir;
  const auto source = dir.path() / "source.bin";
  const auto target = dir.path() / "target.bin";
  test::writePatternFile(source, kSize);

  // Plain variables are enough here: the handler changes them while it serves the one request, and
  // the test looks at them after request() has returned.
  std::size_t chunks = 0;
  std::size_t largestChunk = 0;
  start([&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
    std::ofstream out(target, std::ios::binary);
    const std::uint64_t total =
        co_await req.readToSink([&](std::string_view chunk) -> asio::awaitable<void> {
          ++chunks;
          largestChunk = std::max(largestChunk, chunk.size());
          out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
          co_return;
        });
    // Closed before the answer is sent, so that buffered bytes are on file when the test compares
    // sizes and contents.
    out.close();
    co_await res.send(200, "text/plain", std::to_string(total));
  });

  // A peak never falls, so it is sampled after the source file has been written and before the
  // transfer. The growth also covers the client, which runs in this process, so neither side may
  // hold the 200 MiB body.
  const std::uint64_t peakBefore = test::peakResidentBytes();
  RequestOptions options;
  options.method = "POST";
  options.url = url("/upload");
  options.body = FileBody{source};
  const Response response = request(std::move(options));
  const std::uint64_t peakGrowth = test::peakResidentBytes() - peakBefore;

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::to_string(kSize));
  EXPECT_EQ(std::filesystem::file_size(target), kSize);
  // This and the next bound belong together: with chunks of at most 1 MiB, 200 MiB needs at least
  // 200 of them.
  EXPECT_LE(largestChunk, 1024u * 1024u);
  EXPECT_GE(chunks, 200u);
  EXPECT_LT(peakGrowth, 64u * 1024 * 1024) << "the body was held in memory";

  std::ifstream a(source, std::ios::binary);
  std::ifstream b(target, std::ios::binary);
  std::string blockA(1 << 20, '\0');
  std::string blockB(1 << 20, '\0');
  // The size is a whole multiple of the 1 MiB block, so 200 rounds cover the file without a short
  // last read. Comparing by block keeps memory low and the failure message tells where the files
  // part.
  for (std::uint64_t done = 0; done < kSize; done += blockA.size()) {
    a.read(blockA.data(), static_cast<std::streamsize>(blockA.size()));
    b.read(blockB.data(), static_cast<std::streamsize>(blockB.size()));
    ASSERT_EQ(blockA, blockB) << "first difference in the block at " << done;
  }
}

struct UnreadBodyCase {
  std::string name;
  std::string request;
  bool keptOpen;
};

// What happens to the connection depends on how the body was framed as well as on its size: three
// declared bytes are skipped and the connection lives on, while the same three bytes sent chunked
// end it, as do 2 MiB of declared body. The 403 must arrive in each case.
TEST_F(HttpServerTest, UnreadBodyIsReadPastWhenSmallElseTheConnectionEnds) {
  const std::uint16_t port = start([](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    co_await res.send(403, "text/plain", "refused");
  });
  const std::string big(2 * 1024 * 1024, 'b');
  const std::vector<UnreadBodyCase> cases = {
      {"small", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", true},
      {"large",
       "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" +
           big,
       false},
      {"chunked",
       "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    // The request is written from a second thread because 2 MiB may not fit in the socket buffers.
    // If the server answers before it has taken the whole body, a blocking send on this thread
    // would keep the test from reading that answer.
    std::thread writer([&] { client.send(c.request); });
    const auto response = client.readResponse();
    writer.join();
    EXPECT_EQ(response.result_int(), 403u) << "the answer must survive the unread body";
    EXPECT_EQ(response.keep_alive(), c.keptOpen);
    if (c.keptOpen) {
      // A second answer on the same connection shows that the leftover body was not mistaken for
      // the start of the next request.
      client.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(client.readResponse().result_int(), 403u);
    } else {
      EXPECT_TRUE(client.closedByPeer());
    }
  }
}

struct NoBodyCase {
  std::string method;
  int status;
  bool streamed;
  std::string contentLength;  // expected field, "" when absent
};

TEST_F(HttpServerTest, HeadAnd204And304AnswersCarryNoBody) {
  const std::uint16_t port =
      start([](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        // The path carries the wanted status, so /204 becomes 204, and a streamed key in the
        // query, even without a value, selects the streaming calls.
        const int status = std::stoi(req.path().substr(1));
        if (req.queryParameter("streamed")) {
          res.setStatus(status);
          co_await res.beginStream(5);
          co_await res.write("12345");
          co_await res.end();
        } else {
          co_await res.send(status, "application/json", "{\"a\":1}");
        }
      });
  // HEAD keeps the length that a GET would have announced, 7 for {"a":1} and 5 for the stream,
  // whereas 204 and this 304 carry no Content-Length at all.
  const std::vector<NoBodyCase> cases = {
      {"HEAD", 200, false, "7"}, {"HEAD", 200, true, "5"}, {"POST", 204, false, ""},
      {"POST", 204, true, ""},   {"GET", 304, false, ""},
  };
  RawClient client(port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status) + (c.streamed ? " streamed" : ""));
    client.send(c.method + " /" + std::to_string(c.status) + (c.streamed ? "?streamed" : "") +
                " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    // The reader has to be told about HEAD: the answer announces a length but no body follows,
    // which cannot be seen from its bytes.
    const auto response = client.readResponse(c.method == "HEAD");
    EXPECT_EQ(response.result_int(), static_cast<unsigned>(c.status));
    // Beast returns an empty string for a field that is not there, which is why the table writes
    // an absent length as "".
    EXPECT_EQ(response[boost::beast::http::field::content_length], c.contentLength);
    EXPECT_TRUE(response.body().empty());
  }
  // Had any body bytes gone out, this answer would not parse.
  client.send("GET /200 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.readResponse().body(), "{\"a\":1}");
}

TEST_F(HttpServerTest, ExpectContinueIsAnsweredWhenTheHandlerReadsTheBody) {
  const std::uint16_t port =
      start([](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        co_await res.send(200, "text/plain", co_await req.readAsString());
      });
  RawClient client(port);
  client.send("POST /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  std::string interim;
  // The interim answer is exactly 25 bytes: 21 for the status line and 4 for the two line breaks.
  // It may arrive in pieces, so reads are joined until that many are there, and an empty read ends
  // the test instead of looping forever.
  while (interim.size() < 25) {
    const std::string more = client.readSome();
    ASSERT_FALSE(more.empty()) << "no 100 Continue";
    interim += more;
  }
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  // The body goes out only now, so the interim answer must have been sent while the handler was
  // already waiting in readAsString.
  client.send("hello");
  const auto response = client.readResponse();
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_EQ(response.body(), "hello");
}

TEST_F(HttpServerTest, ExpectContinueIsNotSentWhenTheHandlerAnswersFirst) {
  const std::uint16_t port = start([](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    co_await res.send(403, "application/json", R"({"message":"Invalid token"})");
  });
  RawClient client(port);
  // The five announced bytes are never sent. The handler refuses without reading, so the server
  // has no reason to invite them and must end the connection after its answer.
  client.send("POST /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  const auto response = client.readResponse();
  EXPECT_EQ(response.result_int(), 403u);
  EXPECT_FALSE(response.keep_alive()) << "the unread body makes the connection unusable";
  EXPECT_TRUE(client.closedByPeer());
}

TEST_F(HttpServerTest, CurlUploadWithExpectContinueGoesThroughAtOnce) {
  if (!test::haveCurl()) GTEST_SKIP() << "curl is not installed";
  constexpr std::uint64_t kSize = 3 * 1024 * 1024;
  test::TempDir dir;
  const auto source = dir.path() / "source.bin";
  test::writePatternFile(source, kSize);
  std::atomic<std::uint64_t> received{0};
  const std::uint16_t port =
      start([&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        // Stored before the answer is sent, so the total is final once curl has its 200 and exits.
        received =
            co_await req.readToSink([](std::string_view) -> asio::awaitable<void> { co_return; });
        co_await res.send(200, "text/plain", "done");
      });

  // Without our 100 Continue curl would wait the full 20 s before sending the body.
  const std::string command =
      "curl -s -o /dev/null -w '%{http_code}' --expect100-timeout 20 "
      "-H 'Expect: 100-continue' --data-binary @" +
      source.string() + " http://127.0.0.1:" + std::to_string(port) + "/up";
  // The limit of 10 seconds checked below lies well under curl's 20 second wait, so a missing
  // interim answer fails the test even though the upload itself would succeed in the end.
  const auto started = std::chrono::steady_clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char output[64] = {};
  // The answer's body goes to /dev/null and -w prints just the status code, so the pipe carries
  // nothing but "200". One byte of the buffer stays unused, and the string is built from the count
  // that was read.
  const std::size_t n = std::fread(output, 1, sizeof output - 1, pipe);
  ::pclose(pipe);
  EXPECT_EQ(std::string(output, n), "200");
  EXPECT_EQ(received.load(), kSize);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Covers two kinds of open connection: one idle after a finished request and one whose handler
// waits for the rest of its body. Closing must cut both, make the waiting read throw, and stop the
// listener.
TEST_F(HttpServerTest, ForcedCloseCutsOpenConnectionsAndFailsRunningHandlers) {
  std::atomic<bool> reading{false};
  std::mutex mutex;
  std::string handlerError;
  const std::uint16_t port =
      start([&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        if (req.path() == "/quick") {
          co_await res.send(200, "text/plain", "ok");
          co_return;
        }
        reading = true;
        try {
          co_await req.readAsString();
        } catch (const ConnectionError& e) {
          std::lock_guard lock(mutex);
          handlerError = e.what();
          // The error is noted and passed on, so the server also sees a handler that failed.
          throw;
        }
      });

  RawClient idle(port);
  idle.send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.readResponse().result_int(), 200u);

  RawClient uploading(port);
  uploading.send("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nonly a part");
  // Without this wait, close() could run before the handler is reached, and there would be no
  // pending read to fail. The client sends 11 of the 1000 announced bytes, so the read cannot
  // finish by itself.
  ASSERT_TRUE(eventually([&] { return reading.load(); }));

  loop.call([this] {
    server->close();
    return 0;
  });
  EXPECT_TRUE(uploading.closedByPeer());
  EXPECT_TRUE(idle.closedByPeer());
  // The server object still exists after close(), so it can be asked for its count. The wait gives
  // the connections time to unwind before the handler's error is examined.
  EXPECT_TRUE(eventually([&] { return openConnections() == 0; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_THAT(handlerError, HasSubstr("Connection closed"));
  }
  EXPECT_THROW(RawClient{port}, boost::system::system_error) << "still listening";
}

TEST_F(HttpServerTest, SilentBodyFailsAfterTheIdleLimitWhileASlowOneGoesThrough) {
  std::mutex mutex;
  std::vector<std::string> outcomes;
  BindOptions options;
  // The limit applies to the gap between bytes, not to the whole body: six bytes 100 ms apart take
  // about 600 ms, twice the limit, yet no gap comes near 300 ms.
  options.bodyIdleTimeout = std::chrono::milliseconds(300);
  const std::uint16_t port = start(
      [&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        std::string outcome;
        try {
          outcome = "read " + std::to_string((co_await req.readAsString()).size());
        } catch (const ConnectionError& e) {
          outcome = e.what();
        }
        {
          // The outcome is stored before the answer goes out. Reading the slow client's answer
          // before the silent client starts therefore guarantees the order of the two entries.
          std::lock_guard lock(mutex);
          outcomes.push_back(outcome);
        }
        co_await res.send(200, "text/plain", "ok");
      },
      options);

  // Both bodies take longer than the limit in total; only the silent one pauses beyond it.
  RawClient slow(port);
  slow.send("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\n");
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    slow.send("x");
  }
  EXPECT_EQ(slow.readResponse().result_int(), 200u);

  RawClient silent(port);
  silent.send("POST /silent HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nxx");
  // The lock is taken afresh on each poll and released in between, or the handler could never add
  // its entry. The result is not needed, since the assertion below checks the size again.
  eventually([&] {
    std::lock_guard lock(mutex);
    return outcomes.size() == 2;
  });
  std::lock_guard lock(mutex);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0], "read 6");
  EXPECT_THAT(outcomes[1], HasSubstr("Request body could not be read"));
  // The stalled sender learns the outcome from an answer, not from a cut connection.
  EXPECT_EQ(silent.readResponse().result_int(), 200u);
  EXPECT_TRUE(silent.closedByPeer());
}

TEST_F(HttpServerTest, WholeBodiesAndHeadsMustArriveByTheRequestDeadline) {
  std::mutex mutex;
  std::vector<std::string> outcomes;
  BindOptions options;
  // Wide margins: a loaded machine must not turn a 100 ms gap into silence.
  options.bodyIdleTimeout = std::chrono::milliseconds(1000);
  // Every trickled transfer here lasts about 2 seconds, 20 pieces at 100 ms, so it overruns the
  // 1200 ms deadline while each gap stays far below the idle limit of 1000 ms. Any cut must
  // therefore come from the deadline.
  options.requestDeadline = std::chrono::milliseconds(1200);
  const std::uint16_t port = start(
      [&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        std::string outcome;
        try {
          if (req.path() == "/whole") {
            outcome = "read " + std::to_string((co_await req.readAsString()).size());
          } else {
            std::size_t total = 0;
            for (;;) {
              const std::string_view piece = co_await req.readSome();
              // An empty piece marks the end of the body. Reading piece by piece leaves the body
              // outside the request deadline, unlike readAsString, which must have it whole in
              // time.
              if (piece.empty()) break;
              total += piece.size();
            }
            outcome = "streamed " + std::to_string(total);
          }
        } catch (const ConnectionError& e) {
          outcome = e.what();
        }
        {
          std::lock_guard lock(mutex);
          outcomes.push_back(req.path() + ": " + outcome);
        }
        // The outcome is also the answer's body, so the client can see whether its request timed
        // out or how many bytes were streamed.
        co_await res.send(200, "text/plain", outcome);
      },
      options);
  // Sends one byte every 100 ms and stops early once the connection is gone: a cut in the middle
  // is an expected result here, and an escaping exception would end the test.
  const auto trickle = [](RawClient& client, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      try {
        client.send("x");
      } catch (const boost::system::system_error&) {
        return;  // cut
      }
    }
  };

  // Each byte comes well within the idle limit; the whole takes longer than the deadline.
  RawClient whole(port);
  whole.send("POST /whole HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n");
  trickle(whole, 20);
  const auto late = whole.readResponse();
  EXPECT_THAT(late.body(), HasSubstr("timed out"));
  EXPECT_TRUE(whole.closedByPeer());

  // A streamed body (a file) may be slow as long as it never falls silent.
  RawClient streamed(port);
  streamed.send("POST /streamed HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n");
  trickle(streamed, 20);
  EXPECT_EQ(streamed.readResponse().body(), "streamed 20");

  // A head is bounded the same way, from its first byte.
  RawClient head(port);
  // Each line sent after this one is a complete header, but the blank line that ends the head
  // never comes, so no handler may start. The two outcomes counted at the end belong to the two
  // bodies above.
  head.send("GET /head HTTP/1.1\r\n");
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    try {
      head.send("X: y\r\n");
    } catch (const boost::system::system_error&) {
      break;
    }
  }
  EXPECT_TRUE(head.closedByPeer());
  std::lock_guard lock(mutex);
  EXPECT_EQ(outcomes.size(), 2u) << "the trickled head reached a handler";
}

TEST_F(HttpServerTest, BodyBuffersGrowWithTheBytesThatCameNotTheDeclaredLength) {
  std::atomic<int> finished{0};
  const std::uint16_t port = start([&](HttpRequest& req, HttpResponse&) -> asio::awaitable<void> {
    // The body always ends early, so the read throws. The error is swallowed so that the counter
    // is raised either way and the test knows when to look at the allocations.
    try {
      if (req.path() == "/whole") {
        co_await req.readAsString();
      } else {
        while (!(co_await req.readSome()).empty()) {
        }
      }
    } catch (const ConnectionError&) {
    }
    ++finished;
  });
  struct Case {
    std::string name;
    std::string request;
  };
  // All three announce 30,000,000 bytes, the last as a chunk size of 1c9c380 in hexadecimal, and
  // deliver one. A buffer sized from the announcement would far exceed the 128 KiB allowed below.
  const std::vector<Case> cases = {
      {"whole", "POST /whole HTTP/1.1\r\nHost: x\r\nContent-Length: 30000000\r\n\r\nx"},
      {"streamed", "POST /streamed HTTP/1.1\r\nHost: x\r\nContent-Length: 30000000\r\n\r\nx"},
      {"chunked",
       "POST /whole HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1c9c380\r\nx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter keeps rising over the cases, so each one waits for a value above its own
    // starting point. The probe is reset after the table has been built, which keeps those
    // allocations out of the measurement.
    const int before = finished;
    test::resetLargestAllocation();
    {
      RawClient client(port);
      client.send(c.request);
      client.shutdownSend();  // the body ends after one byte
      ASSERT_TRUE(eventually([&] { return finished > before; }));
    }
    EXPECT_LT(test::largestAllocation(), 128u * 1024) << "sized by the declared length";
  }
}

TEST_F(HttpServerTest, MalformedChunkedBodyReachesTheHandlerWhichCanStillAnswer) {
  const std::uint16_t port =
      start([](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        try {
          co_await req.readAsString();
          co_await res.send(200, "text/plain", "read");
        } catch (const MalformedBodyError& e) {
          EXPECT_THAT(e.what(), HasSubstr("malformed"));
        }
        // Sent outside the catch block, where co_await is not allowed. That this answer gets
        // through shows that a broken body does not take away the handler's ability to reply.
        if (!res.headersSent()) co_await res.send(400, "text/plain", "malformed");
      });
  // The first body has a chunk size that is not hexadecimal. In the second the size is right, but
  // XX stands where the line break after the five bytes must be. The server can no longer tell
  // where the next request starts, so the connection ends after the 400.
  for (const std::string body : {"zz\r\nhello\r\n0\r\n\r\n", "5\r\nhelloXX0\r\n\r\n"}) {
    SCOPED_TRACE(body);
    RawClient client(port);
    client.send("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + body);
    const auto response = client.readResponse();
    EXPECT_EQ(response.result_int(), 400u);
    EXPECT_FALSE(response.keep_alive());
    EXPECT_TRUE(client.closedByPeer());
  }
}

// Connection caps: every request answered "ok" on a connection kept open.
bool answersOk(RawClient& client) {
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  return client.readResponse().body() == "ok";
}

// Follows the open count step by step: five from one address, a sixth refused, three from a second
// address making eight, then a ninth that takes the place of the oldest idle one. A last attempt
// from the first address is refused although it holds four, below its cap of five, because the
// server is crowded.
TEST_F(HttpServerTest, OverTheCapsTheNewestFromOneAddressIsRefusedAndOtherwiseTheIdlestCloses) {
  BindOptions options;
  options.maxConnections = 8;  // crowded from 6 on
  options.maxConnectionsPerAddress = 5;
  const std::uint16_t port = startAnsweringOk(options);
  // Waiting for the count after each connect makes the server accept them one by one, so the first
  // client in the list really is the one idle longest.
  const auto opened = [&](std::size_t n) {
    return eventually([&] { return openConnections() == n; });
  };

  // Idle connections, as a flood leaves them.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 5; ++i) {
    flood.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
    ASSERT_TRUE(opened(flood.size()));
  }
  RawClient overAddressCap(port, "127.0.0.2");
  EXPECT_TRUE(overAddressCap.closedByPeer()) << "a sixth from one address";

  // A crowded server still lets in a device with few connections, up to the total.
  std::vector<std::unique_ptr<RawClient>> device;
  for (int i = 0; i < 3; ++i) {
    device.push_back(std::make_unique<RawClient>(port, "127.0.0.3"));
    // The five flood connections are still open, so the count runs 6, 7, 8.
    ASSERT_TRUE(opened(6 + device.size() - 1));
  }
  EXPECT_TRUE(answersOk(*device.back()));
  ASSERT_TRUE(opened(8));

  // A full table lets a newcomer in and closes the connection idle longest instead.
  RawClient newcomer(port, "127.0.0.4");
  EXPECT_TRUE(answersOk(newcomer)) << "a ninth in total";
  EXPECT_TRUE(flood.front()->closedByPeer()) << "the oldest idle connection made room";
  EXPECT_TRUE(answersOk(*device.back())) << "one that moved bytes lately stays";
  EXPECT_EQ(openConnections(), 8u);

  RawClient crowdedOut(port, "127.0.0.2");
  EXPECT_TRUE(crowdedOut.closedByPeer()) << "an address holding many, while crowded";
  // The two refusals are the sixth connection and the last attempt. The newcomer counts as an
  // eviction instead, because it was let in and another connection paid for it.
  EXPECT_EQ(loop.call([this] { return server->refusedConnections(); }), 2u);
  EXPECT_EQ(loop.call([this] { return server->evictedConnections(); }), 1u);
}

TEST_F(HttpServerTest, KnownAddressesKeepPlacesThatStrangersCannotTake) {
  BindOptions options;
  options.maxConnections = 16;  // two kept for known addresses
  // Equal to the total, so the cap per address never decides anything in this test.
  options.maxConnectionsPerAddress = 16;
  options.isKnownAddress = [](const std::string& address) { return address == "127.0.0.9"; };
  const std::uint16_t port = startAnsweringOk(options);
  const auto evicted = [this] {
    return loop.call([this] { return server->evictedConnections(); });
  };

  // A flood from many addresses, one idle connection each: past fourteen, every stranger
  // closes the oldest stranger's connection.
  std::vector<std::unique_ptr<RawClient>> strangers;
  for (int i = 0; i < 16; ++i) {
    strangers.push_back(std::make_unique<RawClient>(port, "127.0.1." + std::to_string(i + 1)));
    // Strangers may hold 16 - 2 = 14 places. The count climbs to 14 and stays there while the
    // fifteenth and sixteenth each push out the oldest, so the count alone cannot show that those
    // two were accepted; the wait for two evictions does.
    const auto held = static_cast<std::size_t>(std::min(i + 1, 14));
    ASSERT_TRUE(eventually([&] { return openConnections() == held; })) << i;
  }
  EXPECT_TRUE(eventually([&] { return evicted() == 2u; }));
  EXPECT_TRUE(strangers[0]->closedByPeer());
  EXPECT_TRUE(strangers[1]->closedByPeer());

  // The known device takes the kept places, then a stranger's.
  std::vector<std::unique_ptr<RawClient>> known;
  // Fourteen strangers and two known connections fill the 16 places. The third known one must
  // evict, and strangers[2] is the oldest left after the first two have gone.
  for (int i = 0; i < 3; ++i) {
    known.push_back(std::make_unique<RawClient>(port, "127.0.0.9"));
    EXPECT_TRUE(answersOk(*known.back())) << i;
  }
  EXPECT_EQ(openConnections(), 16u);
  EXPECT_EQ(evicted(), 3u);
  EXPECT_TRUE(strangers[2]->closedByPeer()) << "the oldest stranger made room";

  // A stranger newcomer still gets in, at a stranger's cost, never a known device's.
  RawClient newcomer(port, "127.0.2.1");
  EXPECT_TRUE(answersOk(newcomer));
  EXPECT_TRUE(strangers[3]->closedByPeer());
  // All three known connections must still answer after the newcomer got in, which shows that
  // strangers[3] was the one to go.
  for (auto& client : known) EXPECT_TRUE(answersOk(*client));
  EXPECT_EQ(loop.call([this] { return server->refusedConnections(); }), 0u);
}

// One way for a handler to misbehave, with the answer the client should still get. When the status
// is 0 the last two fields are not looked at.
struct FailureCase {
  std::string path;
  HttpServer::Handler handler;
  int status;  // 0: the connection is cut after the head
  std::string body;
  bool connectionUsable;
};

TEST_F(HttpServerTest, HandlersThatFailOrForgetStillGetTheirRequestAnswered) {
  // The outcome depends on how far the answer had come. Before anything is sent, an exception or a
  // missing answer turns into a 500 with a JSON message. After a complete answer a late exception
  // changes nothing for the client. In the middle of a stream just 3 of the 10 announced bytes are
  // out, so cutting the connection is the only way left to signal failure.
  const std::vector<FailureCase> cases = {
      {"/throws",
       [](HttpRequest&, HttpResponse&) -> asio::awaitable<void> {
         throw std::runtime_error("boom");
         // Never reached, but it makes the lambda a coroutine. Without it the exception would be
         // thrown by the call itself instead of by awaiting the result.
         co_return;
       },
       500, R"({"message":"boom"})", true},
      {"/forgets", [](HttpRequest&, HttpResponse&) -> asio::awaitable<void> { co_return; }, 500,
       R"({"message":"Request was not answered"})", true},
      {"/answers-then-throws",
       [](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
         co_await res.send(201, "text/plain", "created");
         throw std::runtime_error("late");
       },
       201, "created", true},
      {"/answers-twice",
       [](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
         co_await res.send(200, "text/plain", "first");
         try {
           co_await res.send(200, "text/plain", "second");
         } catch (const HttpError& e) {
           // Any other error is thrown again, so just the expected refusal of a second answer is
           // accepted silently.
           if (std::string(e.what()) != "Header already sent") throw;
         }
       },
       200, "first", true},
      {"/stream-breaks",
       [](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
         co_await res.beginStream(10);
         co_await res.write("abc");
         throw std::runtime_error("source gone");
       },
       0, "", false},
  };
  const std::uint16_t port =
      start([&](HttpRequest& req, HttpResponse& res) -> asio::awaitable<void> {
        for (const auto& c : cases) {
          // Hands over to the handler of the matching case and ends there.
          if (c.path == req.path()) co_return co_await c.handler(req, res);
        }
      });

  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RawClient client(port);
    client.send("GET " + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    if (c.status == 0) {
      // The head arrives but the body stops short, so reading the full message has to fail.
      EXPECT_THROW(client.readResponse(), boost::system::system_error);
      continue;
    }
    const auto response = client.readResponse();
    EXPECT_EQ(response.result_int(), static_cast<unsigned>(c.status));
    EXPECT_EQ(response.body(), c.body);
    if (c.status == 500) {
      EXPECT_EQ(response["Content-Type"], "application/json; charset=utf-8");
    }
    if (c.connectionUsable) {
      // A further request on the same connection, answered with the usual 500, shows that the
      // failure left the connection in step.
      client.send("GET /forgets HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(client.readResponse().result_int(), 500u);
    }
  }
}

// A length selects Content-Length framing, and none selects chunked framing. Both also run without
// any pieces, where the end of the body still has to be marked properly.
struct StreamCase {
  std::string name;
  std::optional<std::uint64_t> length;
  std::vector<std::string> pieces;
};

TEST_F(HttpServerTest, StreamedAnswersArriveWhole) {
  const std::vector<StreamCase> cases = {
      {"fixed", 11, {"hello", " ", "world"}},
      {"chunked", std::nullopt, {"hello", " ", "world"}},
      {"chunked empty", std::nullopt, {}},
      {"fixed empty", 0, {}},
  };
  // Shared with the handler, which uses it to pick the case being served. The test advances it
  // after an answer has arrived whole and before the next request goes out.
  std::size_t index = 0;
  start([&](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    const StreamCase& c = cases[index];
    res.headers().set("Content-Type", "text/plain");
    co_await res.beginStream(c.length);
    for (const auto& piece : c.pieces) co_await res.write(piece);
    co_await res.end();
  });
  for (; index < cases.size(); ++index) {
    const StreamCase& c = cases[index];
    SCOPED_TRACE(c.name);
    const Response response = request({.url = url("/download")});
    std::string expected;
    for (const auto& piece : c.pieces) expected += piece;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, expected);
    // Exactly one of the two framing headers may be present: a length if it was given to
    // beginStream, Transfer-Encoding otherwise.
    EXPECT_EQ(response.headers.get("Content-Length").has_value(), c.length.has_value());
    EXPECT_EQ(response.headers.get("Transfer-Encoding").has_value(), !c.length.has_value());
  }
}

TEST_F(HttpServerTest, StreamedAnswerRefusesBytesBeyondItsLength) {
  std::mutex mutex;
  std::string error;
  const std::uint16_t port = start([&](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    // Four bytes are announced and five are written in one call. The write throws, nothing
    // completes the stream afterwards, and the client must see a broken answer instead of one with
    // a wrong length.
    co_await res.beginStream(4);
    try {
      co_await res.write("12345");
    } catch (const HttpError& e) {
      std::lock_guard lock(mutex);
      error = e.what();
    }
  });
  RawClient client(port);
  client.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THROW(client.readResponse(), boost::system::system_error);
  std::lock_guard lock(mutex);
  EXPECT_THAT(error, HasSubstr("exceeds its declared length"));
}

TEST_F(HttpServerTest, MalformedRequestsAreRefusedAndClosed) {
  // Stays at zero when requests are refused during parsing, before any handler runs.
  std::atomic<int> handled{0};
  const std::uint16_t port = start([&](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    ++handled;
    co_await res.send(200, "text/plain", "ok");
  });
  struct Case {
    std::string name;
    std::string request;
    unsigned status;
  };
  // The first two break the request syntax and get 400. The third is well formed, but its head of
  // over 20,000 bytes is more than the server accepts, which has its own status, 431.
  const std::vector<Case> cases = {
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
      {"bad content length", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
      {"huge head", "GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    client.send(c.request);
    EXPECT_EQ(client.readResponse().result_int(), c.status);
    EXPECT_TRUE(client.closedByPeer());
  }
  EXPECT_EQ(handled.load(), 0);
}

// A bare connected socket: io_context-backed clients would spend descriptors of their own.
int connectFrom(const std::string& localAddress, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // Value initialisation leaves the port at 0, so the kernel picks a free local port while the
  // address is fixed by the caller.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  // On failure the socket is closed here and -1 is returned, so nothing leaks. On success the
  // descriptor belongs to the caller, who must close it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(HttpServerTest, DefaultCapsLeaveDescriptorsForTheRestOfTheProcess) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Lowers the soft limit alone. The hard limit stays as it was, so an unprivileged process can
  // raise the soft one again in cleanUp. It is set before start(), so the server is bound under
  // the limit of 400.
  low.rlim_cur = 400;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> descriptors;
  // Closes the sockets and restores the limit. From here to its call there is no assertion that
  // could leave the test early, because the lowered limit would then stay in force for the tests
  // that follow.
  const auto cleanUp = [&] {
    for (int fd : descriptors) ::close(fd);
    descriptors.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved);
  };
  const std::uint16_t port = start([](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    co_await res.send(200, "text/plain", "ok");
  });
  // Idle connections from four addresses, each under the per-address cap.
  bool allConnected = true;
  // Four addresses take turns, which makes 50 connections each. A connection the server later
  // refuses still connects first, as the kernel completes the handshake before the server accepts
  // it, so a failure here means the process has run out of descriptors or the connect went wrong.
  for (int i = 0; i < 200 && allConnected; ++i) {
    const int fd = connectFrom("127.0.0." + std::to_string(2 + i % 4), port);
    allConnected = fd >= 0;
    if (fd >= 0) descriptors.push_back(fd);
  }
  // Each of the 200 attempts ends up either open or refused, so the sum shows when the server has
  // dealt with them all. Reading the open count earlier could catch it halfway.
  const bool settled = eventually([&] {
    return loop.call([this] { return server->openConnections() + server->refusedConnections(); }) ==
           200;
  });
  const std::size_t open = openConnections();
  // What a worker or the multicast listener needs next must still be there.
  bool room = true;
  // Both ends of the connections live in this process: 200 client sockets and 108 on the server's
  // side leave room for 24 more under 400.
  for (int i = 0; i < 24 && room; ++i) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    room = fd >= 0;
    if (fd >= 0) descriptors.push_back(fd);
  }
  cleanUp();
  EXPECT_TRUE(allConnected);
  EXPECT_TRUE(settled);
  // The server's share of a 400-descriptor budget is 144; four addresses that each hold many
  // get three quarters of it.
  EXPECT_EQ(open, (400u - 256u) * 3 / 4);
  EXPECT_TRUE(room) << "the server took the descriptors the rest of the process needs";
}

TEST_F(HttpServerTest, BindReportsAPortInUse) {
  namespace ip = asio::ip;
  asio::io_context context;
  // Port 0 lets the kernel choose a free port, which is then read back. Keeping the acceptor alive
  // for the whole test keeps that port taken.
  ip::tcp::acceptor plainListener(context, ip::tcp::endpoint(ip::address_v4::any(), 0));
  const std::uint16_t takenByPlainSocket = plainListener.local_endpoint().port();
  const std::uint16_t takenByServer =
      start([](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
        co_await res.send(200, "text/plain", "ok");
      });

  // The port is tried once against a foreign listener and once against another HttpServer, and
  // both conflicts must be reported in the same way.
  for (const std::uint16_t port : {takenByPlainSocket, takenByServer}) {
    SCOPED_TRACE(port);
    try {
      loop.call([&] { return HttpServer::bind(loop.executor(), {.port = port}).port(); });
      ADD_FAILURE() << "second bind succeeded";
    } catch (const SocketError& e) {
      std::string message = e.what();
      // Lower-cased first so that the check does not depend on how the system's error text is
      // capitalised.
      std::transform(message.begin(), message.end(), message.begin(), ::tolower);
      EXPECT_THAT(message, HasSubstr("address already in use"));
      EXPECT_EQ(e.code(), std::errc::address_in_use);
    }
  }
}

TEST_F(HttpServerTest, PortIsFreeAgainRightAfterClose) {
  const std::uint16_t port = start([](HttpRequest&, HttpResponse& res) -> asio::awaitable<void> {
    // Asks for the connection to end after this answer, which puts the closing on the server's
    // side, as the check after the restart needs.
    res.headers().set("Connection", "close");
    co_await res.send(200, "text/plain", "ok");
  });
  // The server closes first, so its side of this connection lingers in TIME_WAIT.
  EXPECT_EQ(request({.url = url("/")}).status, 200);
  // Destroyed on the loop and before the second start(), so the old listener has given up the port
  // when the new one asks for it.
  loop.call([&] {
    server.reset();
    return 0;
  });
  // The port is requested explicitly this time, and comparing it with the returned one shows that
  // the server got that very port. The different body below proves that the new server answers.
  EXPECT_EQ(start([](HttpRequest&, HttpResponse& res)
                      -> asio::awaitable<void> { co_await res.send(200, "text/plain", "again"); },
                  {.port = port}),
            port);
  EXPECT_EQ(request({.url = url("/")}).body, "again");
}

}  // namespace
}  // namespace zt::platform::http
