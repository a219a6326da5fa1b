// The HTTP log and the UI side's client pair: what the log keeps and hides, and which time-out
// each client has. Peers are scripted servers on 127.0.0.1.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/provider/network/http_client/http_provider.h"
#include "common/src/isolate/peer_http_client.h"
#include "common/util/logger.h"
#include "platform/async/event_loop.h"
#include "platform/async/sleep.h"
#include "platform/http/http_error.h"
#include "platform/http/http_request.h"
#include "platform/http/http_response.h"
#include "platform/http/http_server.h"
#include "platform/state/container.h"
#include "tests/support/log_capture.h"

namespace zt::app {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;
namespace state = platform::state;
using namespace std::chrono_literals;

// Content type and body are taken by value, so they live in the coroutine through the delay. The
// request and response are references and must outlive it. The request body is read to its end
// before the delay starts.
asio::awaitable<void> answer(http::HttpRequest& request, http::HttpResponse& response, int status,
                             std::string contentType, std::string body,
                             std::chrono::milliseconds delay) {
  co_await request.readAsString();
  co_await platform::sleepFor(delay);
  co_await response.send(status, contentType, body);
}

// Runs a scripted server and the clients under test on one event loop. A test calls serve first,
// then call, which blocks until the answer or error is in, and then compares entries() with the
// records in _log. url() needs a running server, because it asks for its port.
class HttpLogTest : public ::testing::Test {
 protected:
  void SetUp() override { _log.emplace(common::LogLevel::info); }
  // The server exists only in tests that called serve. It closes before the loop shuts down, and
  // the container goes before the loop member it was built on. The log capture ends last, so it
  // covers the whole shutdown.
  void TearDown() override {
    if (server) server->close();
    loop.shutdown();
    container.reset();
    _log.reset();
  }
  std::optional<zt::testing::LogCapture> _log;

  // A peer answering every path with status and body after delay.
  void serve(int status, std::string contentType, std::string body,
             std::chrono::milliseconds delay = 0ms) {
    // No port is given here; url() asks the running server which one it got.
    server.emplace(http::HttpServer::bind(loop.executor(), {}));
    // Captures by copy, because the handler runs after serve has returned and its parameters are
    // gone.
    server->start([=](http::HttpRequest& request, http::HttpResponse& response) {
      return answer(request, response, status, contentType, body, delay);
    });
  }
  std::string url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + pathAndQuery;
  }

  HttpLogsService& logs() { return container->notifier(httpLogsProvider); }

  // The interceptor is what connects a client to the HTTP log; clients made without it, as in the
  // time-out test, add no entries here.
  std::shared_ptr<common::PeerHttpClient> loggingClient() {
    return common::createHttpClient(loop.executor(), 5s, {}, httpLogInterceptor(logs()));
  }

  // Turns the outcome into a value: nullopt for an answer, the exception's text for a failure. Its
  // parameters are by value because the coroutine starts running only after its caller has handed
  // them over.
  asio::awaitable<std::optional<std::string>> fetch(std::shared_ptr<common::PeerHttpClient> client,
                                                    std::string target, std::string method) {
    http::RequestOptions options;
    options.method = method;
    options.url = std::move(target);
    try {
      http::Response response = co_await client->request(std::move(options));
      co_return std::nullopt;
    } catch (const std::exception& e) {
      co_return std::string(e.what());
    }
  }
  // Runs the loop until the request is done, so the test can check results directly after it
  // returns.
  std::optional<std::string> call(std::shared_ptr<common::PeerHttpClient> client,
                                  std::string pathAndQuery, std::string method = "GET") {
    return loop.runUntilComplete(fetch(std::move(client), url(pathAndQuery), std::move(method)));
  }

  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (const LogEntry& e : container->read(httpLogsProvider)) out.push_back(e.log);
    return out;
  }

  // The container is built from the loop, so the loop has to be declared before it. Members are
  // initialised in the order they are declared.
  platform::EventLoop loop{"zt-ui"};
  std::unique_ptr<state::Container> container = std::make_unique<state::Container>(loop);
  std::optional<http::HttpServer> server;
};

// One scripted answer, the request that fetches it and the exact log lines it must give. The name
// also becomes the test's suffix, so it may hold only letters, digits and underscores.
struct LogCase {
  const char* name;
  int status;
  std::string contentType;
  std::string body;
  std::string pathAndQuery;
  std::string method;
  std::vector<std::string> expected;  // with PORT for the server's port
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const LogCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpLogCaseTest : public HttpLogTest, public ::testing::WithParamInterface<LogCase> {};

// Sends one request through the logging client and compares the whole log, order included. A
// success leaves two entries, the request and the response; the 401 case adds a third for the
// error.
TEST_P(HttpLogCaseTest, LogsRequestAnswerAndErrorWithoutSecrets) {
  const LogCase& c = GetParam();
  serve(c.status, c.contentType, c.body);
  // The returned error text is ignored: the 401 case is meant to fail, and its message is checked
  // through the log.
  call(loggingClient(), c.pathAndQuery, c.method);
  std::vector<std::string> expected;
  const std::string port = std::to_string(server->port());
  for (std::string line : c.expected) {
    // Searches again from the start after each replacement. This ends because a port number is all
    // digits and never brings PORT back.
    for (auto at = line.find("PORT"); at != std::string::npos; at = line.find("PORT"))
      line.replace(at, 4, port);
    expected.push_back(line);
  }
  EXPECT_EQ(entries(), expected);
  // Every entry is also a record of the logger.
  const std::vector<std::string> logged = _log->all();
  for (const std::string& line : logged) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("1234"), std::string::npos) << line;
  }
  // Equal counts mean that each log entry produced one logger record and nothing else was logged
  // at info level or above.
  EXPECT_EQ(logged.size(), expected.size());
}

// The cases cover a text body logged in full, bodies replaced as a whole, secrets hidden in the
// query, and a binary body given only by its size: "xyz" becomes <3 bytes>.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpLogCaseTest,
    ::testing::Values(
        LogCase{"TextAnswer",
                200,
                "application/json",
                R"({"ok":true})",
                "/api/zentrove/v2/info?fingerprint=F",
                "GET",
                {"HTTP Request: GET http://127.0.0.1:PORT/api/zentrove/v2/info?fingerprint=F",
                 "HTTP Response: GET http://127.0.0.1:PORT/api/zentrove/v2/info?fingerprint=F "
                 "returned 200 with body: {\"ok\":true}"}},
        LogCase{"PinRedacted",
                401,
                "application/json",
                R"({"message":"PIN required"})",
                "/api/zentrove/v2/prepare-upload?pin=1234",
                "POST",
                {"HTTP Request: POST http://127.0.0.1:PORT/api/zentrove/v2/prepare-upload?pin=***",
                 "HTTP Response: POST http://127.0.0.1:PORT/api/zentrove/v2/prepare-upload?pin=*** "
                 "returned 401 with body: <redacted>",
                 "HTTP status 401 returned by "
                 "http://127.0.0.1:PORT/api/zentrove/v2/prepare-upload?pin=***"}},
        LogCase{"UploadTokensNeverLogged",
                200,
                "application/json",
                R"({"sessionId":"s","files":{"a":"secret"}})",
                "/api/zentrove/v2/prepare-upload",
                "POST",
                {"HTTP Request: POST http://127.0.0.1:PORT/api/zentrove/v2/prepare-upload",
                 "HTTP Response: POST http://127.0.0.1:PORT/api/zentrove/v2/prepare-upload "
                 "returned 200 with body: <redacted>"}},
        LogCase{"TokenQueryRedacted",
                200,
                "application/octet-stream",
                "xyz",
                "/api/zentrove/v2/upload?sessionId=s&fileId=f&token=secret",
                "POST",
                {"HTTP Request: POST "
                 "http://127.0.0.1:PORT/api/zentrove/v2/upload?sessionId=s&fileId=f&token=***",
                 "HTTP Response: POST "
                 "http://127.0.0.1:PORT/api/zentrove/v2/upload?sessionId=s&fileId=f&token=*** "
                 "returned 200 with body: <3 bytes>"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the kept list is capped. Of 250 entries numbered from 0, the first 50 drop out, so entry 50
// is the oldest one left, while the logger still has all 250.
TEST_F(HttpLogTest, KeepsTheNewestTwoHundredEntriesAndLogsEveryOne) {
  for (int i = 0; i < 250; ++i) logs().addLog("entry " + std::to_string(i));
  const std::vector<std::string> kept = entries();
  ASSERT_EQ(kept.size(), kMaxHttpLogEntries);
  EXPECT_EQ(kept.front(), "entry 50");
  EXPECT_EQ(kept.back(), "entry 249");
  const std::vector<std::string> logged = _log->all();
  ASSERT_EQ(logged.size(), 250u);
  EXPECT_NE(logged.back().find("[Zentrove.HTTP] entry 249"), std::string::npos) << logged.back();
}

TEST_F(HttpLogTest, ShortTimeOutCountsASlowPeerAbsentWhileTheLongLivedClientWaits) {
  // The 1000 ms delay lies above the discovery client's 800 ms and below the long-lived client's
  // limit, so one server separates the two.
  serve(200, "application/json", "{}", 1000ms);
  auto discovery = common::createHttpClient(loop.executor(), 800ms, {});
  auto longLived = common::createHttpClient(loop.executor(), common::kLongLivedTimeout, {});
  const std::optional<std::string> probe = call(discovery, "/api/zentrove/v2/info");
  ASSERT_TRUE(probe);
  EXPECT_NE(probe->find("timed out"), std::string::npos) << *probe;
  // An empty optional means that the call got its answer without an error.
  EXPECT_FALSE(call(longLived, "/api/zentrove/v2/register", "POST"));
}

struct RedactCase {
  std::string text;
  std::string redacted;
};

// Names match whole and in any letter case: TOKEN is hidden, while pinned and tokens are left
// alone. The value ends at the next & or blank, so text after a URL survives, and an empty value
// is still replaced by ***.
TEST(RedactUrlTest, HidesPinAndTokenValuesOnly) {
  const std::vector<RedactCase> cases = {
      {"http://h/p?pin=1&x=2", "http://h/p?pin=***&x=2"},
      {"http://h/p?x=2&TOKEN=abc", "http://h/p?x=2&TOKEN=***"},
      {"http://h/p?pinned=1&tokens=2", "http://h/p?pinned=1&tokens=2"},
      {"failed: POST http://h/u?token=abc returned", "failed: POST http://h/u?token=*** returned"},
      {"http://h/p?token=", "http://h/p?token=***"},
      {"no url here", "no url here"},
  };
  for (const RedactCase& c : cases) EXPECT_EQ(redactUrl(c.text), c.redacted) << c.text;
}

}  // namespace
}  // namespace zt::app
