// A small received file lands in one trip to the writer: nothing of it touches the destination
// folder on the loop, where waiting for the folder's lock would stall every other request.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/provider/network/receive/file_saver.h"
#include "platform/async/event_loop.h"
#include "platform/http/http_client.h"
#include "platform/http/http_request.h"
#include "platform/http/http_response.h"
#include "platform/http/http_server.h"
#include "tests/support/temp_folder.h"

namespace zt::app {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using namespace std::chrono_literals;

// The order is whatever the directory iterator yields, so comparing the result with a list is
// dependable only for zero or one entry, which is all this test expects.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(SmallFileSave, DestinationIsTouchedOnlyByTheWriterAndTheFileLandsWhole) {
  zt::testing::TempFolder folder;
  const fs::path destination = folder.path() / "dest";
  fs::create_directories(destination);
  // One thread is enough to block the whole pool: the gate task occupies it and later work queues
  // behind.
  asio::thread_pool writer(1);
  std::promise<void> release;
  // If the test leaves early, release is destroyed before writer; the abandoned promise makes the
  // gate ready, so the pool can still be joined.
  asio::post(writer, [gate = release.get_future().share()] { gate.wait(); });  // a busy disk

  platform::EventLoop loop("zt-test-small-file");
  loop.start();
  // Optional because the server is both built and destroyed inside coroutines on the loop, not on
  // this thread.
  std::optional<http::HttpServer> server;
  // Coroutine lambdas are named: their captures must outlive the coroutines.
  auto handler = [&](http::HttpRequest& request,
                     http::HttpResponse& response) -> asio::awaitable<void> {
    SaveFileRequest save{.destination = destination.string(),
                         .expectedBytes = 4096,
                         .name = "note.txt",
                         .context = "s:f"};
    save.writer = writer.get_executor();
    const SaveResult saved = co_await saveFile(save, request);
    co_await response.send(200, "text/plain", saved.path);
  };
  auto starting = [&]() -> asio::awaitable<std::uint16_t> {
    server.emplace(http::HttpServer::bind(co_await asio::this_coro::executor, {}));
    server->start(handler);
    co_return server->port();
  };
  // get() waits until the server is bound, so the port is known before the client builds its URL.
  const std::uint16_t port = loop.spawn(starting()).get();

  const std::string body(4096, 'z');
  auto posting = [&]() -> asio::awaitable<http::Response> {
    http::HttpClient client(co_await asio::this_coro::executor, http::ClientOptions{});
    http::RequestOptions options;
    options.method = "POST";
    options.url = "http://127.0.0.1:" + std::to_string(port) + "/upload";
    options.body = body;
    co_return co_await client.request(std::move(options));
  };
  // The future is kept, not waited for: no answer can come before the gate opens.
  std::future<http::Response> answer = loop.spawn(posting());

  // While the writer is busy the loop answers and the folder stays as it was.
  for (int i = 0; i < 20; ++i) {
    // An empty coroutine has to pass through the loop, so get() would hang here if the loop were
    // waiting for the writer. Twenty rounds of 10 ms watch the folder for at least 200 ms.
    loop.spawn([]() -> asio::awaitable<void> { co_return; }()).get();
    EXPECT_TRUE(namesIn(destination).empty()) << namesIn(destination).front();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);

  release.set_value();
  const http::Response response = answer.get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, (destination / "note.txt").string());
  // Exactly one name also rules out a temporary file left beside the result.
  EXPECT_EQ(namesIn(destination), std::vector<std::string>{"note.txt"});
  std::stringstream landed;
  landed << std::ifstream(destination / "note.txt", std::ios::binary).rdbuf();
  // EXPECT_TRUE keeps a mismatch from printing both 4096-byte texts.
  EXPECT_TRUE(landed.str() == body);

  auto stopping = [&]() -> asio::awaitable<void> {
    server.reset();
    co_return;
  };
  // The server goes while the loop still runs; after shutdown() the coroutine that resets it would
  // have nothing to run on.
  loop.spawn(stopping()).get();
  loop.shutdown();
}

}  // namespace
}  // namespace zt::app
