// Sends one file between two instances over loopback, HTTP and HTTPS: this device's send side
// (SendNotifier over the program's upload workers) into the receiver's real server in another
// process, and, in the same run, the references: curl uploading the same file into the same
// receiver, and a raw TCP / TLS copy of the same bytes into a file. The contenders run in paired
// rounds, each reading the source from the disk, and every landed copy is SHA-256 checked. Prints
// the median and range of each one's throughput and of the ratios, and both processes' peak RSS.
//
//   zt_transfer_bench [size in MiB, default 1024] [work folder, default the temp folder]
//                     [rounds, default 10]
//
// With --files, many small files instead: one session of N separate 4 KiB files over HTTPS
// into a receiver wired as the program is (chat store, receive history), one fresh receiver per
// N and round, beside two references in the same rounds:
//   curl  the same files uploaded by curl into a receiver wired the same way: one prepare-upload
//         for the session's tokens, then one upload request per file, over reused connections
//         with as many uploads at once as the program runs (curl --parallel). The goal reads
//         against this one.
//   tar   the same files copied over one TLS connection into files, with no request per file
//         (a tar over TLS): the floor of what the bytes and the file creation cost.
// Prints files/s, the time per file and its growth from the smallest N, the ratios to both
// references and each program receiver's peak RSS.
// In the same rounds the same curl sends the files into the program itself: zentrove_app,
// offscreen with its screens as it ships, in a network namespace of its own with a fresh home
// that saves into the bench's folder (run as root; skipped where namespaces are refused). A
// second table prints its files/s, the ratio to curl into the bench's receiver, its CPU time per
// file (from /proc, counted from the offer to 300 ms after the last answer) beside that
// receiver's, and its peak RSS. The program sends too: an instance host (its core as the program
// starts it, without screens) in the same namespace gets the files by its send command, as a
// conversation's send hands them over, into a receiver like the bench sender's that serves
// inside the namespace; a third table prints its files/s, the ratio to the bench's own sender in
// the same round, its CPU per file beside the bench sender's, and its peak RSS. And the program
// sends from its window: zentrove_app as above, with the receiver among its favourites, gets the
// files by a second launch (as the file manager's Open With hands them over), and a small
// library preloaded into it (send_driver/) presses Send on the prompt that comes up, as a user
// does; a fourth table prints the same figures, timed from the press to the last file landed.
// ZT_BENCH_WRAP="heaptrack" runs both under that command (a profiler), from the working folder.
//
//   zt_transfer_bench --files [N,N,... default 100,1000,10000] [work folder] [rounds, default 3]
//
// What lands stays until the bench ends: a file system that has just deleted thousands of files
// creates the next ones slower (ext4 passes over recently freed inodes), and that cost would fall
// on whichever contender came next.
// The receivers and the sinks are forked before any thread starts. Loopback only, and the
// program's namespace has no way out.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/network/receive/progress_notifier.h"
#include "app/provider/network/send/send_notifier.h"
#include "app/provider/network/server/server_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/selection/cross_file_converters.h"
#include "app/provider/settings/parent_isolate_sync.h"
#include "app/provider/settings/settings_provider.h"
#include "app/provider/startup/program_wiring.h"
#include "bench/bench_receiver.h"
#include "bench/bench_support.h"
#include "common/model/api_route.h"
#include "common/model/dto/prepare_upload_response_dto.h"
#include "common/model/protocol_version.h"
#include "common/src/isolate/http_wrapper.h"
#include "common/src/isolate/isolate_controller.h"
#include "common/src/task/upload/upload_perf_log.h"
#include "common/util/logger.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/security_context.h"
#include "platform/json/mapper.h"
#include "platform/os/heap.h"
#include "platform/state/container.h"
#include "tests/e2e/netns/netns_rig.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = zt::platform::http;
using namespace zt;
using Clock = std::chrono::steady_clock;

using bench::peakRssKiB;
using bench::readLine;
using bench::writeAll;
using bench::writePattern;

namespace {

// The sender as its peers see it; no chat, no selection.
class SenderDevice final : public app::NullSendDelegate {
 public:
  explicit SenderDevice(std::string fingerprint) : _fingerprint(std::move(fingerprint)) {}
  common::Device ownDevice() override {
    return common::Device{.ip = "127.0.0.1",
                          .version = std::string(common::kProtocolVersion),
                          .port = 51516,
                          .https = true,
                          .fingerprint = _fingerprint,
                          .alias = "Sender"};
  }

 private:
  std::string _fingerprint;
};

constexpr std::size_t kCopyChunk = 1 << 20;
constexpr int kDefaultRounds = 10;

// User and system CPU time of this process so far.
std::uint64_t cpuMicros() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

double mbps(std::uint64_t bytes, Clock::duration elapsed) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

// ----- the receiving instance (child process)

struct ReceiverChild {
  pid_t pid = -1;
  int control = -1;  // a line on it stops the child
  int report = -1;   // the child's peak RSS arrives here
  int port = 0;
  std::string fingerprint;
};

asio::awaitable<int> startReceiver(app::ServerService& service, bool https) {
  const std::string alias = "Receiver";
  auto state = co_await service.startServer(alias, std::nullopt, https, 0);
  co_return state->port;
}

// Log lines of warning and above: the receiver child's go to its file, the sender's are kept
// for the report of a failed round.
int logFile = -1;
std::mutex logMutex;
std::string senderLog;
void toLogFile(std::string_view line) {
  writeAll(logFile, line.data(), line.size());
  writeAll(logFile, "\n", 1);
}
void toSenderLog(std::string_view line) {
  const std::lock_guard lock(logMutex);
  senderLog.append(line);
  senderLog += '\n';
}

// The receiver as the program wires it: settings, receive history and chat on real stores under
// `home`, the workers never started (no discovery traffic).
void runProgramReceiver(const fs::path& dest, const fs::path& home, int toChild, int fromChild) {
  logFile = ::open((home.string() + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  common::setLogSink(toLogFile);
  common::initLogger(common::LogLevel::warning);
  const auto identity = platform::crypto::generateSecurityContext();
  const auto receiver = bench::makeProgramReceiver(dest, home, identity);
  const int port = receiver->loop.spawn(startReceiver(*receiver->service, true)).get();
  const std::uint64_t cpuAtStart = cpuMicros();
  const std::string hello = std::to_string(port) + " " + identity.certificateHash + "\n";
  writeAll(fromChild, hello.data(), hello.size());
  readLine(toChild);  // until the parent asks
  const std::string rss =
      std::to_string(peakRssKiB()) + " " + std::to_string(cpuMicros() - cpuAtStart) + "\n";
  writeAll(fromChild, rss.data(), rss.size());
  ::_exit(0);
}

// With `rig`, the child serves inside the rig's first host namespace.
ReceiverChild forkReceiver(bool https, const fs::path& dest,
                           const std::optional<fs::path>& programHome = std::nullopt,
                           const testing::NetnsRig* rig = nullptr) {
  int toChild[2];
  int fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    if (rig) rig->enter(0);
    if (programHome) runProgramReceiver(dest, *programHome, toChild[0], fromChild[1]);
    common::initLogger(common::LogLevel::severe);
    const auto identity = platform::crypto::generateSecurityContext();
    const auto receiver = bench::makeFixedReceiver(dest, identity);
    const int port = receiver->loop.spawn(startReceiver(*receiver->service, https)).get();
    const std::string hello = std::to_string(port) + " " + identity.certificateHash + "\n";
    writeAll(fromChild[1], hello.data(), hello.size());
    readLine(toChild[0]);  // until the parent asks
    const std::string rss = std::to_string(peakRssKiB()) + "\n";
    writeAll(fromChild[1], rss.data(), rss.size());
    ::_exit(0);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  ReceiverChild child{
      .pid = pid, .control = toChild[1], .report = fromChild[0], .port = 0, .fingerprint = {}};
  const std::string hello = readLine(fromChild[0]);
  child.port = std::stoi(hello.substr(0, hello.find(' ')));
  child.fingerprint = hello.substr(hello.find(' ') + 1);
  return child;
}

// The child's peak RSS in KiB; with `cpu`, a program receiver's CPU time since it started
// serving, in microseconds.
std::uint64_t stopReceiver(const ReceiverChild& child, std::uint64_t* cpu = nullptr) {
  // A line, not the pipe's end: later children hold copies of its write end.
  writeAll(child.control, "\n", 1);
  const std::string report = readLine(child.report);
  const std::uint64_t rss = std::stoull(report);
  if (cpu) {
    const std::size_t space = report.find(' ');
    *cpu = space == std::string::npos ? 0 : std::stoull(report.substr(space + 1));
  }
  ::waitpid(child.pid, nullptr, 0);
  return rss;
}

// ----- the raw copy sink (child process): one plain and one TLS connection, each written to a
// file; answers one byte once all bytes are on disk.

SSL_CTX* serverContext(const platform::crypto::StoredSecurityContext& identity) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* certBio =
      BIO_new_mem_buf(identity.certificate.data(), static_cast<int>(identity.certificate.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  BIO* keyBio =
      BIO_new_mem_buf(identity.privateKey.data(), static_cast<int>(identity.privateKey.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(certBio);
  BIO_free(keyBio);
  return ctx;
}

int listenLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 4);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

struct SinkChild {
  pid_t pid = -1;
  int plainPort = 0;
  int tlsPort = 0;
};

SinkChild forkSink(std::uint64_t size, const fs::path& out, int rounds) {
  int fromChild[2];
  if (::pipe(fromChild) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fromChild[0]);
    int plainPort = 0;
    int tlsPort = 0;
    const int plain = listenLoopback(plainPort);
    const int tls = listenLoopback(tlsPort);
    const std::string hello = std::to_string(plainPort) + " " + std::to_string(tlsPort) + "\n";
    writeAll(fromChild[1], hello.data(), hello.size());
    std::vector<char> buffer(kCopyChunk);
    // Keyed before the first copy, so no copy pays for the key generation.
    SSL_CTX* ctx = serverContext(platform::crypto::generateSecurityContext());
    for (int copy = 0; copy < 2 * rounds; ++copy) {
      const bool useTls = copy >= rounds;
      const int conn = ::accept(useTls ? tls : plain, nullptr, nullptr);
      SSL* ssl = nullptr;
      if (useTls) {
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, conn);
        if (SSL_accept(ssl) != 1) ::_exit(4);
      }
      const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      std::uint64_t got = 0;
      while (got < size) {
        const int n = useTls ? SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))
                             : static_cast<int>(::read(conn, buffer.data(), buffer.size()));
        if (n <= 0) break;
        writeAll(file, buffer.data(), static_cast<std::size_t>(n));
        got += static_cast<std::uint64_t>(n);
      }
      ::close(file);
      const char done = 'k';
      if (useTls) {
        SSL_write(ssl, &done, 1);
        SSL_shutdown(ssl);
        SSL_free(ssl);
      } else {
        writeAll(conn, &done, 1);
      }
      ::close(conn);  // the parent checks the copy's bytes, then removes it
    }
    SSL_CTX_free(ctx);
    ::_exit(0);
  }
  ::close(fromChild[1]);
  const std::string hello = readLine(fromChild[0]);
  ::close(fromChild[0]);
  return SinkChild{.pid = pid,
                   .plainPort = std::stoi(hello.substr(0, hello.find(' '))),
                   .tlsPort = std::stoi(hello.substr(hello.find(' ') + 1))};
}

double rawCopy(int port, bool useTls, const fs::path& file, std::uint64_t size) {
  const auto started = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  if (useTls) {
    ctx = SSL_CTX_new(TLS_client_method());
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) return 0;
  }
  const int in = ::open(file.c_str(), O_RDONLY);
  std::vector<char> buffer(kCopyChunk);
  std::uint64_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) break;
    if (useTls) {
      SSL_write(ssl, buffer.data(), static_cast<int>(n));
    } else {
      writeAll(fd, buffer.data(), static_cast<std::size_t>(n));
    }
    sent += static_cast<std::uint64_t>(n);
  }
  ::close(in);
  char done = 0;
  if (useTls) {
    SSL_read(ssl, &done, 1);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  } else {
    ::read(fd, &done, 1);
  }
  ::close(fd);
  return mbps(size, Clock::now() - started);
}

// ----- the many-files reference (child process): one TLS connection per batch carrying
// records [name length u32][name][size u64][bytes], ended by a zero length; each record is
// written to a file of its own in the batch's folder. Answers one byte per batch.

pid_t forkFileSink(int batches, const fs::path& out, int& port) {
  int fromChild[2];
  if (::pipe(fromChild) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fromChild[0]);
    int tlsPort = 0;
    const int tls = listenLoopback(tlsPort);
    const std::string hello = std::to_string(tlsPort) + "\n";
    writeAll(fromChild[1], hello.data(), hello.size());
    SSL_CTX* ctx = serverContext(platform::crypto::generateSecurityContext());
    std::vector<char> buffer(kCopyChunk);
    auto readExactly = [](SSL* ssl, void* data, std::size_t size) {
      char* p = static_cast<char*>(data);
      while (size > 0) {
        const int n = SSL_read(ssl, p, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (n <= 0) ::_exit(5);
        p += n;
        size -= static_cast<std::size_t>(n);
      }
    };
    for (int batch = 0; batch < batches; ++batch) {
      const int conn = ::accept(tls, nullptr, nullptr);
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, conn);
      if (SSL_accept(ssl) != 1) ::_exit(4);
      const fs::path folder = out / std::to_string(batch);
      fs::create_directories(folder);
      for (;;) {
        std::uint32_t nameLength = 0;
        readExactly(ssl, &nameLength, sizeof nameLength);
        if (nameLength == 0) break;
        std::string name(nameLength, '\0');
        readExactly(ssl, name.data(), nameLength);
        std::uint64_t size = 0;
        readExactly(ssl, &size, sizeof size);
        const int file = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (std::uint64_t left = size; left > 0;) {
          const std::size_t n =
              static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
          readExactly(ssl, buffer.data(), n);
          writeAll(file, buffer.data(), n);
          left -= n;
        }
        ::close(file);
      }
      const char done = 'k';
      SSL_write(ssl, &done, 1);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(conn);
    }
    SSL_CTX_free(ctx);
    ::_exit(0);
  }
  ::close(fromChild[1]);
  port = std::stoi(readLine(fromChild[0]));
  ::close(fromChild[0]);
  return pid;
}

// Seconds to copy the files into the sink; each file is opened and read as an upload reads it.
double copyFiles(int port, const std::vector<fs::path>& files) {
  const auto started = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) return 0;
  std::vector<char> buffer(kCopyChunk);
  std::string record;
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    const int in = ::open(path.c_str(), O_RDONLY);
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    ::close(in);
    const std::uint32_t nameLength = static_cast<std::uint32_t>(name.size());
    const std::uint64_t size = n > 0 ? static_cast<std::uint64_t>(n) : 0;
    record.assign(reinterpret_cast<const char*>(&nameLength), sizeof nameLength);
    record += name;
    record.append(reinterpret_cast<const char*>(&size), sizeof size);
    record.append(buffer.data(), size);
    SSL_write(ssl, record.data(), static_cast<int>(record.size()));
  }
  const std::uint32_t end = 0;
  SSL_write(ssl, &end, sizeof end);
  char done = 0;
  SSL_read(ssl, &done, 1);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// ----- the sending instance (this process)

class Sender {
 public:
  // The program's upload path: two upload workers started by the worker controller with this
  // device's identity, reached through WorkerUploadWorkers.
  Sender() : _identity(platform::crypto::generateSecurityContext()) {
    _container = std::make_unique<platform::state::Container>(
        _loop, std::vector<platform::state::Override>{
                   common::parentIsolateProvider.overrideWith([this](platform::state::Ref&) {
                     common::SyncState start;
                     start.securityContext = _identity;
                     start.httpClientFactory = common::HttpWrapper::create;
                     start.rootIsolateToken = std::make_shared<const int>(0);
                     return std::make_unique<common::IsolateController>(
                         common::ParentIsolateState::initial(std::move(start)));
                   })});
    _loop.start();
    _loop
        .spawn([this]() -> asio::awaitable<void> {
          common::IsolateSetupAction setup(common::AndroidUriContentStreamResolver{},
                                           common::LogLevel::severe);
          auto starting =
              _container->dispatchAsync(common::parentIsolateProvider, std::move(setup));
          co_await std::move(starting);
        })
        .get();
    _uploads = std::make_unique<app::WorkerUploadWorkers>(*_container);
    // Apart from the start above: g++ 12 destroys temporaries after a co_await twice.
    _loop
        .spawn([this]() -> asio::awaitable<void> {
          _clients = app::makeHttpClients(_loop.executor(), std::chrono::seconds(5), _identity);
          auto delegate = std::make_shared<SenderDevice>(_identity.certificateHash);
          _notifier = std::make_unique<app::SendNotifier>(
              app::SendServices{.executor = _loop.executor(),
                                .ui = &_ui,
                                .progress = &_progress,
                                .uploads = _uploads.get(),
                                .httpClients = [this] { return _clients; },
                                .delegate = std::move(delegate)});
          co_return;
        })
        .get();
  }
  ~Sender() {
    _loop
        .spawn([this]() -> asio::awaitable<void> {
          _container->dispatch(common::parentIsolateProvider, common::IsolateDisposeAction());
          _notifier.reset();
          _uploads.reset();
          _clients = {};
          co_return;
        })
        .get();
    _loop.shutdown();
    _container.reset();
  }

  // Seconds for one session with the file; false when it did not end as a success.
  std::optional<double> send(const fs::path& file, const common::Device& target) {
    return send(std::vector<fs::path>{file}, target);
  }
  // The same for one session with all the files (conversion included).
  std::optional<double> send(const std::vector<fs::path>& files, const common::Device& target) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.string());
    const auto started = Clock::now();
    const std::string id = _loop.spawn(run(std::move(paths), target)).get();
    _fileIds.clear();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    bool removed = false;
    _loop
        .spawn([&]() -> asio::awaitable<void> {
          removed = !_notifier->state().contains(id);
          co_return;
        })
        .get();
    if (!removed) {
      _lastFailure = describe(id);
      return std::nullopt;
    }
    _lastFailure.clear();
    return seconds;
  }

  // What the last failed session left: its status and error, and every file that did not
  // finish, with its id, status and error.
  const std::string& lastFailure() const { return _lastFailure; }
  // The sender's file id of each file name of the last session.
  const std::map<std::string, std::string>& lastFileIds() const { return _fileIds; }

  // A line of its status and one for each unfinished file; closes the session.
  std::string describe(const std::string& id) {
    std::string text;
    _loop
        .spawn([&]() -> asio::awaitable<void> {
          const auto& sessions = _notifier->state();
          if (!sessions.contains(id)) {
            text = "session gone\n";
            co_return;
          }
          const app::SendSessionState& session = sessions.at(id);
          text = "session " + id + " status " + platform::json::toJsonText(session.status) +
                 " error " + session.errorMessage.value_or("(none)") + "\n";
          for (const auto& [fileId, file] : session.files) {
            _fileIds[file.file.fileName] = fileId;
            if (file.status == common::FileStatus::finished) continue;
            text += "  file " + file.file.fileName + " id " + fileId + " status " +
                    platform::json::toJsonText(file.status) + " error " +
                    file.errorMessage.value_or("(none)") + "\n";
          }
          _notifier->closeSession(id);
          co_return;
        })
        .get();
    return text;
  }

  const platform::crypto::StoredSecurityContext& identity() const { return _identity; }

 private:
  asio::awaitable<std::string> run(std::vector<std::string> paths, common::Device target) {
    std::vector<app::CrossFile> files;
    for (const auto& path : paths)
      files.push_back(co_await app::CrossFileConverters::convertFile(path));
    app::StartSessionOptions options;
    options.registerChatMessages = false;
    co_return co_await _notifier->startSession(std::move(files), std::move(target),
                                               std::move(options));
  }

  platform::crypto::StoredSecurityContext _identity;
  platform::EventLoop _loop{"zt-bench-core"};
  app::NullUiPort _ui;
  app::ProgressNotifier _progress;
  std::unique_ptr<platform::state::Container> _container;
  std::unique_ptr<app::WorkerUploadWorkers> _uploads;
  app::HttpClientCollection _clients;
  std::unique_ptr<app::SendNotifier> _notifier;
  std::string _lastFailure;
  std::map<std::string, std::string> _fileIds;
};

asio::awaitable<std::string> postOffer(asio::any_io_executor executor, std::string url,
                                       std::string offer,
                                       platform::crypto::StoredSecurityContext identity) {
  http::HttpClient client(executor, http::ClientOptions{.timeout = std::chrono::seconds(30),
                                                        .certificatePem = identity.certificate,
                                                        .privateKeyPem = identity.privateKey});
  http::RequestOptions options;
  options.method = "POST";
  options.url = url;
  options.headers.set("Content-Type", "application/json");
  options.body = offer;
  http::Response response = co_await client.request(std::move(options));
  co_return response.ensureSuccess().body;
}

// curl uploading the file to the receiver under a session of its own: one prepare-upload
// through our client for the token, then curl streams the body.
std::optional<double> curlUpload(const common::Device& target, const fs::path& file,
                                 std::uint64_t size) {
  if (std::system("curl --version >/dev/null 2>&1") != 0) return std::nullopt;
  platform::EventLoop loop("zt-bench-curl");
  loop.start();
  const auto identity = platform::crypto::generateSecurityContext();
  const std::string offer = platform::json::Json{{"info",
                                                  {{"alias", "curl"},
                                                   {"version", "2.1"},
                                                   {"deviceModel", "Linux"},
                                                   {"deviceType", "desktop"},
                                                   {"fingerprint", identity.certificateHash},
                                                   {"port", 51516},
                                                   {"protocol", "https"},
                                                   {"download", false}}},
                                                 {"files",
                                                  {{"c1",
                                                    {{"id", "c1"},
                                                     {"fileName", "curl.bin"},
                                                     {"size", size},
                                                     {"fileType", "application/octet-stream"}}}}}}
                                .dump();
  const std::string url = common::target(common::ApiRoute::prepareUpload, target);
  std::string answer = loop.spawn(postOffer(loop.executor(), url, offer, identity)).get();
  loop.shutdown();
  const auto dto = platform::json::fromJsonText<common::PrepareUploadResponseDto>(answer);
  const std::string uploadUrl = common::target(
      common::ApiRoute::upload, target,
      {{"sessionId", dto.sessionId}, {"fileId", "c1"}, {"token", dto.files.at("c1")}});
  const std::string command =
      "curl -s -k -o /dev/null -w '%{http_code}' -X POST -H "
      "'Content-Type: application/octet-stream' -T '" +
      file.string() + "' '" + uploadUrl + "'";
  const auto started = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  char code[8] = {};
  std::fgets(code, sizeof code, pipe);
  ::pclose(pipe);
  if (std::string(code) != "200") return std::nullopt;
  return mbps(size, Clock::now() - started);
}

// Uploads the program runs at once in a session: two upload workers, eight uploads on each.
constexpr int kProgramParallelUploads = 16;

// The identity curl presents, as the program's sender presents its own: the offer claims its
// fingerprint, and curl sends its certificate on every connection.
struct CurlIdentity {
  platform::crypto::StoredSecurityContext identity;
  fs::path certificate;
  fs::path key;
};

CurlIdentity curlIdentity(const fs::path& folder) {
  CurlIdentity made{.identity = platform::crypto::generateSecurityContext(),
                    .certificate = folder / "curl-cert.pem",
                    .key = folder / "curl-key.pem"};
  std::ofstream(made.certificate) << made.identity.certificate;
  std::ofstream(made.key) << made.identity.privateKey;
  ::chmod(made.key.c_str(), 0600);
  return made;
}

// Runs command and returns what it printed; "" when it could not run.
std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// Seconds for curl to send the files into the receiver as one session: one prepare-upload
// offering them all, then curl uploads each file with its token, kProgramParallelUploads at
// once over reused connections. Both run inside the network namespace `inNamespace` when one is
// named. None when an answer was not 200.
std::optional<double> curlFiles(const common::Device& target, const std::vector<fs::path>& files,
                                const CurlIdentity& curl, const fs::path& folder,
                                const std::string& inNamespace = "") {
  platform::json::Json offered = platform::json::Json::object();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string id = "c" + std::to_string(i);
    offered[id] = {{"id", id},
                   {"fileName", files[i].filename().string()},
                   {"size", fs::file_size(files[i])},
                   {"fileType", "application/octet-stream"}};
  }
  const fs::path offer = folder / "curl-offer.json";
  std::ofstream(offer) << platform::json::Json{
      {"info",
       {{"alias", "curl"},
        {"version", "2.1"},
        {"deviceModel", "Linux"},
        {"deviceType", "desktop"},
        {"fingerprint", curl.identity.certificateHash},
        {"port", 51516},
        {"protocol", "https"},
        {"download", false}}},
      {"files",
       std::move(offered)}}.dump();
  const std::string prefix = inNamespace.empty() ? "" : "ip netns exec " + inNamespace + " ";
  const std::string identity =
      " --cert '" + curl.certificate.string() + "' --key '" + curl.key.string() + "'";
  const fs::path config = folder / "curl-uploads.conf";
  const auto started = Clock::now();
  const std::string url = common::target(common::ApiRoute::prepareUpload, target);
  const std::string answer = commandOutput(prefix + "curl -s -k" + identity +
                                           " -H 'Content-Type: application/json' --data-binary '@" +
                                           offer.string() + "' '" + url + "'");
  fs::remove(offer);
  common::PrepareUploadResponseDto dto;
  try {
    dto = platform::json::fromJsonText<common::PrepareUploadResponseDto>(answer);
  } catch (...) {
    std::printf("curl: the offer was answered '%s'\n", answer.substr(0, 200).c_str());
    return std::nullopt;
  }
  {
    std::ofstream out(config);
    out << "insecure\n"
        << "cert = \"" << curl.certificate.string() << "\"\n"
        << "key = \"" << curl.key.string() << "\"\n"
        << "request = \"POST\"\n"
        << "header = \"Content-Type: application/octet-stream\"\n"
        << "header = \"Expect:\"\n"  // the program's client does not wait for 100-continue
        << "write-out = \"%{http_code}\\n\"\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string id = "c" + std::to_string(i);
      const std::string upload = common::target(
          common::ApiRoute::upload, target,
          {{"sessionId", dto.sessionId}, {"fileId", id}, {"token", dto.files.at(id)}});
      out << "url = \"" << upload << "\"\nupload-file = \"" << files[i].string()
          << "\"\noutput = \"/dev/null\"\n";
    }
  }
  // -s alone leaves the parallel progress meter on.
  const std::string command = prefix +
                              "curl -s --no-progress-meter --parallel --parallel-immediate "
                              "--parallel-max " +
                              std::to_string(kProgramParallelUploads) + " -K '" + config.string() +
                              "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::size_t ok = 0;
  std::size_t answers = 0;
  char code[16];
  while (std::fgets(code, sizeof code, pipe)) {
    ++answers;
    if (std::string_view(code) == "200\n") ++ok;
  }
  const int status = ::pclose(pipe);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  fs::remove(config);
  if (status != 0 || ok != files.size()) {
    std::printf("curl: %zu of %zu uploads answered 200 (%zu answers, exit %d)\n", ok, files.size(),
                answers, status);
    return std::nullopt;
  }
  return seconds;
}

// ----- the program itself: zentrove_app offscreen in a network namespace of its own (so its
// discovery reaches nobody), with a fresh home whose settings save into the bench's folder.

// User and system CPU time of a process so far, in microseconds.
std::uint64_t cpuMicrosOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
  }
  return (utime + stime) * 1'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
}

// ZT_BENCH_WRAP="heaptrack -o FILE" (or any command and its options) runs the program and the
// sending host under it, put before argv[at].
void wrapped(std::vector<std::string>& argv, std::size_t at) {
  const char* wrap = std::getenv("ZT_BENCH_WRAP");
  if (!wrap) return;
  std::istringstream words(wrap);
  std::vector<std::string> prefix;
  for (std::string word; words >> word;) prefix.push_back(word);
  argv.insert(argv.begin() + static_cast<long>(at), prefix.begin(), prefix.end());
}

// The command that runs the program in namespace `ns` with home `home`, offscreen, with
// `environment` ("NAME=value") added; `arguments` follow the program's name.
std::vector<std::string> programCommand(const std::string& ns, const fs::path& home,
                                        const std::vector<std::string>& environment = {},
                                        const std::vector<std::string>& arguments = {}) {
  const std::string h = home.string();
  std::vector<std::string> argv = {"ip",
                                   "netns",
                                   "exec",
                                   ns,
                                   "env",
                                   "-u",
                                   "APPDATA",
                                   "-u",
                                   "DISPLAY",
                                   "-u",
                                   "WAYLAND_DISPLAY",
                                   "QT_QPA_PLATFORM=offscreen",
                                   "HOME=" + h,
                                   "XDG_CONFIG_HOME=" + h + "/.config",
                                   "XDG_DATA_HOME=" + h + "/.local/share",
                                   "XDG_CACHE_HOME=" + h + "/.cache"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.push_back(std::string(ZT_BUILD_DIR) + "/zentrove_app");
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// Starts the command with its output into `log` (or inherited when empty), in a process group
// of its own led by it; -1 when it failed.
pid_t spawn(std::vector<std::string> argv, const fs::path& log = {}) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  // Made before the fork: this process has threads, the child only execs.
  const int out = log.empty() ? -1 : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  return pid;
}

class ProgramInstance {
 public:
  // `settings` joins the stored settings; `environment` ("NAME=value") the program's.
  ProgramInstance(const std::string& ns, const fs::path& home, const fs::path& dest,
                  platform::json::Json settings = platform::json::Json::object(),
                  const std::vector<std::string>& environment = {})
      : _ns(ns), _home(home) {
    fs::create_directories(home / ".config" / "Zentrove");
    settings["zentrovezt_destination"] = dest.string();
    settings["zentrovezt_alias"] = "Program";
    std::ofstream(home / ".config" / "Zentrove" / "settings.json") << settings.dump();
    std::vector<std::string> argv = programCommand(ns, home, environment);
    wrapped(argv, argv.size() - 1);
    _pid = spawn(std::move(argv), home / "program.log");
  }
  // The whole group: under ZT_BENCH_WRAP the program is the wrapper's child, and was left
  // running when only the wrapper was told.
  ~ProgramInstance() {
    if (_pid <= 0) return;
    ::kill(-_pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(_pid, nullptr, WNOHANG) == _pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
  }
  ProgramInstance(const ProgramInstance&) = delete;
  ProgramInstance& operator=(const ProgramInstance&) = delete;

  // Waits until it answers GET info on its namespace's loopback; false when it ended first.
  bool ready() {
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < deadline) {
      const std::string out = commandOutput(
          "ip netns exec " + _ns +
          " curl -sk --max-time 2 https://127.0.0.1:51516/api/zentrove/v2/info 2>/dev/null");
      if (out.find("fingerprint") != std::string::npos) return true;
      if (::waitpid(_pid, nullptr, WNOHANG) == _pid) {
        _pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  pid_t pid() const { return _pid; }
  std::uint64_t cpuMicros() const { return cpuMicrosOf(_pid); }
  std::uint64_t peakRssKiB() const { return bench::peakRssKiB(_pid); }
  // The last lines of what it printed.
  std::string logTail() const {
    std::ifstream in(_home / "program.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }

 private:
  std::string _ns;
  fs::path _home;
  pid_t _pid = -1;
};

// SHA-256 of the file's bytes, in hex; "" when it cannot be read.
std::string sha256Of(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Drops the file's pages from the page cache, so that every contender reads it from the disk.
void evictFromCache(const fs::path& path) {
  ::sync();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The one regular file that landed in the folder; none when there are more or fewer.
std::optional<fs::path> landedFile(const fs::path& dest) {
  std::optional<fs::path> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dest)) {
    if (!entry.is_regular_file()) continue;
    if (found) return std::nullopt;
    found = entry.path();
  }
  return found;
}

// Median, lowest and highest of the values; zeros for none.
struct Spread {
  double median = 0, low = 0, high = 0;
};
Spread spreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// Empties the receiver's folder and waits until every written byte reached the disk.
void settle(const fs::path& dest) {
  fs::remove_all(dest);
  fs::create_directories(dest);
  ::sync();
}

}  // namespace

// Files of `folder` whose bytes are not those of the same name in `source`, or missing; with
// `report`, a line for each (missing, wrong size, wrong bytes and whose bytes they are) and for
// each file that should not be there.
std::size_t mismatches(const fs::path& folder, const std::vector<fs::path>& sources,
                       const std::vector<std::string>& hashes, std::string* report = nullptr) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const fs::path landed = folder / sources[i].filename();
    const std::string hash = sha256Of(landed);
    if (hash == hashes[i]) continue;
    ++bad;
    if (!report) continue;
    std::error_code error;
    const auto size = fs::file_size(landed, error);
    *report += "  " + sources[i].filename().string() + ": ";
    if (error) {
      *report += "missing\n";
      continue;
    }
    const auto owner = std::find(hashes.begin(), hashes.end(), hash);
    *report +=
        "size " + std::to_string(size) + ", " +
        (owner != hashes.end()
             ? "the bytes of " +
                   sources[static_cast<std::size_t>(owner - hashes.begin())].filename().string()
             : std::string("bytes of no source")) +
        "\n";
  }
  if (report && fs::exists(folder)) {
    std::size_t landed = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      ++landed;
      const std::string name = entry.path().filename().string();
      const bool known = std::any_of(sources.begin(), sources.end(),
                                     [&](const fs::path& p) { return p.filename() == name; });
      if (!known || entry.path().parent_path() != folder)
        *report += "  extra file " + entry.path().string() + " size " +
                   std::to_string(entry.file_size()) + "\n";
    }
    *report += "  " + std::to_string(landed) + " files in the folder\n";
  }
  return bad;
}

// Names in `folder` that do not start with a dot (a receive in progress writes hidden parts).
std::size_t shownEntries(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string()[0] != '.') ++count;
  return count;
}

// Hands `files` to the program running under `home` by a second launch (as the file manager's
// Open With does) and waits until its driver pressed Send on the prompt that comes up and every
// file landed in `dest`: the seconds from the press, none on a failure or after five minutes.
std::optional<double> sendFromWindow(const std::string& ns, const fs::path& home,
                                     const std::vector<fs::path>& files, const fs::path& clicked,
                                     const fs::path& dest) {
  std::vector<std::string> paths;
  for (const fs::path& file : files) paths.push_back(file.string());
  const pid_t launch = spawn(programCommand(ns, home, {}, paths), home / "launch.log");
  int status = -1;
  if (launch > 0) ::waitpid(launch, &status, 0);
  if (status != 0) {
    std::printf("the second launch failed (status %d)\n", status);
    return std::nullopt;
  }
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  std::optional<Clock::time_point> pressed;
  while (!pressed && Clock::now() < deadline) {
    std::ifstream in(clicked);
    std::string word;
    long long nanos = 0;
    if (in >> word >> nanos && word == "CLICKED")
      pressed = Clock::time_point(std::chrono::nanoseconds(nanos));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!pressed) {
    std::printf("Send was never pressed: no prompt listed the receiver\n");
    return std::nullopt;
  }
  while (shownEntries(dest) < files.size()) {
    if (Clock::now() > deadline) {
      std::printf("%zu of %zu files landed in five minutes\n", shownEntries(dest), files.size());
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::chrono::duration<double>(Clock::now() - *pressed).count();
}

// The many-small-files case; see the top of the file.
int runManyFiles(const std::vector<std::size_t>& counts, const fs::path& work, int rounds) {
  constexpr std::uint64_t kFileSize = 4096;
  const std::size_t most = *std::max_element(counts.begin(), counts.end());
  const fs::path source = work / "files";
  fs::create_directories(source);
  std::vector<fs::path> all;
  std::vector<std::string> hashes;
  {
    std::string block(kFileSize, '\0');
    std::uint32_t x = 99;
    for (std::size_t i = 0; i < most; ++i) {
      for (char& c : block) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
      }
      all.push_back(source / ("f" + std::to_string(i) + ".bin"));
      std::ofstream(all.back(), std::ios::binary).write(block.data(), block.size());
      hashes.push_back(sha256Of(all.back()));
    }
  }

  // Children first, while this process has one thread: fresh program receivers for every count
  // and round, one for the program and one for curl, so that no session inherits another's chat
  // and history.
  const auto destOf = [&](const char* who, std::size_t i, int round) {
    return work /
           ("dest-" + std::string(who) + "-" + std::to_string(i) + "-" + std::to_string(round));
  };
  const auto homeOf = [&](const char* who, std::size_t i, int round) {
    return work /
           ("home-" + std::string(who) + "-" + std::to_string(i) + "-" + std::to_string(round));
  };
  const bool haveCurl = std::system("curl --version >/dev/null 2>&1") == 0;
  // The program itself, in a namespace of its own; none where namespaces are not allowed.
  std::optional<testing::NetnsRig> rig;
  if (const auto why = testing::NetnsRig::unavailable()) {
    std::printf("no program runs: %s\n", why->c_str());
  } else if (haveCurl) {
    rig.emplace(1);
  }
  std::vector<std::vector<ReceiverChild>> receivers(counts.size());
  std::vector<std::vector<ReceiverChild>> curlReceivers(counts.size());
  // Inside the rig's namespace, for the program sending.
  std::vector<std::vector<ReceiverChild>> hostReceivers(counts.size());
  std::vector<std::vector<ReceiverChild>> windowReceivers(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    for (int round = 0; round < rounds; ++round) {
      for (const char* who : {"zentrove", "curl", "host", "window"}) {
        const bool inRig = who[0] == 'h' || who[0] == 'w';
        if (inRig && !rig) continue;
        fs::create_directories(destOf(who, i, round));
        auto& list = who[0] == 'z'   ? receivers
                     : who[0] == 'c' ? curlReceivers
                     : who[0] == 'h' ? hostReceivers
                                     : windowReceivers;
        list[i].push_back(forkReceiver(true, destOf(who, i, round), homeOf(who, i, round),
                                       inRig ? &*rig : nullptr));
      }
    }
  }
  int sinkPort = 0;
  const pid_t sink =
      forkFileSink(static_cast<int>(counts.size()) * rounds, work / "reference", sinkPort);

  common::setLogSink(toSenderLog);
  common::initLogger(common::LogLevel::warning);
  common::setPerfSink([](std::string_view) {});  // the workers' per-upload lines
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const CurlIdentity curl = curlIdentity(work);
  std::printf(
      "zt_transfer_bench: separate files of 4 KiB over HTTPS, loopback, program receivers, %d "
      "paired rounds, every landed file SHA-256 checked (median, range); curl: %d parallel "
      "uploads into the same receiver; tar: one TLS stream into files\n",
      rounds, kProgramParallelUploads);
  if (!haveCurl) std::printf("curl is not installed: no curl reference\n");
  std::printf("%8s %20s %9s %7s %9s %9s %20s %20s %10s %15s\n", "files", "zentrove/s", "ms/file",
              "growth", "curl/s", "tar/s", "ratio to curl", "ratio to tar", "recv RSS",
              "CPU us/file s+r");
  Sender sender;
  std::optional<double> firstPerFile;
  std::optional<double> lastPerFile;
  std::optional<double> goalRatio;
  int batch = 0;
  // Per count: files/s of curl into the program, its ratio to curl into the bench's receiver,
  // the program's and that receiver's CPU per file, and the program's peak RSS.
  struct ProgramLine {
    std::size_t files = 0;
    Spread perSecond, toReceiver, cpu, receiverCpu;
    std::uint64_t rss = 0;
    std::size_t failed = 0;
  };
  std::vector<ProgramLine> programLines;
  // The same for the program sending (an instance host: the program's core as it starts it,
  // without screens) into a receiver like the bench sender's, beside the bench sender.
  std::vector<ProgramLine> senderLines;
  // And the program itself sending from its window, beside the bench sender.
  std::vector<ProgramLine> windowLines;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::vector<fs::path> files(all.begin(), all.begin() + static_cast<long>(counts[i]));
    const std::vector<std::string> expected(hashes.begin(),
                                            hashes.begin() + static_cast<long>(counts[i]));
    const double n = static_cast<double>(counts[i]);
    std::vector<double> ours, curls, tars, toCurl, toTar, sendCpu, receiveCpu;
    std::vector<double> apps, appToCurl, appCpu, curlReceiverCpu;
    std::vector<double> hostSends, hostToBench, hostCpu;
    std::vector<double> windowSends, windowToBench, windowCpu;
    std::uint64_t windowRss = 0;
    std::size_t windowFailed = 0;
    std::uint64_t rss = 0;
    std::uint64_t appRss = 0;
    std::uint64_t hostRss = 0;
    std::size_t appFailed = 0;
    std::size_t hostFailed = 0;
    std::size_t failed = 0;
    for (int round = 0; round < rounds; ++round) {
      const auto targetOf = [](const ReceiverChild& receiver) {
        return common::Device{.ip = "127.0.0.1",
                              .version = "2.1",
                              .port = receiver.port,
                              .https = true,
                              .fingerprint = receiver.fingerprint,
                              .alias = "Receiver"};
      };
      const ReceiverChild& receiver = receivers[i][static_cast<std::size_t>(round)];
      const ReceiverChild& curlReceiver = curlReceivers[i][static_cast<std::size_t>(round)];
      std::optional<double> mine;
      std::optional<double> byCurl;
      std::optional<double> byTar;
      std::optional<double> byApp;
      std::optional<double> byHost;
      std::optional<double> byWindow;
      // The order turns from round to round; each contender starts after the previous one's
      // writes reached the disk.
      for (int turn = 0; turn < 6; ++turn) {
        ::sync();
        switch ((round + turn) % 6) {
          case 0: {
            {
              const std::lock_guard lock(logMutex);
              senderLog.clear();
            }
            const fs::path dest = destOf("zentrove", i, round);
            const std::uint64_t cpuBefore = cpuMicros();
            const std::optional<double> seconds = sender.send(files, targetOf(receiver));
            sendCpu.push_back(static_cast<double>(cpuMicros() - cpuBefore) / n);
            if (seconds && mismatches(dest, files, expected) == 0) mine = seconds;
            if (!mine) {
              std::string report;
              const std::size_t bad = mismatches(dest, files, expected, &report);
              std::printf("round %d of %zu files: session %s, %zu files not intact\n%s%s", round,
                          counts[i], seconds ? "reported success" : "did not succeed", bad,
                          sender.lastFailure().c_str(), report.c_str());
              const std::lock_guard lock(logMutex);
              std::printf("sender log:\n%s", senderLog.substr(0, 6000).c_str());
            }
            break;
          }
          case 1: {
            if (!haveCurl) break;
            const fs::path dest = destOf("curl", i, round);
            const std::optional<double> seconds =
                curlFiles(targetOf(curlReceiver), files, curl, work);
            if (seconds && mismatches(dest, files, expected) == 0) byCurl = seconds;
            if (!byCurl) std::printf("round %d: the curl reference failed\n", round);
            break;
          }
          case 3: {
            if (!rig) break;
            const fs::path dest = destOf("program", i, round);
            const fs::path home = homeOf("program", i, round);
            fs::create_directories(dest);
            {
              ProgramInstance program(rig->ns(0), home, dest);
              if (!program.ready()) {
                std::printf("round %d: the program did not start\n%s\n", round,
                            program.logTail().c_str());
                ++appFailed;
                break;
              }
              const common::Device target{.ip = "127.0.0.1",
                                          .version = "2.1",
                                          .port = 51516,
                                          .https = true,
                                          .fingerprint = "",
                                          .alias = "Program"};
              const std::uint64_t cpuBefore = program.cpuMicros();
              const std::optional<double> seconds =
                  curlFiles(target, files, curl, work, rig->ns(0));
              // What the session leaves to do after the last answer counts too.
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              appCpu.push_back(static_cast<double>(program.cpuMicros() - cpuBefore) / n);
              appRss = std::max(appRss, program.peakRssKiB());
              if (seconds && mismatches(dest, files, expected) == 0) byApp = seconds;
              if (!byApp) {
                std::string report;
                mismatches(dest, files, expected, &report);
                std::printf("round %d: curl into the program failed\n%s%s\n", round,
                            report.substr(0, 3000).c_str(), program.logTail().c_str());
                ++appFailed;
              }
            }
            break;
          }
          case 4: {
            if (!rig) break;
            const ReceiverChild& into = hostReceivers[i][static_cast<std::size_t>(round)];
            const fs::path dest = destOf("host", i, round);
            const fs::path config = homeOf("sender", i, round);
            fs::create_directories(config);
            std::vector<std::string> argv = {ZT_INSTANCE_HOST, "--config", config.string(),
                                             "--alias",        "Sender",   "--port",
                                             "53318"};
            wrapped(argv, 0);
            const auto host = rig->start(0, argv);
            if (!host->waitFor("READY", std::chrono::seconds(60))) {
              std::printf("round %d: the sending host did not start\n%s\n", round,
                          host->output().c_str());
              ++hostFailed;
              break;
            }
            platform::json::Json paths = platform::json::Json::array();
            for (const fs::path& file : files) paths.push_back(file.string());
            const platform::json::Json command{{"id", 1},
                                               {"cmd", "send"},
                                               {"ip", "127.0.0.1"},
                                               {"port", into.port},
                                               {"https", true},
                                               {"fingerprint", into.fingerprint},
                                               {"paths", std::move(paths)}};
            const std::uint64_t cpuBefore = cpuMicrosOf(host->pid());
            const auto started = Clock::now();
            host->send(command.dump());
            const bool answered = host->waitFor("REPLY", std::chrono::minutes(5));
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            hostCpu.push_back(static_cast<double>(cpuMicrosOf(host->pid()) - cpuBefore) / n);
            hostRss = std::max(hostRss, bench::peakRssKiB(host->pid()));
            const std::string output = host->output();
            const bool finished =
                answered && output.find("\"status\":\"finished\"") != std::string::npos;
            if (finished && mismatches(dest, files, expected) == 0) byHost = seconds;
            if (!byHost) {
              std::string report;
              mismatches(dest, files, expected, &report);
              std::printf("round %d: the sending host failed\n%s%s\n", round,
                          report.substr(0, 3000).c_str(),
                          output.substr(output.size() > 4000 ? output.size() - 4000 : 0).c_str());
              ++hostFailed;
            }
            break;
          }
          case 5: {
            if (!rig) break;
            const ReceiverChild& into = windowReceivers[i][static_cast<std::size_t>(round)];
            const fs::path dest = destOf("window", i, round);
            const fs::path home = homeOf("sending-program", i, round);
            const fs::path clicked = home.string() + ".clicked";
            // The receiver is a favourite, so the program lists it as it starts.
            const platform::json::Json favourite{
                {"id", "bench-receiver"}, {"fingerprint", into.fingerprint},
                {"ip", "127.0.0.1"},      {"port", into.port},
                {"alias", "Receiver"},    {"customAlias", false}};
            platform::json::Json settings{
                {"zentrovezt_favorites", platform::json::Json::array({favourite.dump()})}};
            bool ok = false;
            {
              ProgramInstance program(rig->ns(0), home, home / "received", std::move(settings),
                                      {"LD_PRELOAD=" ZT_SEND_DRIVER, "ZT_DRIVE_SEND_TO=Receiver",
                                       "ZT_DRIVE_REPORT=" + clicked.string()});
              if (!program.ready()) {
                std::printf("round %d: the program did not start\n%s\n", round,
                            program.logTail().c_str());
                ++windowFailed;
                break;
              }
              const std::uint64_t cpuBefore = program.cpuMicros();
              const std::optional<double> seconds =
                  sendFromWindow(rig->ns(0), home, files, clicked, dest);
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              windowCpu.push_back(static_cast<double>(program.cpuMicros() - cpuBefore) / n);
              windowRss = std::max(windowRss, program.peakRssKiB());
              if (seconds && mismatches(dest, files, expected) == 0) byWindow = seconds;
              ok = byWindow.has_value();
              if (!ok) {
                std::string report;
                mismatches(dest, files, expected, &report);
                // Kept beside the work folder, which goes at the end.
                const fs::path kept = work.parent_path() / ("window-" + std::to_string(counts[i]) +
                                                            "-" + std::to_string(round) + ".log");
                std::error_code ignored;
                fs::copy_file(home / "program.log", kept, fs::copy_options::overwrite_existing,
                              ignored);
                std::printf("round %d: the program's window did not send (its log: %s)\n%s%s\n",
                            round, kept.c_str(), report.substr(0, 3000).c_str(),
                            program.logTail().c_str());
              }
            }
            if (!ok) ++windowFailed;
            break;
          }
          default: {
            const double seconds = copyFiles(sinkPort, files);
            const fs::path landed = work / "reference" / std::to_string(batch++);
            if (seconds > 0 && mismatches(landed, files, expected) == 0) byTar = seconds;
            if (!byTar) std::printf("round %d: the tar reference failed\n", round);
            break;
          }
        }
      }
      std::uint64_t receiverCpu = 0;
      rss = std::max(rss, stopReceiver(receiver, &receiverCpu));
      receiveCpu.push_back(static_cast<double>(receiverCpu) / n);
      std::uint64_t curlCpu = 0;
      stopReceiver(curlReceiver, &curlCpu);
      if (rig) stopReceiver(hostReceivers[i][static_cast<std::size_t>(round)]);
      if (rig) stopReceiver(windowReceivers[i][static_cast<std::size_t>(round)]);
      curlReceiverCpu.push_back(static_cast<double>(curlCpu) / n);
      for (const char* who : {"zentrove", "curl"}) {
        const fs::path receiverLog = homeOf(who, i, round).string() + ".log";
        if (who[0] == 'z' && !mine) {
          std::ifstream in(receiverLog);
          std::string line;
          std::printf("receiver log:\n");
          for (int shown = 0; shown < 60 && std::getline(in, line); ++shown)
            std::printf("  %s\n", line.c_str());
        }
        fs::remove(receiverLog);
      }
      if (!mine) ++failed;
      if (mine) ours.push_back(n / *mine);
      if (byCurl) curls.push_back(n / *byCurl);
      if (byTar) tars.push_back(n / *byTar);
      if (mine && byCurl) toCurl.push_back(*byCurl / *mine);
      if (mine && byTar) toTar.push_back(*byTar / *mine);
      if (byApp) apps.push_back(n / *byApp);
      if (byApp && byCurl) appToCurl.push_back(*byCurl / *byApp);
      if (byHost) hostSends.push_back(n / *byHost);
      if (byHost && mine) hostToBench.push_back(*mine / *byHost);
      if (byWindow) windowSends.push_back(n / *byWindow);
      if (byWindow && mine) windowToBench.push_back(*mine / *byWindow);
    }
    if (rig) {
      const auto lineOf = [&](const std::vector<double>& perSecond,
                              const std::vector<double>& ratio, const std::vector<double>& cpu,
                              const std::vector<double>& referenceCpu, std::uint64_t peakRss,
                              std::size_t failures) {
        return ProgramLine{.files = counts[i],
                           .perSecond = spreadOf(perSecond),
                           .toReceiver = spreadOf(ratio),
                           .cpu = spreadOf(cpu),
                           .receiverCpu = spreadOf(referenceCpu),
                           .rss = peakRss,
                           .failed = failures};
      };
      programLines.push_back(lineOf(apps, appToCurl, appCpu, curlReceiverCpu, appRss, appFailed));
      senderLines.push_back(lineOf(hostSends, hostToBench, hostCpu, sendCpu, hostRss, hostFailed));
      windowLines.push_back(
          lineOf(windowSends, windowToBench, windowCpu, sendCpu, windowRss, windowFailed));
    }
    if (ours.empty()) {
      std::printf("%8zu   no session finished with every file intact\n", counts[i]);
      continue;
    }
    const Spread mineSpread = spreadOf(ours);
    const Spread curlSpread = spreadOf(curls);
    const Spread tarSpread = spreadOf(tars);
    const Spread curlRatio = spreadOf(toCurl);
    const Spread tarRatio = spreadOf(toTar);
    const double perFile = 1000 / mineSpread.median;
    if (!firstPerFile) firstPerFile = perFile;
    lastPerFile = perFile;
    if (!toCurl.empty()) goalRatio = curlRatio.median;
    std::printf(
        "%8zu %6.0f (%5.0f-%5.0f) %9.3f %6.2fx %9.0f %9.0f %6.3f (%.3f-%.3f) %6.3f (%.3f-%.3f) "
        "%6.1f MiB %7.0f+%-7.0f%s\n",
        counts[i], mineSpread.median, mineSpread.low, mineSpread.high, perFile,
        perFile / *firstPerFile, curlSpread.median, tarSpread.median, curlRatio.median,
        curlRatio.low, curlRatio.high, tarRatio.median, tarRatio.low, tarRatio.high, rss / 1024.0,
        spreadOf(sendCpu).median, spreadOf(receiveCpu).median,
        failed ? ("  (" + std::to_string(failed) + " of " + std::to_string(rounds) +
                  " rounds failed or landed other bytes, named above)")
                     .c_str()
               : "");
  }
  ::waitpid(sink, nullptr, 0);
  if (goalRatio && firstPerFile && lastPerFile) {
    std::printf(
        "goal (>= 0.5x curl at the last count, time per file flat): %.3fx curl at %zu files, "
        "time per file %.2fx that at %zu files\n",
        *goalRatio, counts.back(), *lastPerFile / *firstPerFile, counts.front());
  }
  std::printf("peak RSS: sender %.1f MiB\n", peakRssKiB() / 1024.0);
  // One table per direction: files/s, the ratio to the bench's own side in the same rounds, CPU
  // per file beside that side's, peak RSS, and the goal line.
  const auto printTable = [](const std::vector<ProgramLine>& lines, const char* title,
                             const char* ratioName, const char* cpuName, const char* benchCpuName,
                             const char* goalName) {
    if (lines.empty()) return;
    std::printf("\n%s\n", title);
    std::printf("%8s %20s %26s %20s %16s %12s\n", "files", "program/s", ratioName, cpuName,
                benchCpuName, "program RSS");
    for (const ProgramLine& line : lines) {
      std::printf(
          "%8zu %6.0f (%5.0f-%5.0f) %8.3f (%.3f-%.3f) %7.0f (%5.0f-%5.0f) %16.0f %8.1f MiB%s\n",
          line.files, line.perSecond.median, line.perSecond.low, line.perSecond.high,
          line.toReceiver.median, line.toReceiver.low, line.toReceiver.high, line.cpu.median,
          line.cpu.low, line.cpu.high, line.receiverCpu.median, line.rss / 1024.0,
          line.failed ? ("  (" + std::to_string(line.failed) + " rounds failed)").c_str() : "");
    }
    // CPU growth against 1,000 files when that count ran, else against the first.
    const ProgramLine* base = &lines.front();
    for (const ProgramLine& line : lines)
      if (line.files == 1000) base = &line;
    const ProgramLine& last = lines.back();
    std::printf(
        "goal (>= 0.8x %s, CPU per file at %zu files <= 1.2x that at %zu, peak RSS < 64 MiB): "
        "%.3fx, %.2fx, %.1f MiB\n",
        goalName, last.files, base->files, last.toReceiver.median,
        base->cpu.median > 0 ? last.cpu.median / base->cpu.median : 0.0, last.rss / 1024.0);
  };
  printTable(programLines,
             "the program (zentrove_app offscreen in a network namespace, its screens as shipped) "
             "receiving from curl, beside the same curl into the bench's receiver:",
             "ratio to bench recv", "program CPU us/file", "bench recv CPU",
             "the bench's receiver");
  printTable(senderLines,
             "the program sending (zt_instance_host: its core as the program starts it, without "
             "screens, in the namespace, its send command as a conversation sends) into a "
             "receiver like the bench sender's, beside the bench sender:",
             "ratio to bench sender", "program CPU us/file", "bench send CPU",
             "the bench's sender");
  printTable(windowLines,
             "the program sending from its window (zentrove_app offscreen in the namespace, its "
             "screens as shipped: the files handed over by a second launch, Send pressed on the "
             "prompt, timed from the press to the last file landed) beside the bench sender:",
             "ratio to bench sender", "program CPU us/file", "bench send CPU",
             "the bench's sender");
  rig.reset();
  fs::remove_all(work);
  return 0;
}

int main(int argc, char** argv) {
  // Its receivers (forked from here) and its sender allocate as the program does.
  zt::platform::os::setUpHeap();
  if (argc > 1 && std::string_view(argv[1]) == "--files") {
    std::vector<std::size_t> counts{100, 1000, 10000};
    int next = 2;
    if (argc > next && std::isdigit(static_cast<unsigned char>(argv[next][0]))) {
      counts.clear();
      std::stringstream list(argv[next++]);
      for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoul(item));
    }
    const fs::path work = (argc > next ? fs::path(argv[next]) : fs::temp_directory_path()) /
                          ("zt-transfer-bench-" + std::to_string(::getpid()));
    ++next;
    const int rounds = argc > next ? std::max(1, std::stoi(argv[next])) : 3;
    return runManyFiles(counts, work, rounds);
  }
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const std::uint64_t size = mib << 20;
  const fs::path work = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                        ("zt-transfer-bench-" + std::to_string(::getpid()));
  const int rounds = argc > 3 ? std::max(1, std::stoi(argv[3])) : kDefaultRounds;
  fs::create_directories(work / "dest-http");
  fs::create_directories(work / "dest-https");
  const fs::path file = work / "payload.bin";
  writePattern(file, size);
  const std::string expected = sha256Of(file);
  const fs::path rawOut = work / "raw-copy.bin";

  // Children first, while this process has one thread.
  const ReceiverChild plainReceiver = forkReceiver(false, work / "dest-http");
  const ReceiverChild tlsReceiver = forkReceiver(true, work / "dest-https");
  const SinkChild sink = forkSink(size, rawOut, rounds);

  common::setLogSink(toSenderLog);
  common::initLogger(common::LogLevel::warning);
  common::setPerfSink([](std::string_view) {});  // the workers' per-upload lines
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "zt_transfer_bench: %llu MiB over loopback, %d paired rounds, source read from disk, every "
      "landed copy SHA-256 checked\n",
      static_cast<unsigned long long>(mib), rounds);
  Sender sender;
  for (const bool https : {false, true}) {
    const ReceiverChild& receiver = https ? tlsReceiver : plainReceiver;
    const fs::path dest = work / (https ? "dest-https" : "dest-http");
    const common::Device target{.ip = "127.0.0.1",
                                .version = "2.1",
                                .port = receiver.port,
                                .https = https,
                                .fingerprint = receiver.fingerprint,
                                .alias = "Receiver"};
    // The bytes of one contender's copy, checked and removed; true when they are the file's.
    const auto checked = [&](const std::optional<fs::path>& landed) {
      const bool same = landed && sha256Of(*landed) == expected;
      if (landed) fs::remove(*landed);
      return same;
    };
    // Every round runs the three contenders, each after the previous one's writes reached the
    // disk and with the source out of the page cache; the order turns from round to round.
    std::vector<double> ours, curl, raw, toCurl, toRaw;
    int oursFailed = 0, curlFailed = 0, rawFailed = 0;
    bool curlMissing = false;
    for (int round = 0; round < rounds; ++round) {
      std::optional<double> mine, theirs, copy;
      for (int turn = 0; turn < 3; ++turn) {
        settle(dest);
        evictFromCache(file);
        switch ((round + turn) % 3) {
          case 0: {
            const std::optional<double> seconds = sender.send(file, target);
            if (seconds && checked(landedFile(dest)))
              mine = static_cast<double>(size) / 1e6 / *seconds;
            if (!mine) ++oursFailed;
            break;
          }
          case 1: {
            const std::optional<double> run = curlUpload(target, file, size);
            if (!run && std::system("curl --version >/dev/null 2>&1") != 0) curlMissing = true;
            if (run && checked(landedFile(dest))) theirs = run;
            if (!theirs && !curlMissing) ++curlFailed;
            break;
          }
          default: {
            const double run = rawCopy(https ? sink.tlsPort : sink.plainPort, https, file, size);
            if (run > 0 && checked(rawOut)) copy = run;
            if (!copy) ++rawFailed;
            break;
          }
        }
      }
      if (mine) ours.push_back(*mine);
      if (theirs) curl.push_back(*theirs);
      if (copy) raw.push_back(*copy);
      if (mine && theirs) toCurl.push_back(*mine / *theirs);
      if (mine && copy) toRaw.push_back(*mine / *copy);
    }
    settle(dest);

    const auto line = [](const char* name, const std::vector<double>& values, int failed) {
      const Spread s = spreadOf(values);
      std::printf("      %-9s %8.1f MB/s  (%.1f-%.1f)", name, s.median, s.low, s.high);
      if (failed) std::printf("  %d run(s) failed or landed other bytes", failed);
      std::printf("\n");
    };
    const auto ratio = [](const char* name, const std::vector<double>& values) {
      const Spread s = spreadOf(values);
      std::printf("      %-16s %.2f  (%.2f-%.2f over %zu rounds)\n", name, s.median, s.low, s.high,
                  values.size());
    };
    std::printf("%s\n", https ? "https" : "http");
    line("zentrove", ours, oursFailed);
    if (curlMissing) {
      std::printf("      curl      (not installed)\n");
    } else {
      line("curl", curl, curlFailed);
    }
    line(https ? "raw TLS" : "raw TCP", raw, rawFailed);
    if (!curlMissing) ratio("zentrove/curl", toCurl);
    ratio("zentrove/raw", toRaw);
  }
  const std::uint64_t senderRss = peakRssKiB();
  const std::uint64_t plainRss = stopReceiver(plainReceiver);
  const std::uint64_t tlsRss = stopReceiver(tlsReceiver);
  ::waitpid(sink.pid, nullptr, 0);
  std::printf("peak RSS: sender %.1f MiB, receiver http %.1f MiB, receiver https %.1f MiB\n",
              senderRss / 1024.0, plainRss / 1024.0, tlsRss / 1024.0);
  fs::remove_all(work);
  return 0;
}
