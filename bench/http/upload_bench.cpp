// Upload throughput over loopback: our client into our server, plain and TLS, against curl
// uploading the same file into the same server when curl is installed.
//
//   zt_http_bench [size in MiB, default 1024]
//
// The file is sparse, so the numbers measure the HTTP path, not the disk. Client and server run
// on loops of their own threads, as two devices would.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "platform/crypto/security_context.h"
#include "platform/http/http_client.h"
#include "platform/http/http_server.h"

namespace asio = boost::asio;
namespace http = zt::platform::http;
using Clock = std::chrono::steady_clock;

namespace {

// An io_context with a thread of its own. The guard keeps run() from returning while there is
// nothing to do. The thread is declared last because it starts using the context as soon as it is
// constructed.
class Loop {
 public:
  Loop() : _guard(asio::make_work_guard(_context)), _thread([this] { _context.run(); }) {}
  // stop() makes run() return without finishing pending work, and the join has to come before the
  // context is destroyed, since the thread is still inside it until then.
  ~Loop() {
    _guard.reset();
    _context.stop();
    _thread.join();
  }
  asio::any_io_executor executor() { return _context.get_executor(); }
  template <class T>
  T run(asio::awaitable<T> op) {
    // Blocks the caller until the coroutine ends and rethrows what it threw. Called from the
    // loop's own thread it would never return.
    return asio::co_spawn(_context, std::move(op), asio::use_future).get();
  }

 private:
  asio::io_context _context;
  asio::executor_work_guard<asio::io_context::executor_type> _guard;
  std::thread _thread;
};

// Counts megabytes of 10^6 bytes while the size argument is in MiB: 1024 MiB are about 1073.7 MB,
// so an upload of 2 s gives 536.9 MB/s.
double megabytesPerSecond(std::uint64_t bytes, Clock::duration elapsed) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

double ourUpload(Loop& clientLoop, const std::string& url, const std::filesystem::path& file,
                 std::uint64_t size, std::optional<std::string> fingerprint) {
  const auto started = Clock::now();
  // The lambda captures nothing and takes its inputs by value, so they live in the coroutine's own
  // frame. The client is created inside, which puts its set-up and the connection into the
  // measured time.
  const http::Response response =
      clientLoop.run([](asio::any_io_executor executor, std::string url, std::filesystem::path file,
                        std::optional<std::string> fingerprint) -> asio::awaitable<http::Response> {
        http::HttpClient client(executor, {.timeout = std::chrono::minutes(10)});
        // Named, not a braced temporary inside co_await: GCC 12 destroys those twice.
        http::RequestOptions options{.method = "POST",
                                     .url = url,
                                     .body = http::FileBody{file},
                                     .expectedFingerprint = fingerprint};
        co_return co_await client.request(std::move(options));
      }(clientLoop.executor(), url, file, fingerprint));
  const auto elapsed = Clock::now() - started;
  // The server answers with the number of bytes it read, so comparing the body with the size shows
  // that the whole file arrived. A short upload ends the program instead of printing a speed.
  if (response.status != 200 || response.body != std::to_string(size)) {
    std::cerr << "upload failed: " << response.status << " " << response.body << "\n";
    std::exit(1);
  }
  return megabytesPerSecond(size, elapsed);
}

std::optional<double> curlUpload(const std::string& url, const std::filesystem::path& file,
                                 std::uint64_t size) {
  // The shell returns a non-zero status when curl is not installed, and the caller then prints no
  // reference.
  if (std::system("curl --version >/dev/null 2>&1") != 0) return std::nullopt;
  // -k accepts the bench's own certificate, -T sends the file, and -o with -w leaves just the
  // status code on the pipe, which the check below compares with 200.
  const std::string command =
      "curl -s -k -o /dev/null -w '%{http_code}' -T " + file.string() + " " + url;
  const auto started = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  char output[16] = {};
  const std::size_t n = pipe ? std::fread(output, 1, sizeof output - 1, pipe) : 0;
  // pclose() waits for curl to exit, so the time covers the whole process, its start included. If
  // the pipe could not be opened, n is 0 and the status check returns nothing.
  if (pipe) ::pclose(pipe);
  const auto elapsed = Clock::now() - started;
  if (std::string(output, n) != "200") return std::nullopt;
  return megabytesPerSecond(size, elapsed);
}

}  // namespace

int main(int argc, char** argv) {
  // stoull makes the product 64 bits wide, so sizes above 4 GiB work; an argument that is not a
  // number throws.
  const std::uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 1024) * 1024 * 1024;
  const auto file = std::filesystem::temp_directory_path() /
                    ("zt-http-bench-" + std::to_string(::getpid()) + ".bin");
  {
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    // ftruncate() sets the length without writing data, which is what makes the file sparse.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      std::cerr << "cannot create " << file << "\n";
      return 1;
    }
    ::close(fd);
    // One read first, so that every run finds the file in the page cache.
    std::system(("cat " + file.string() + " > /dev/null").c_str());
  }

  const auto identity = zt::platform::crypto::generateSecurityContext();
  // Declared before the server and the client that run on them, so the loops outlive both.
  Loop serverLoop;
  Loop clientLoop;
  std::atomic<std::uint64_t> received{0};
  const http::HttpServer::Handler handler = [&](http::HttpRequest& req,
                                                http::HttpResponse& res) -> asio::awaitable<void> {
    // The sink drops each piece, and the reply goes out only after the body has been read to its
    // end. The total it carries is what ourUpload() checks.
    const std::uint64_t total =
        co_await req.readToSink([](std::string_view) -> asio::awaitable<void> { co_return; });
    received = total;
    co_await res.send(200, "text/plain", std::to_string(total));
  };

  std::printf("upload of %llu MiB over loopback\n",
              static_cast<unsigned long long>(size / (1024 * 1024)));
  for (const bool tls : {false, true}) {
    std::optional<http::HttpServer> server;
    // The server is bound and started on its own loop's thread. run() returns only after that, so
    // port() below can be read at once and the references the lambda captured are still valid.
    serverLoop.run([&]() -> asio::awaitable<int> {
      http::BindOptions options;
      if (tls) options.tls = http::TlsIdentity{identity.privateKey, identity.certificate};
      server.emplace(http::HttpServer::bind(serverLoop.executor(), options));
      server->start(handler);
      co_return 0;
    }());
    const std::string url = std::string(tls ? "https" : "http") +
                            "://127.0.0.1:" + std::to_string(server->port()) + "/upload";

    // For TLS the client is given the hash of the certificate made above as the expected
    // fingerprint; the plain run passes none.
    const double ours = ourUpload(clientLoop, url, file, size,
                                  tls ? std::optional(identity.certificateHash) : std::nullopt);
    const std::optional<double> curl = curlUpload(url, file, size);
    std::printf("%-5s ours %8.1f MB/s", tls ? "tls" : "plain", ours);
    if (curl) {
      // Above 1 our client is faster: 900 against 1000 MB/s prints 0.90.
      std::printf("   curl %8.1f MB/s   ours/curl %.2f\n", *curl, ours / *curl);
    } else {
      std::printf("   (no curl reference)\n");
    }
    // The server is also destroyed on its loop's thread, and before the next round binds a new
    // one.
    serverLoop.run([&]() -> asio::awaitable<int> {
      server.reset();
      co_return 0;
    }());
  }
  std::filesystem::remove(file);
  return 0;
}
