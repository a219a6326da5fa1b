// The group flood: peers at 20 addresses push 1,000 invented groups of 512 members (each
// naming itself owner and the receiver a member, aliases at the stored cap) to a real
// instance (zt_instance_host, plain HTTP) in a network namespace; another address sends
// 2-byte texts. After the first 10 groups (the reference, same run) and after all 1,000 it
// prints the receiver's RSS, the time of one upsert and of a text, and the time from a
// kill -9 and restart until the server has answered a text and a group request (which loads
// every stored group).
//
//   zt_abuse_bench --groups [--host PATH]
//
// Everything runs inside the namespaces the bench creates (root needed).

#include "bench/abuse/group_flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/host/instance_node.h"

namespace {

using Clock = std::chrono::steady_clock;
using zt::testing::Json;

constexpr int kPeers = 20;
constexpr int kUpserts = 1000;
constexpr int kReferenceUpserts = 10;
constexpr int kMembers = 512;
constexpr std::size_t kAliasBytes = 256;  // the stored cap
constexpr int kTexts = 5;
constexpr int kPort = 53317;

struct Reply {
  int status = 0;
  std::string body;
};

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One request on its own connection, from `from` to the receiver.
Reply exchange(const std::string& method, const std::string& from, const std::string& to,
               const std::string& path, const std::string& body) {
  Reply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return reply;
  const timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(kPort);
  ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
  std::string raw;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
    const std::string request = method + " " + path +
                                " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[16384];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) raw.append(buffer, n);
  }
  ::close(fd);
  if (raw.rfind("HTTP/1.1 ", 0) == 0 && raw.size() >= 12) {
    reply.status = std::atoi(raw.substr(9, 3).c_str());
    if (const auto end = raw.find("\r\n\r\n"); end != std::string::npos)
      reply.body = raw.substr(end + 4);
  }
  return reply;
}

Reply post(const std::string& from, const std::string& to, const std::string& path,
           const std::string& body) {
  return exchange("POST", from, to, path, body);
}

}  // namespace

namespace group_flood {

std::string hex(std::mt19937_64& random, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < digits; ++i) out += kDigits[random() % 16];
  return out;
}

// An invented group: the peer its owner at its own address, the receiver a member.
std::string upsertBody(std::mt19937_64& random, const std::string& owner,
                       const std::string& address, const std::string& receiver) {
  Json members = Json::array();
  auto member = [&](const std::string& fingerprint, const char* role, const std::string& ip) {
    members.push_back({{"fingerprint", fingerprint},
                       {"alias", std::string(kAliasBytes, 'a')},
                       {"peerIp", ip},
                       {"role", role},
                       {"joinedAt", 1700000000000}});
  };
  member(owner, "owner", address);
  member(receiver, "member", "10.0.0.1");
  for (int i = 2; i < kMembers; ++i) member(hex(random, 64), "member", "10.0.0.2");
  const Json group = {{"id", hex(random, 32)},      {"name", "Flood"},
                      {"ownerFingerprint", owner},  {"version", 1},
                      {"createdAt", 1700000000000}, {"updatedAt", 1700000000000},
                      {"members", members}};
  return Json{{"requestId", "r"}, {"senderFingerprint", owner}, {"group", group}}.dump();
}

// A peer announcing itself, as discovery does: groups are taken only from devices listed nearby.
std::string registerBody(const std::string& fingerprint) {
  return Json{{"alias", "Peer"},
              {"version", "2.1+group_chat_v1"},
              {"deviceModel", "Linux"},
              {"deviceType", "desktop"},
              {"fingerprint", fingerprint},
              {"port", kPort},
              {"protocol", "http"},
              {"download", false}}
      .dump();
}

}  // namespace group_flood

namespace {

using namespace group_flood;

std::string textBody() {
  const Json info = {{"alias", "Sender"},       {"version", "2.1"},        {"deviceModel", "Linux"},
                     {"deviceType", "desktop"}, {"fingerprint", "SENDER"}, {"port", kPort},
                     {"protocol", "http"},      {"download", false}};
  const Json files = {{"t",
                       {{"id", "t"},
                        {"fileName", "t.txt"},
                        {"size", 2},
                        {"fileType", "text/plain"},
                        {"preview", "hi"}}}};
  return Json{{"info", info}, {"files", files}}.dump();
}

// The receiver's process: the one whose command line names its settings folder.
pid_t receiverPid(const std::string& config) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find("zt_instance_host") != std::string::npos &&
        cmdline.find(config) != std::string::npos && cmdline.rfind("ip", 0) != 0) {
      return std::stoi(name);
    }
  }
  return -1;
}

double rssMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

struct Figures {
  int held = 0;
  double upsertMs = 0;  // the median of the last accepted ones
  double rssMiB = 0;
  double textMs = 0;  // the median of kTexts
  double restartSeconds = 0;
  double idleRssAfterRestartMiB = 0;
  double textAfterRestartMs = 0;
};

double medianOf(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double textMs(const std::string& from, const std::string& to) {
  std::vector<double> times;
  for (int i = 0; i < kTexts; ++i) {
    const auto start = Clock::now();
    const Reply reply = post(from, to, "/api/zentrove/v2/prepare-upload", textBody());
    times.push_back(reply.status == 204 ? millisSince(start) : -1);
  }
  return medianOf(times);
}

}  // namespace

int runGroupFlood(const std::string& host) {
  using namespace zt::testing;
  if (auto why = NetnsRig::unavailable()) {
    std::printf("group flood: not measured (%s)\n", why->c_str());
    return 0;
  }
  NetnsRig rig(2);
  rig.addAddresses(1, 10, 10 + kPeers);
  // The host alone, without the test dialogue (its state dump of everything would weigh on
  // the receiver's memory and start).
  TempFolder folder;
  const std::string config = folder.path().string();
  const std::vector<std::string> argv = {
      host,          "--config",      config,   "--alias", "Receiver",
      "--whitelist", rig.whitelist(), "--http", "--port",  std::to_string(kPort)};
  std::unique_ptr<Instance> receiver;
  auto launch = [&] {
    receiver = rig.start(0, argv);
    if (!receiver->waitFor("READY", std::chrono::seconds(60))) {
      std::printf("group flood: the receiver did not start:\n%s\n", receiver->output().c_str());
      std::exit(1);
    }
  };
  launch();
  const std::string receiverIp = rig.address(0);
  const std::string texter = rig.address(1);
  // This thread sends from the peers' namespace from now on.
  const int ns = ::open(("/var/run/netns/" + rig.ns(1)).c_str(), O_RDONLY);
  if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
    std::printf("group flood: cannot enter the peers' namespace\n");
    return 1;
  }
  ::close(ns);
  const Reply info = exchange("GET", texter, receiverIp, "/api/zentrove/v2/info", "");
  const std::string receiverFingerprint = Json::parse(info.body).value("fingerprint", "");

  std::mt19937_64 random(7);
  std::vector<std::string> owners;
  for (int p = 0; p < kPeers; ++p) owners.push_back(hex(random, 64));
  // Again after every restart: the nearby list lives in memory only.
  auto registerPeers = [&] {
    for (int p = 0; p < kPeers; ++p) {
      const Reply reply = post(rig.addressOf(10 + p), receiverIp, "/api/zentrove/v2/register",
                               registerBody(owners[p]));
      if (reply.status != 200) std::printf("register %d: status %d\n", p, reply.status);
    }
  };
  registerPeers();
  std::vector<double> accepted;
  int held = 0;
  int refused = 0;
  int unexpected = 0;
  // A well-formed group: its handler looks the group up among the stored ones.
  const std::string probe = upsertBody(random, owners[0], rig.addressOf(10), receiverFingerprint);
  auto measure = [&](int upserts) {
    Figures f;
    f.held = held;
    f.upsertMs = medianOf(std::vector<double>(
        accepted.end() - std::min<std::ptrdiff_t>(accepted.size(), 10), accepted.end()));
    f.rssMiB = rssMiB(receiverPid(config));
    f.textMs = textMs(texter, receiverIp);
    // From the kill until a text goes through again; the host's own start-up dialogue (a
    // state dump of everything) runs beside it.
    const auto start = Clock::now();
    receiver->signal(SIGKILL);
    receiver->waitExit(std::chrono::seconds(10));
    std::thread answered([&] {
      while (post(texter, receiverIp, "/api/zentrove/v2/prepare-upload", textBody()).status !=
             204) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Then a group request, which needs every stored group loaded (the screens would
      // read them at start; the host has none).
      while (post(rig.addressOf(10), receiverIp, "/api/zentrove/v2/group-upsert", probe).status ==
             0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      f.restartSeconds = millisSince(start) / 1000.0;
    });
    launch();
    answered.join();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    f.idleRssAfterRestartMiB = rssMiB(receiverPid(config));
    f.textAfterRestartMs = textMs(texter, receiverIp);
    registerPeers();
    std::printf(
        "after %4d upserts: %3d groups held, upsert %7.1f ms, RSS %6.1f MiB, text %6.1f ms; "
        "restart %5.2f s, idle RSS %6.1f MiB, text %6.1f ms\n",
        upserts, f.held, f.upsertMs, f.rssMiB, f.textMs, f.restartSeconds, f.idleRssAfterRestartMiB,
        f.textAfterRestartMs);
    std::fflush(stdout);
    return f;
  };
  auto flood = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const int peer = (i * kPeers) / kUpserts;  // 50 from each address in turn
      const std::string address = rig.addressOf(10 + peer);
      const std::string body = upsertBody(random, owners[peer], address, receiverFingerprint);
      const auto start = Clock::now();
      const Reply reply = post(address, receiverIp, "/api/zentrove/v2/group-upsert", body);
      const double ms = millisSince(start);
      if (reply.status == 200) {
        ++held;
        accepted.push_back(ms);
      } else if (reply.status == 413) {
        ++refused;
      } else if (++unexpected <= 3) {
        std::printf("upsert %d: status %d %s\n", i, reply.status, reply.body.c_str());
      }
    }
  };

  std::printf("group flood: %d upserts of %d-member groups from %d addresses\n", kUpserts, kMembers,
              kPeers);
  flood(0, kReferenceUpserts);
  const Figures reference = measure(kReferenceUpserts);
  flood(kReferenceUpserts, kUpserts);
  const Figures full = measure(kUpserts);
  std::printf("refused: %d of %d\n", refused, kUpserts);
  std::printf("vs %d groups: upsert x%.2f, RSS x%.2f, text x%.2f, restart x%.2f, idle RSS x%.2f\n",
              reference.held, full.upsertMs / reference.upsertMs, full.rssMiB / reference.rssMiB,
              full.textMs / reference.textMs, full.restartSeconds / reference.restartSeconds,
              full.idleRssAfterRestartMiB / reference.idleRssAfterRestartMiB);
  const bool met = full.rssMiB < 150 && full.idleRssAfterRestartMiB < 150 && full.textMs < 100 &&
                   full.textAfterRestartMs < 100 && full.restartSeconds < 2;
  std::printf("goals (RSS < 150 MiB, text < 100 ms, start < 2 s): %s\n", met ? "met" : "MISSED");
  return met ? 0 : 1;
}
