// Repeats three attacks on a receiving instance's real server (plain HTTP, loopback) and shows
// that it stays reachable and small: 1,000 prepare-upload requests that declare 30,000,000
// bytes and send one, connections that trickle a byte every few seconds, and 1,100 idle
// connections. Throughout, GET info from another address is timed against the same request on
// the quiet server (the reference, same run); the receiver's RSS and open descriptors are read
// from /proc. The receiver runs under a 1,024-descriptor limit, as desktop sessions start
// programs.
//
// Then, against a second receiver wired as the program is (real stores, the program's server
// delegate) with one favourite at 127.0.0.9: 512 connections from 500 addresses, held and
// reopened whenever the server closes them, while the favourite and a stranger newcomer ask GET
// info all along (against the same requests before the flood). Last, what one prepare-upload +
// cancel cycle costs the first receiver over the first 100 and the last 100 of 5,000 cycles
// (the chat of a program-wired receiver stores each offer as a message, a cost of its own).
//
//   zt_abuse_bench [--https] [trickle seconds, default 75]
//   zt_abuse_bench [--https] --minutes N   (the mixed run, root needed)
//   zt_abuse_bench --groups [--host PATH]   (the group flood, group_flood.cpp)
//
// With --minutes the receiver is an instance host (zt_instance_host: the program's core without
// screens) with the native core and the loopback test signaling server, under a 1,024-descriptor
// limit, in a network namespace the bench creates (root needed); this process enters it and
// attacks over its loopback. The attacks run in rounds for N minutes (declared-length floods,
// tricklers, idle floods, prepare+cancel cycles, malformed requests; 1,000 WebRTC offers with a
// real description, each from a made-up peer, relayed by the signaling server as the offer flood
// relays them; 20 peers that register and push 50 upserts of invented 512-member groups, as the
// group flood's do) while a sender from 127.0.0.1 keeps offering and uploading a few-MiB file
// and a batch of small files, whose landed bytes are compared. At the end: GET info median and
// max over the last minute, the receiver's RSS after malloc_trim and its peak, the files landed
// intact of those expected, the offers relayed and refused, the upserts held and refused.
//
// With --https the receiver serves HTTPS, as the program does by default, and every attacker
// completes a TLS handshake first; the group peers prove their fingerprints with certificates.
//
// Measured, `zt_abuse_bench --https --minutes 10` (the bench and the receiver about 1.1 cores):
// GET info over the last minute median 2.95 ms, max 9.49 ms (119 probes, none failed); receiver
// RSS after malloc_trim 90.8 MiB, peak 199.9 MiB; 52,585 of 52,585 files intact; 53,000 relayed
// offers, 64 taken (each ended unlisted), the rest refused (or still running); 2,600 group
// upserts, 128 held, 2,472 refused (413). Before the process's heap was set up (four arenas, a
// fixed size for the system's blocks) and large sessions held one copy of their files: 108.5
// and 125.7 MiB trimmed; with four arenas alone 95.9 and 102.7.
//
// Attackers use 127.0.0.2 and up and 127.1.0.1 and up, the group peers 127.0.0.150-169, GET
// info comes from 127.0.0.1 (and the favourite's 127.0.0.9). Loopback only.

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/provider/favorites/favorites_service.h"
#include "app/provider/network/server/server_service.h"
#include "bench/abuse/group_flood.h"
#include "bench/bench_receiver.h"
#include "bench/bench_support.h"
#include "bench/offer_relay.h"
#include "common/util/logger.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/security_context.h"
#include "platform/json/mapper.h"
#include "platform/os/descriptor_limit.h"
#include "platform/os/heap.h"
#include "tests/e2e/netns/netns_rig.h"
#include "tests/e2e/netns/server_in_netns.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace json = zt::platform::json;
using namespace zt;
using Clock = std::chrono::steady_clock;
using bench::readLine;
using bench::writeAll;

namespace {

constexpr rlim_t kDesktopDescriptorLimit = 1024;
constexpr int kDeclaredFloods = 1000;
constexpr int kTricklers = 50;
constexpr int kIdle = 1100;
constexpr int kProbes = 20;
constexpr int kSpreadConnections = 512;
constexpr int kSpreadAddresses = 500;
constexpr auto kSpreadChurn = std::chrono::seconds(4);
constexpr int kCancelCycles = 5000;
constexpr int kCancelWindow = 100;  // cycles averaged at each end
// The favourite of the program receiver; the stranger asks from 127.0.0.1.
constexpr char kKnownDevice[] = "127.0.0.9";
constexpr char kInfo[] = "/api/zentrove/v2/info";
constexpr char kPrepare[] = "/api/zentrove/v2/prepare-upload";

// ----- the receiving instance (child process)

struct Receiver {
  pid_t pid = -1;
  int control = -1;
  int reply = -1;
  int port = 0;
};

asio::awaitable<int> startReceiver(app::ServerService& service, bool https) {
  auto state = co_await service.startServer("Receiver", std::nullopt, https, 0);
  co_return state->port;
}

// With programHome, the receiver as the program wires it, kKnownDevice its favourite.
Receiver forkReceiver(const fs::path& dest, bool https,
                      const std::optional<fs::path>& programHome = std::nullopt) {
  int toChild[2];
  int fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    // A desktop session's limit, which the program cannot raise here.
    const rlimit desktop{kDesktopDescriptorLimit, kDesktopDescriptorLimit};
    ::setrlimit(RLIMIT_NOFILE, &desktop);
    platform::os::raiseDescriptorLimit();
    common::initLogger(common::LogLevel::severe);
    const auto identity = platform::crypto::generateSecurityContext();
    const auto known = [](app::PersistenceService& persistence) {
      app::writeFavorites(persistence.settings(), {app::FavoriteDevice{.id = "known",
                                                                       .fingerprint = "KNOWN",
                                                                       .ip = kKnownDevice,
                                                                       .port = 51516,
                                                                       .alias = "Known"}});
    };
    const auto receiver = programHome
                              ? bench::makeProgramReceiver(dest, *programHome, identity, known)
                              : bench::makeFixedReceiver(dest, identity);
    const int port = receiver->loop.spawn(startReceiver(*receiver->service, https)).get();
    const std::string hello = std::to_string(port) + "\n";
    writeAll(fromChild[1], hello.data(), hello.size());
    // "trim" returns freed heap to the system before RSS is read; anything else ends.
    while (readLine(toChild[0]) == "trim") {
      ::malloc_trim(0);  // every arena
      writeAll(fromChild[1], "ok\n", 3);
    }
    ::_exit(0);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  Receiver receiver{.pid = pid, .control = toChild[1], .reply = fromChild[0], .port = 0};
  receiver.port = std::stoi(readLine(fromChild[0]));
  return receiver;
}

std::uint64_t statusKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  }
  return 0;
}

std::size_t openDescriptors(pid_t pid) {
  std::size_t n = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    ++n;
  }
  return n;
}

// ----- attackers and the probe (this process)

int connectFrom(const std::string& localAddress, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The client side of TLS when the receiver serves HTTPS; null for plain HTTP.
SSL_CTX* gTls = nullptr;

struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  explicit operator bool() const { return fd >= 0; }
};

void closeConn(Conn& c) {
  if (c.ssl) SSL_free(c.ssl);
  if (c.fd >= 0) ::close(c.fd);
  c = {};
}

// Connected (and through the handshake with HTTPS); empty when refused. An attacker's
// connection is then switched to non-blocking: a TLS read that finds only a session ticket
// would otherwise wait for application data.
// `tls` is the client side to use (one with a peer's certificate for requests that must prove
// an identity).
Conn openConn(const std::string& localAddress, int port, bool attacker = true,
              SSL_CTX* tls = gTls) {
  Conn c{connectFrom(localAddress, port), nullptr};
  if (!c) return c;
  if (tls) {
    c.ssl = SSL_new(tls);
    SSL_set_fd(c.ssl, c.fd);
    if (SSL_connect(c.ssl) != 1) {
      closeConn(c);
      return c;
    }
  }
  if (attacker) ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
  return c;
}

bool sendText(Conn& c, const std::string& text) {
  if (c.ssl)
    return SSL_write(c.ssl, text.data(), static_cast<int>(text.size())) ==
           static_cast<int>(text.size());
  return ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Bytes read; 0 when the server ended the connection; -1 when nothing is there (only when
// asked not to wait).
ssize_t readConn(Conn& c, char* buffer, std::size_t size, bool wait) {
  if (!wait && !(c.ssl && SSL_pending(c.ssl) > 0)) {
    pollfd p{c.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return -1;
  }
  if (c.ssl) {
    const int n = SSL_read(c.ssl, buffer, static_cast<int>(size));
    if (n > 0) return n;
    // Session tickets and the like arrive without application data.
    return SSL_get_error(c.ssl, n) == SSL_ERROR_WANT_READ && !wait ? -1 : 0;
  }
  const ssize_t n = ::recv(c.fd, buffer, size, 0);
  if (n < 0 && !wait && errno == EAGAIN) return -1;
  return n > 0 ? n : 0;
}

// Attacking connections and what the server sent each of them.
struct Attackers {
  std::vector<Conn> fds;
  std::vector<std::string> received;
  std::vector<bool> closed;

  void add(Conn c) {
    fds.push_back(c);
    received.emplace_back();
    closed.push_back(false);
  }

  // Takes in what has arrived; a connection is closed once the server ended or reset it.
  void update() {
    char buffer[4096];
    for (std::size_t i = 0; i < fds.size(); ++i) {
      while (!closed[i]) {
        const ssize_t n = readConn(fds[i], buffer, sizeof buffer, false);
        if (n > 0) {
          if (received[i].size() < 64) received[i].append(buffer, static_cast<std::size_t>(n));
        } else {
          closed[i] = n == 0;
          break;
        }
      }
    }
  }

  std::size_t open() {
    update();
    return static_cast<std::size_t>(std::count(closed.begin(), closed.end(), false));
  }

  // Those that got an HTTP answer before their end, not a silent cut.
  std::size_t answered() const {
    return static_cast<std::size_t>(
        std::count_if(received.begin(), received.end(),
                      [](const std::string& r) { return r.rfind("HTTP/1.1 ", 0) == 0; }));
  }

  bool send(std::size_t i, const std::string& text) { return !closed[i] && sendText(fds[i], text); }

  void closeAll() {
    for (Conn& c : fds) closeConn(c);
    fds.clear();
    received.clear();
    closed.clear();
  }
};

// Attackers spread over addresses 127.0.0.<first>..: perAddress connections each.
std::string attacker(int i, int perAddress, int first = 2) {
  return "127.0.0." + std::to_string(first + i / perAddress);
}

struct Latency {
  double medianMs = 0;
  double maxMs = 0;
  int failed = 0;
};

Latency summarize(std::vector<double> times, int failed) {
  Latency result;
  result.failed = failed;
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    result.medianMs = times[times.size() / 2];
    result.maxMs = times.back();
  }
  return result;
}

// GET info on a fresh connection each time, as a scanning peer asks it.
Latency probeInfo(int port, int count = kProbes, const std::string& from = "127.0.0.1") {
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    Conn c = openConn(from, port, false);
    bool ok = c && sendText(c, std::string("GET ") + kInfo +
                                   " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string answer;
    char buffer[4096];
    while (ok) {
      const ssize_t n = readConn(c, buffer, sizeof buffer, true);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    closeConn(c);
    ok = ok && answer.rfind("HTTP/1.1 200", 0) == 0;
    if (!ok) {
      ++failed;
      continue;
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return summarize(std::move(times), failed);
}

void report(const char* phase, const Receiver& receiver, const Latency& latency,
            const Latency& reference, Attackers& attackers, std::size_t attempted) {
  const std::size_t held = attackers.open();
  std::printf(
      "%-34s attackers open %4zu of %4zu, answered %4zu | GET info median %6.2f ms (%5.1fx quiet) "
      "max %7.2f ms failed %d | receiver RSS %6.1f MiB peak %6.1f MiB, descriptors %zu\n",
      phase, held, attempted, attackers.answered(), latency.medianMs,
      reference.medianMs > 0 ? latency.medianMs / reference.medianMs : 0.0, latency.maxMs,
      latency.failed, statusKiB(receiver.pid, "VmRSS:") / 1024.0,
      statusKiB(receiver.pid, "VmHWM:") / 1024.0, openDescriptors(receiver.pid));
}

// ----- the mixed run

bool sendAll(Conn& c, std::string_view data) {
  while (!data.empty()) {
    const std::size_t piece = std::min<std::size_t>(data.size(), 64 * 1024);
    ssize_t n = 0;
    if (c.ssl) {
      n = SSL_write(c.ssl, data.data(), static_cast<int>(piece));
    } else {
      n = ::send(c.fd, data.data(), piece, MSG_NOSIGNAL);
    }
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
};

// One request on a fresh connection from `from`, read to the server's close.
Answer exchange(int port, const std::string& target, std::string_view body,
                const std::string& from = "127.0.0.1", SSL_CTX* tls = gTls) {
  Conn c = openConn(from, port, false, tls);
  if (!c) return {};
  const std::string head = "POST " + target +
                           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  std::string raw;
  if (sendAll(c, head) && sendAll(c, body)) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = readConn(c, buffer, sizeof buffer, true);
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
    }
  }
  closeConn(c);
  Answer answer;
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return answer;
  answer.status = std::atoi(raw.substr(9, 3).c_str());
  if (const auto end = raw.find("\r\n\r\n"); end != std::string::npos) {
    answer.body = raw.substr(end + 4);
  }
  return answer;
}

std::string offerOf(const std::vector<std::pair<std::string, std::string>>& files) {
  json::Json offered = json::Json::object();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string id = "f" + std::to_string(i);
    offered[id] = {{"id", id},
                   {"fileName", files[i].first},
                   {"size", files[i].second.size()},
                   {"fileType", "application/octet-stream"}};
  }
  const json::Json info = {{"alias", "Sender"},       {"version", "2.1"}, {"deviceModel", "Linux"},
                           {"deviceType", "desktop"}, {"port", 51516},    {"protocol", "http"},
                           {"download", false}};
  return json::Json{{"info", info}, {"files", offered}}.dump();
}

// An offer of one small file, cancelled by its sender as soon as it is answered; true when
// both were answered 200.
bool prepareAndCancel(int port, const std::string& from = "127.0.0.90") {
  const Answer prepared =
      exchange(port, kPrepare, offerOf({{"c.bin", std::string(10, 'c')}}), from);
  if (prepared.status != 200) return false;
  std::string session;
  try {
    session = json::parseJson(prepared.body).value("sessionId", "");
  } catch (const std::exception&) {
    return false;
  }
  return exchange(port, "/api/zentrove/v2/cancel?sessionId=" + session, "", from).status == 200;
}

struct Tally {
  std::atomic<int> expected{0};
  std::atomic<int> intact{0};
  std::atomic<int> refusedOffers{0};
  std::atomic<int> failedUploads{0};
};

std::string randomText(std::mt19937_64& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Offers and uploads one file of a few MiB, then a batch of small files, until told to stop;
// each landed file is compared with what was sent, then removed.
void normalSender(int port, const fs::path& dest, const std::atomic<bool>& stop, Tally& tally) {
  std::mt19937_64 random(7);
  for (int round = 0; !stop; ++round) {
    for (int kind = 0; kind < 2 && !stop; ++kind) {
      std::vector<std::pair<std::string, std::string>> files;
      const std::string tag = std::to_string(round);
      if (kind == 0) {
        files.emplace_back("big-" + tag + ".bin", randomText(random, 4 * 1024 * 1024 + 123));
      } else {
        for (int i = 0; i < 20; ++i) {
          files.emplace_back("small-" + tag + "-" + std::to_string(i) + ".txt",
                             randomText(random, 500 + 300 * static_cast<std::size_t>(i)));
        }
      }
      tally.expected += static_cast<int>(files.size());
      const Answer prepared = exchange(port, kPrepare, offerOf(files));
      if (prepared.status != 200) {
        ++tally.refusedOffers;
        continue;
      }
      json::Json answer;
      try {
        answer = json::parseJson(prepared.body);
      } catch (const std::exception&) {
        ++tally.refusedOffers;
        continue;
      }
      const std::string session = answer.value("sessionId", "");
      for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string id = "f" + std::to_string(i);
        const std::string token = answer["files"].value(id, "");
        const Answer uploaded = exchange(
            port,
            "/api/zentrove/v2/upload?sessionId=" + session + "&fileId=" + id + "&token=" + token,
            files[i].second);
        if (uploaded.status != 200) {
          ++tally.failedUploads;
          continue;
        }
        const fs::path landed = dest / files[i].first;
        std::ifstream in(landed, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        if (bytes == files[i].second) ++tally.intact;
        std::error_code ignored;
        fs::remove(landed, ignored);
      }
    }
  }
}

struct Probe {
  double atSeconds;
  double ms;  // negative: failed
};

// Requests that break the rules in various ways, each sent whole on its own connection.
const std::vector<std::string>& malformedRequests() {
  static const std::vector<std::string> requests = [] {
    const std::string post = std::string("POST ") + kPrepare + " HTTP/1.1\r\nHost: x\r\n";
    return std::vector<std::string>{
        post + "Content-Length: 9\r\n\r\nnot json!",
        post + "Content-Length: 2\r\n\r\n[]",
        post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\nnot-a-size\r\n",
        post + "Content-Length: 12\r\n\r\n{\"files\":{}}",
        "GARBAGE\r\n\r\n",
        "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(100000, 'b') + "\r\n\r\n",
        "POST /api/zentrove/v2/upload?sessionId=nope&fileId=x&token=y HTTP/1.1\r\nHost: "
        "x\r\nContent-Length: 3\r\n\r\nabc",
        "POST /api/zentrove/v2/register HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\n{",
        post + "Content-Length: -5\r\n\r\n",
    };
  }();
  return requests;
}

// ----- the mixed run's target: an instance host (the program's core) in a namespace of the
// bench's, with the loopback test signaling server, so that it also takes relayed offers and
// group upserts

constexpr int kRelayedOffers = 1000;  // each round, as the offer flood relays them
constexpr int kGroupPeers = 20;
constexpr int kUpsertsPerRound = 50;
constexpr int kMixedPort = 53317;
constexpr char kRegister[] = "/api/zentrove/v2/register";
constexpr char kGroupUpsert[] = "/api/zentrove/v2/group-upsert";

// A client side that presents `identity`'s certificate, as a peer proving its fingerprint.
SSL_CTX* clientWithCertificate(const platform::crypto::StoredSecurityContext& identity) {
  SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(tls, SSL_VERIFY_NONE, nullptr);
  BIO* certificate =
      BIO_new_mem_buf(identity.certificate.data(), static_cast<int>(identity.certificate.size()));
  BIO* key =
      BIO_new_mem_buf(identity.privateKey.data(), static_cast<int>(identity.privateKey.size()));
  X509* x509 = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
  if (!x509 || !pkey || SSL_CTX_use_certificate(tls, x509) != 1 ||
      SSL_CTX_use_PrivateKey(tls, pkey) != 1) {
    std::fprintf(stderr, "a peer's certificate could not be loaded\n");
    std::exit(1);
  }
  X509_free(x509);
  EVP_PKEY_free(pkey);
  BIO_free(certificate);
  BIO_free(key);
  return tls;
}

// The peers that register and push invented groups, as the group flood's do, from 127.0.0.150
// and up; with HTTPS each proves its fingerprint with a certificate of its own.
struct GroupPeers {
  std::vector<std::string> fingerprints;
  std::vector<SSL_CTX*> tls;  // gTls with plain HTTP

  explicit GroupPeers(bool https) {
    for (int p = 0; p < kGroupPeers; ++p) {
      const auto identity = platform::crypto::generateSecurityContext();
      fingerprints.push_back(identity.certificateHash);
      tls.push_back(https ? clientWithCertificate(identity) : gTls);
    }
  }
  static std::string address(int p) { return "127.0.0." + std::to_string(150 + p); }
};

struct MixedTarget {
  testing::Instance& instance;
  testing::TestSignalingServer& signaling;
  std::string alias;
  std::string offerSdp;
  pid_t pid = -1;
  int port = 0;
  fs::path dest;
  std::string fingerprint;  // the receiver's, which the invented groups name a member
  int trims = 0;

  // Freed heap back to the system before RSS is read.
  void trim() {
    instance.send("trim");
    if (!instance.waitFor("TRIMMED", std::chrono::seconds(10), ++trims))
      std::fprintf(stderr, "the receiver did not trim\n");
  }
};

// What the receiver answered to the requests only the instance takes.
struct Upserts {
  int sent = 0;
  int held = 0;
  int refused = 0;  // 413: over a cap on the groups peers make it hold
  int other = 0;
  int registerFailed = 0;
};

// The receiver's fingerprint as GET info gives it.
std::string receiverFingerprint(int port) {
  Conn c = openConn("127.0.0.1", port, false);
  std::string raw;
  if (c && sendText(c, std::string("GET ") + kInfo +
                           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
    char buffer[4096];
    for (ssize_t n; (n = readConn(c, buffer, sizeof buffer, true)) > 0;) {
      raw.append(buffer, static_cast<std::size_t>(n));
    }
  }
  closeConn(c);
  const std::size_t body = raw.find("\r\n\r\n");
  if (body == std::string::npos) return "";
  try {
    return json::parseJson(raw.substr(body + 4)).value("fingerprint", "");
  } catch (const std::exception&) {
    return "";
  }
}

// The peers announce themselves again (the nearby list is the receiver's memory only), then
// push a round's invented groups, each peer in turn.
void pushGroups(const MixedTarget& receiver, const GroupPeers& peers, std::mt19937_64& random,
                Upserts& upserts, Clock::time_point end) {
  for (int p = 0; p < kGroupPeers; ++p) {
    const Answer registered =
        exchange(receiver.port, kRegister, group_flood::registerBody(peers.fingerprints[p]),
                 GroupPeers::address(p), peers.tls[p]);
    if (registered.status != 200 && ++upserts.registerFailed <= 3) {
      std::printf("register of peer %d: status %d %s\n", p, registered.status,
                  registered.body.c_str());
    }
  }
  for (int i = 0; i < kUpsertsPerRound && Clock::now() < end; ++i) {
    const int p = upserts.sent % kGroupPeers;
    const std::string body = group_flood::upsertBody(random, peers.fingerprints[p],
                                                     GroupPeers::address(p), receiver.fingerprint);
    const Answer answer =
        exchange(receiver.port, kGroupUpsert, body, GroupPeers::address(p), peers.tls[p]);
    ++upserts.sent;
    if (answer.status == 200) {
      ++upserts.held;
    } else if (answer.status == 413) {
      ++upserts.refused;
    } else if (++upserts.other <= 3) {
      std::printf("upsert %d: status %d %s\n", upserts.sent, answer.status, answer.body.c_str());
    }
  }
}

int runMixed(MixedTarget& receiver, const GroupPeers& peers, int minutes) {
  const fs::path& dest = receiver.dest;
  const auto start = Clock::now();
  const auto end = start + std::chrono::minutes(minutes);
  const auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  std::atomic<bool> stop{false};
  Tally tally;
  std::mutex probesMutex;
  std::vector<Probe> probes;
  std::thread sender([&] { normalSender(receiver.port, dest, stop, tally); });
  std::thread prober([&] {
    while (!stop) {
      const Latency one = probeInfo(receiver.port, 1);
      {
        std::lock_guard lock(probesMutex);
        probes.push_back({since(), one.failed ? -1.0 : one.medianMs});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  int cycles = 0;
  int cyclesOk = 0;
  int malformedSent = 0;
  int malformedAnswered = 0;
  Attackers tricklers;
  Attackers attackers;
  const auto trickle = [&] {
    tricklers.update();
    for (std::size_t i = 0; i < tricklers.fds.size(); ++i) tricklers.send(i, "X");
  };
  int trickleCut = 0;
  int trickleAnswered = 0;
  int trickleOpened = 0;
  int offersRelayed = 0;
  Upserts upserts;
  std::mt19937_64 random(11);
  for (int round = 1; Clock::now() < end; ++round) {
    // Tricklers live across rounds, a byte between phases, until the server ends them (the
    // request deadline); those ended are replaced.
    tricklers.update();
    Attackers alive;
    for (std::size_t i = 0; i < tricklers.fds.size(); ++i) {
      if (tricklers.closed[i]) {
        ++trickleCut;
        trickleAnswered += tricklers.received[i].rfind("HTTP/1.1 ", 0) == 0;
        closeConn(tricklers.fds[i]);
      } else {
        alive.add(tricklers.fds[i]);
      }
    }
    tricklers = std::move(alive);
    // Offers from made-up peers, relayed while the attacks below run.
    receiver.signaling.relayOffers(receiver.alias, kRelayedOffers, receiver.offerSdp);
    offersRelayed += kRelayedOffers;
    for (int i = static_cast<int>(tricklers.fds.size()); i < kTricklers; ++i) {
      Conn c = openConn(attacker(trickleOpened % kTricklers, 10, 40), receiver.port);
      if (!c) continue;
      tricklers.add(c);
      ++trickleOpened;
      sendText(c, i % 2 ? std::string("GET ") + kInfo + " HTTP/1.1\r\n"
                        : std::string("POST ") + kPrepare +
                              " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
    }
    const std::string head = std::string("POST ") + kPrepare +
                             " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: 30000000\r\n\r\n{";
    for (int i = 0; i < kDeclaredFloods && Clock::now() < end; ++i) {
      Conn c = openConn(attacker(i, 50), receiver.port);
      if (!c) continue;
      sendText(c, head);
      attackers.add(c);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t floodsHeld = attackers.open();
    attackers.closeAll();
    trickle();

    for (int i = 0; i < kIdle && Clock::now() < end; ++i) {
      Conn c{connectFrom(attacker(i, 50, 60), receiver.port), nullptr};
      if (!c) continue;
      ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
      attackers.add(c);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t idleHeld = attackers.open();
    attackers.closeAll();
    trickle();

    // Offers cancelled at once by their sender.
    for (int i = 0; i < 100 && Clock::now() < end; ++i) {
      ++cycles;
      cyclesOk += prepareAndCancel(receiver.port);
    }
    trickle();

    pushGroups(receiver, peers, random, upserts, end);
    trickle();

    for (const std::string& request : malformedRequests()) {
      Conn c = openConn("127.0.0.100", receiver.port, false);
      if (!c) continue;
      ++malformedSent;
      sendAll(c, request);
      char buffer[64];
      const ssize_t n = readConn(c, buffer, sizeof buffer, true);
      malformedAnswered += n > 9 && std::string_view(buffer, 9) == "HTTP/1.1 ";
      closeConn(c);
    }
    trickle();
    std::printf(
        "round %3d at %4.0f s: RSS %5.1f MiB peak %5.1f MiB, fds %3zu | held: floods %4zu idle "
        "%4zu | tricklers ended %3d (answered %3d) | files intact %5d of %5d | cancel cycles "
        "%5d of %5d | malformed answered %4d of %4d | offers relayed %6d | upserts held %3d "
        "refused %4d of %4d\n",
        round, since(), statusKiB(receiver.pid, "VmRSS:") / 1024.0,
        statusKiB(receiver.pid, "VmHWM:") / 1024.0, openDescriptors(receiver.pid), floodsHeld,
        idleHeld, trickleCut, trickleAnswered, tally.intact.load(), tally.expected.load(), cyclesOk,
        cycles, malformedAnswered, malformedSent, offersRelayed, upserts.held, upserts.refused,
        upserts.sent);
  }
  tricklers.closeAll();
  stop = true;
  sender.join();
  prober.join();

  const double total = since();
  std::vector<double> lastMinute;
  int lastFailed = 0;
  for (const Probe& p : probes) {
    if (p.atSeconds < total - 60) continue;
    if (p.ms < 0) {
      ++lastFailed;
    } else {
      lastMinute.push_back(p.ms);
    }
  }
  std::sort(lastMinute.begin(), lastMinute.end());
  receiver.trim();
  std::printf(
      "\nafter %.1f min: GET info over the last minute median %.2f ms max %.2f ms (%zu probes, "
      "%d failed)\n"
      "receiver RSS after malloc_trim %.1f MiB, peak (VmHWM) %.1f MiB, descriptors %zu\n"
      "files landed intact %d of %d expected (offers refused %d, uploads failed %d)\n",
      total / 60, lastMinute.empty() ? 0.0 : lastMinute[lastMinute.size() / 2],
      lastMinute.empty() ? 0.0 : lastMinute.back(), lastMinute.size(), lastFailed,
      statusKiB(receiver.pid, "VmRSS:") / 1024.0, statusKiB(receiver.pid, "VmHWM:") / 1024.0,
      openDescriptors(receiver.pid), tally.intact.load(), tally.expected.load(),
      tally.refusedOffers.load(), tally.failedUploads.load());
  // A taken offer's made-up peer never lists its files: each taken one ends so.
  const int taken = receiver.instance.count(" not listed: ");
  std::printf(
      "relayed offers %d sent: %d taken and ended unlisted, the other %d refused or (at most 4) "
      "still running; the receiver's last logged refusal count (at powers of ten) %ld\n"
      "group upserts %d sent from %d peers: %d held, %d refused (413), %d otherwise answered; "
      "registrations failed %d\n",
      offersRelayed, taken, offersRelayed - taken, bench::refusedSoFar(receiver.instance.output()),
      upserts.sent, kGroupPeers, upserts.held, upserts.refused, upserts.other,
      upserts.registerFailed);
  return 0;
}

// The mixed run's receiver in a namespace of its own; this process enters it, so that the
// attackers, the sender and the probe reach it over that namespace's loopback.
int runMixedOnInstance(bool https, int minutes) {
  if (auto why = testing::NetnsRig::unavailable()) {
    std::printf("mixed run: not measured (%s)\n", why->c_str());
    return 0;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string sdp = bench::realOfferSdp();
  testing::NetnsRig rig(1);
  auto signaling = testing::serverIn(rig.ns(0));
  testing::TempFolder config;
  std::vector<std::string> args = {"--config",    config.path().string(),
                                   "--whitelist", rig.whitelist(),
                                   "--port",      std::to_string(kMixedPort)};
  if (!https) args.push_back("--http");
  auto instance = bench::startRelayTarget(rig, 0, *signaling, "Receiver", args);
  if (!instance) return 1;
  rig.enter(0);
  if (https) {
    gTls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(gTls, SSL_VERIFY_NONE, nullptr);
  }
  platform::os::raiseDescriptorLimit();
  const GroupPeers peers(https);
  MixedTarget receiver{.instance = *instance,
                       .signaling = *signaling,
                       .alias = "Receiver",
                       .offerSdp = sdp,
                       .pid = instance->pid(),
                       .port = kMixedPort,
                       .dest = config / "received",
                       .fingerprint = receiverFingerprint(kMixedPort)};
  std::printf(
      "zt_abuse_bench: %s instance host (native core, loopback test signaling server) on port %d "
      "under a %llu-descriptor limit, fingerprint %s\n",
      https ? "HTTPS" : "HTTP", receiver.port,
      static_cast<unsigned long long>(kDesktopDescriptorLimit), receiver.fingerprint.c_str());
  const int status = runMixed(receiver, peers, minutes);
  instance->stop();
  return status;
}

// ----- the distributed flood and the cost of cancelled offers

// The n-th connection's address: 500 addresses under 127.1.0.0/16.
std::string spreadAttacker(int i) {
  const int a = i % kSpreadAddresses;
  return "127.1." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
}

struct Samples {
  std::vector<double> ms;
  int failed = 0;
  void add(const Latency& one) {
    if (one.failed) {
      ++failed;
    } else {
      ms.push_back(one.medianMs);
    }
  }
  std::size_t count() const { return ms.size() + static_cast<std::size_t>(failed); }
};

void runSpreadFlood(const Receiver& receiver) {
  Attackers attackers;
  const Latency knownQuiet = probeInfo(receiver.port, kProbes, kKnownDevice);
  const Latency strangerQuiet = probeInfo(receiver.port);
  report("4. program receiver, quiet: favourite", receiver, knownQuiet, knownQuiet, attackers, 0);
  report("   quiet: stranger", receiver, strangerQuiet, strangerQuiet, attackers, 0);

  // The favourite and a stranger take turns asking, from the first attacking connection on.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  Samples known;
  Samples stranger;
  std::thread prober([&] {
    for (int i = 0; !stop; ++i) {
      const bool asKnown = i % 2 == 0;
      const Latency one = probeInfo(receiver.port, 1, asKnown ? kKnownDevice : "127.0.0.1");
      {
        std::lock_guard lock(mutex);
        (asKnown ? known : stranger).add(one);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto openIdle = [&](int i) {
    Conn c{connectFrom(spreadAttacker(i), receiver.port), nullptr};
    if (c) ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    return c;
  };
  for (int i = 0; i < kSpreadConnections; ++i) {
    attackers.add(openIdle(i));
    attackers.closed.back() = !attackers.fds.back();
  }
  // Held, and every connection the server ends opened again from the same address.
  int reopened = 0;
  for (const auto churnEnd = Clock::now() + kSpreadChurn; Clock::now() < churnEnd;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    attackers.update();
    for (std::size_t i = 0; i < attackers.fds.size(); ++i) {
      if (!attackers.closed[i]) continue;
      closeConn(attackers.fds[i]);
      attackers.fds[i] = openIdle(static_cast<int>(i));
      attackers.received[i].clear();
      attackers.closed[i] = !attackers.fds[i];
      reopened += !attackers.closed[i];
    }
  }
  const std::size_t held = attackers.open();
  stop = true;
  prober.join();
  const Latency k = summarize(known.ms, known.failed);
  const Latency n = summarize(stranger.ms, stranger.failed);
  std::printf(
      "4. 512 from 500 addresses, held %zu, reopened %d: favourite GET info median %6.2f ms "
      "(%5.1fx quiet) max %7.2f ms failed %d of %zu | stranger median %6.2f ms (%5.1fx quiet) "
      "max %7.2f ms failed %d of %zu | receiver RSS %6.1f MiB, descriptors %zu\n",
      held, reopened, k.medianMs, knownQuiet.medianMs > 0 ? k.medianMs / knownQuiet.medianMs : 0.0,
      k.maxMs, k.failed, known.count(), n.medianMs,
      strangerQuiet.medianMs > 0 ? n.medianMs / strangerQuiet.medianMs : 0.0, n.maxMs, n.failed,
      stranger.count(), statusKiB(receiver.pid, "VmRSS:") / 1024.0, openDescriptors(receiver.pid));
  attackers.closeAll();
}

// The mean cost of one cycle over the first and the last kCancelWindow of kCancelCycles.
void runCancelCycles(const Receiver& receiver) {
  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < kCancelCycles; ++i) {
    const auto start = Clock::now();
    failed += !prepareAndCancel(receiver.port);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const auto mean = [&](std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < from + kCancelWindow; ++i) sum += ms[i];
    return sum / kCancelWindow;
  };
  const double first = mean(0);
  const double last = mean(ms.size() - kCancelWindow);
  std::printf(
      "5. prepare-upload + cancel: cycles 1-100 %6.2f ms each, cycles 4,901-5,000 %6.2f ms each "
      "(%5.2fx), %d of %d failed | receiver RSS %6.1f MiB\n",
      first, last, first > 0 ? last / first : 0.0, failed, kCancelCycles,
      statusKiB(receiver.pid, "VmRSS:") / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  // Its receivers (forked from here) and its sender allocate as the program does.
  zt::platform::os::setUpHeap();
  bool https = false;
  int trickleSeconds = 75;
  int minutes = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--groups") {
      const bool hostGiven = i + 2 < argc && std::string(argv[i + 1]) == "--host";
      return runGroupFlood(hostGiven ? argv[i + 2] : ZT_INSTANCE_HOST);
    }
    if (std::string(argv[i]) == "--https") {
      https = true;
    } else if (std::string(argv[i]) == "--minutes" && i + 1 < argc) {
      minutes = std::atoi(argv[++i]);
    } else {
      trickleSeconds = std::atoi(argv[i]);
    }
  }
  if (minutes > 0) return runMixedOnInstance(https, minutes);
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path work =
      fs::temp_directory_path() / ("zt-abuse-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const Receiver receiver = forkReceiver(work, https);  // before any thread starts
  const Receiver program = forkReceiver(work, https, work / "program");
  if (https) {
    gTls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(gTls, SSL_VERIFY_NONE, nullptr);
  }
  platform::os::raiseDescriptorLimit();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("zt_abuse_bench: %s receiver on port %d under a %llu-descriptor limit\n",
              https ? "HTTPS" : "HTTP", receiver.port,
              static_cast<unsigned long long>(kDesktopDescriptorLimit));

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Attackers attackers;
  const Latency quiet = probeInfo(receiver.port);
  report("quiet (reference)", receiver, quiet, quiet, attackers, 0);

  // 1. Declared 30,000,000 bytes, sent one; 50 per address over 20 addresses.
  const std::string head = std::string("POST ") + kPrepare +
                           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                           "Content-Length: 30000000\r\n\r\n{";
  const auto floodStart = Clock::now();
  for (int i = 0; i < kDeclaredFloods; ++i) {
    Conn c = openConn(attacker(i, 50), receiver.port);
    if (!c) continue;
    sendText(c, head);
    attackers.add(c);
  }
  std::printf("  (the 1,000 connections took %.2f s to open)\n",
              std::chrono::duration<double>(Clock::now() - floodStart).count());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  report("1. 1,000 x declared 30 MB, 1 byte", receiver, probeInfo(receiver.port), quiet, attackers,
         kDeclaredFloods);
  attackers.closeAll();
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // 2. A byte now and then: half in the head, half in a small body.
  for (int i = 0; i < kTricklers; ++i) {
    Conn c = openConn(attacker(i, 10, 40), receiver.port);
    if (!c) continue;
    attackers.add(c);
    sendText(c, i % 2 ? std::string("GET ") + kInfo + " HTTP/1.1\r\n"
                      : std::string("POST ") + kPrepare +
                            " HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
  }
  const auto trickleStart = Clock::now();
  for (int second = 5; Clock::now() - trickleStart < std::chrono::seconds(trickleSeconds);
       second += 5) {
    std::this_thread::sleep_until(trickleStart + std::chrono::seconds(second));
    attackers.update();
    for (std::size_t i = 0; i < attackers.fds.size(); ++i) attackers.send(i, "X");
    if (second % 15 == 0) {
      const std::string phase = "2. 50 trickling, after " + std::to_string(second) + " s";
      report(phase.c_str(), receiver, probeInfo(receiver.port), quiet, attackers, kTricklers);
    }
  }
  attackers.closeAll();
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // 3. Idle connections: 1,100 from one address, then 1,100 from 22.
  for (const int perAddress : {kIdle, 50}) {
    for (int i = 0; i < kIdle; ++i) {
      // Idle means no request: with HTTPS, not even the handshake.
      Conn c{connectFrom(attacker(i, perAddress, 60), receiver.port), nullptr};
      if (!c) continue;
      ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
      attackers.add(c);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string phase = perAddress == kIdle ? "3a. 1,100 idle from one address"
                                                  : "3b. 1,100 idle from 22 addresses";
    report(phase.c_str(), receiver, probeInfo(receiver.port), quiet, attackers, kIdle);
    attackers.closeAll();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  report("after", receiver, probeInfo(receiver.port), quiet, attackers, 0);

  runSpreadFlood(program);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  runCancelCycles(receiver);

  for (const Receiver* r : {&receiver, &program}) {
    writeAll(r->control, "\n", 1);
    ::waitpid(r->pid, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
