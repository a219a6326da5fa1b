// How long GET info waits on the core loop while that loop receives a large file and adds a
// large folder to the send selection, against the same probe on an idle loop in the same run.
// The receiver is the program's server on its core loop; the sender and the probe are clients
// on loops of their own. Loopback only.
//
//   zt_latency_bench [file size in MiB, default 2048] [folder files, default 20000] [work folder]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/provider/network/server/server_service.h"
#include "app/provider/selection/selected_sending_files_notifier.h"
#include "bench/bench_support.h"
#include "common/model/api_route.h"
#include "common/model/dto/prepare_upload_response_dto.h"
#include "common/util/logger.h"
#include "platform/async/event_loop.h"
#include "platform/async/sleep.h"
#include "platform/crypto/security_context.h"
#include "platform/http/http_client.h"
#include "platform/json/mapper.h"
#include "platform/state/container.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = zt::platform::http;
using namespace zt;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A receiver with fixed settings and no other part of the program.
struct FixedSettings final : app::NullServerDelegate {
  explicit FixedSettings(app::ServerSettings s) : settings(std::move(s)) {}
  app::ServerSettings readSettings() override { return settings; }
  app::ServerSettings settings;
};

// GET info every few milliseconds from a loop of its own, recording each answer's wait.
class Probe {
 public:
  // The coroutine starts only in the body, when every member is already built, because it runs on
  // the loop's own thread and touches the flag, the mutex and the vector straight away.
  explicit Probe(std::string url, std::string fingerprint)
      : _url(std::move(url)), _fingerprint(std::move(fingerprint)) {
    _loop.start();
    _done = _loop.spawn(run());
  }
  // The flag is read only at the top of the loop in run(), so get() waits out the request in
  // flight and the pause after it. Shutting the loop down comes last: the coroutine needs a
  // running loop to reach its end, and it uses the members until then.
  ~Probe() {
    _stop = true;
    _done.get();
    _loop.shutdown();
  }
  // The waits recorded since the last call, in milliseconds.
  std::vector<double> take() {
    // The exchange leaves an empty vector behind, so each phase starts with no waits of the one
    // before. A request still in flight at this moment is recorded when it ends and so counts for
    // the next phase.
    std::lock_guard lock(_mutex);
    return std::exchange(_waits, {});
  }

 private:
  // Requests go out one at a time, the next one 5 ms after the last answer. A stall of 500 ms is
  // therefore one wait of about 500 ms and not a hundred of them: it shows in the maximum and in a
  // lower number of answers more than in the median.
  asio::awaitable<void> run() {
    http::ClientOptions clientOptions{.timeout = 60s};
    auto executor = co_await asio::this_coro::executor;
    http::HttpClient client(executor, clientOptions);
    while (!_stop) {
      http::RequestOptions options{
          .method = "GET", .url = _url, .expectedFingerprint = _fingerprint};
      // The clock starts after the options are built, so the wait covers the request alone, with
      // whatever the client does inside it.
      const auto started = Clock::now();
      http::Response response = co_await client.request(std::move(options));
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      // An answer with another status is reported, but its wait still goes into the figures.
      if (response.status != 200) std::fprintf(stderr, "info answered %d\n", response.status);
      {
        // The lock covers the push alone and ends before the sleep. Held across a co_await, it
        // would block take() for the whole pause.
        std::lock_guard lock(_mutex);
        _waits.push_back(ms);
      }
      co_await platform::sleepFor(5ms);
    }
  }

  std::string _url;
  std::string _fingerprint;
  platform::EventLoop _loop{"zt-bench-probe"};
  std::future<void> _done;
  // Set by the thread that destroys the probe and read on the probe's loop, hence atomic.
  std::atomic<bool> _stop{false};
  // Guards _waits, which the loop's thread fills and the measuring thread empties.
  std::mutex _mutex;
  std::vector<double> _waits;
};

// The waits come by value because they are sorted here. A reference of 0 means there is nothing to
// compare with, and the ratio is left out.
void print(const char* phase, std::vector<double> waits, double reference) {
  if (waits.empty()) {
    std::printf("  %-26s no answers\n", phase);
    return;
  }
  std::sort(waits.begin(), waits.end());
  // For an even number this is the upper of the two middle waits: with 4 waits it is index 2.
  const double p50 = waits[waits.size() / 2];
  // Integer division rounds the index down: 1,000 waits give index 990, while 50 give 49, the
  // last, so in a short phase p99 and the maximum are the same wait.
  const double p99 = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  std::printf("  %-26s %5zu answers  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms", phase, waits.size(),
              p50, p99, waits.back());
  if (reference > 0) std::printf("  p99/idle %.1fx", p99 / reference);
  std::printf("\n");
}

// Picks the same index as print(), so the ratio there compares like with like. With no waits it
// returns 0, which print() takes as no reference, and nothing is divided by zero.
double p99Of(std::vector<double> waits) {
  if (waits.empty()) return 0;
  std::sort(waits.begin(), waits.end());
  return waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
}

// The parameters are values, so the coroutine's frame owns them across each suspension and does
// not depend on the caller's temporaries. The identity is the sender's own certificate and key;
// the fingerprint is the one expected of the receiver.
asio::awaitable<http::Response> post(std::string url, http::RequestBody body,
                                     platform::crypto::StoredSecurityContext identity,
                                     std::string fingerprint) {
  // Named, not braced inside the coroutine: GCC 12 destroys such temporaries twice.
  http::ClientOptions clientOptions{.timeout = 10min,
                                    .certificatePem = identity.certificate,
                                    .privateKeyPem = identity.privateKey};
  auto executor = co_await asio::this_coro::executor;
  http::HttpClient client(executor, clientOptions);
  http::RequestOptions options{.method = "POST", .url = std::move(url)};
  options.body = std::move(body);
  options.expectedFingerprint = std::move(fingerprint);
  co_return co_await client.request(std::move(options));
}

// One offer of the file and its upload, as a sending device makes them.
void sendFile(const common::Device& target, const fs::path& file, std::uint64_t size) {
  // Sending runs on a thread of its own, so its work does not sit on the core loop being measured.
  // The calling thread blocks in the get() calls below until each answer is there.
  platform::EventLoop loop("zt-bench-sender");
  loop.start();
  // One identity serves both requests, and its hash is the fingerprint announced in the offer, so
  // offer and upload come from the same sender.
  const auto identity = platform::crypto::generateSecurityContext();
  // A brace list whose entries are all pairs starting with a string becomes a JSON object. That is
  // why "files" has one more pair of braces around "f1": it is an object with a single member,
  // keyed by the file's id.
  const std::string offer = platform::json::Json{{"info",
                                                  {{"alias", "Sender"},
                                                   {"version", "2.1"},
                                                   {"deviceModel", "Linux"},
                                                   {"deviceType", "desktop"},
                                                   {"fingerprint", identity.certificateHash},
                                                   {"port", 51516},
                                                   {"protocol", "https"},
                                                   {"download", false}}},
                                                 {"files",
                                                  {{"f1",
                                                    {{"id", "f1"},
                                                     {"fileName", "big.bin"},
                                                     {"size", size},
                                                     {"fileType", "application/octet-stream"}}}}}}
                                .dump();
  const http::Response answer =
      loop.spawn(post(common::target(common::ApiRoute::prepareUpload, target), offer, identity,
                      target.fingerprint))
          .get();
  // The upload address needs the session id and the file's token from this answer, so the two
  // requests cannot overlap. "f1" has to be the key used in the offer.
  const auto dto = platform::json::fromJsonText<common::PrepareUploadResponseDto>(answer.body);
  const std::string url = common::target(
      common::ApiRoute::upload, target,
      {{"sessionId", dto.sessionId}, {"fileId", "f1"}, {"token", dto.files.at("f1")}});
  // The body names the file by its path instead of holding its bytes. The size in the offer must
  // match the file; main() passes the same number to writePattern and to this function.
  const http::Response uploaded =
      loop.spawn(post(url, http::FileBody{file}, identity, target.fingerprint)).get();
  if (uploaded.status != 200) std::fprintf(stderr, "upload answered %d\n", uploaded.status);
  loop.shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 2048;
  const int folderFiles = argc > 2 ? std::stoi(argv[2]) : 20000;
  // The process id keeps two runs apart. It also means that the removal at the end takes only this
  // subfolder, even when the caller names a work folder with other things in it.
  const fs::path work = (argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path()) /
                        ("zt-latency-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "dest");
  fs::create_directories(work / "folder");
  const fs::path file = work / "payload.bin";
  // The shift turns MiB into bytes: 2048 << 20 is 2,147,483,648.
  bench::writePattern(file, mib << 20);
  for (int i = 0; i < folderFiles; ++i) {
    // The stream is a temporary, so each file is closed at the end of its statement and no
    // descriptors pile up over 20,000 files.
    std::ofstream(work / "folder" / ("f" + std::to_string(i) + ".txt")) << i;
  }
  ::sync();

  common::initLogger(common::LogLevel::severe);
  // Line buffering makes each phase's line appear as it is printed, even when the output goes to a
  // pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const auto identity = platform::crypto::generateSecurityContext();
  platform::EventLoop core("zt-bench-core");
  app::ServerSettings settings;
  settings.alias = "Receiver";
  settings.destination = (work / "dest").string();
  settings.securityContext = identity;
  settings.deviceModel = "Linux";
  const auto delegate = std::make_shared<FixedSettings>(settings);
  // Declared after the loop it is built on, so it is destroyed before it.
  platform::state::Container container(core);
  core.start();
  std::unique_ptr<app::ServerService> service;
  // The service is created on the core loop, the same loop that later stops and destroys it. The
  // lambda refers to locals of main(), which stay valid because get() blocks until the coroutine
  // has ended.
  const int port = core.spawn([&]() -> asio::awaitable<int> {
                         service = std::make_unique<app::ServerService>(core.executor(), delegate);
                         auto state =
                             co_await service->startServer("Receiver", std::nullopt, true, 0);
                         // The port comes from the started server's state, not from the 0 passed
                         // in, and goes into the target below.
                         co_return state->port;
                       })
                       .get();
  const common::Device target{.ip = "127.0.0.1",
                              .version = "2.1",
                              .port = port,
                              .https = true,
                              .fingerprint = identity.certificateHash,
                              .alias = "Receiver"};

  std::printf("zt_latency_bench: GET info on the core loop (HTTPS, loopback)\n");
  double idle = 0;
  {
    // One probe runs through all three phases, so idle and loaded waits come from the same client
    // and loop. Its scope ends before the server is stopped.
    Probe probe(common::target(common::ApiRoute::info, target), identity.certificateHash);
    // With at least 5 ms between requests, two seconds give at most about 400 waits, which puts
    // p99 at index 396.
    std::this_thread::sleep_for(2s);
    std::vector<double> waits = probe.take();
    idle = p99Of(waits);
    print("idle", waits, 0);

    const auto started = Clock::now();
    sendFile(target, file, mib << 20);
    // The time spans all of sendFile: making the identity, the offer and the upload. The rate
    // printed below is thus a little under that of the upload alone.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    char phase[64];
    std::snprintf(phase, sizeof phase, "receiving %llu MiB", static_cast<unsigned long long>(mib));
    print(phase, probe.take(), idle);
    // The rate is in units of a million bytes: 2048 MiB received in 4 s is 2147.5 / 4, about 537
    // MB/s.
    std::printf("    (received in %.1f s, %.0f MB/s)\n", seconds,
                static_cast<double>(mib << 20) / 1e6 / seconds);

    const auto addStarted = Clock::now();
    // The action is dispatched on the core loop, where it competes with the info requests. get()
    // returns once the dispatch has finished, so the waits taken next belong to the adding.
    core.spawn(container.dispatchAsync(app::selectedSendingFilesProvider,
                                       app::AddDirectoryAction((work / "folder").string())))
        .get();
    const double addMs =
        std::chrono::duration<double, std::milli>(Clock::now() - addStarted).count();
    std::snprintf(phase, sizeof phase, "adding %d files", folderFiles);
    print(phase, probe.take(), idle);
    std::printf("    (folder added in %.0f ms)\n", addMs);
  }
  // Stopping needs the core loop still running, so this comes before its shutdown, and the folders
  // go last, when the server no longer uses them.
  core.spawn([&]() -> asio::awaitable<void> {
        co_await service->stopServer();
        service.reset();
      })
      .get();
  core.shutdown();
  fs::remove_all(work);
  return 0;
}
