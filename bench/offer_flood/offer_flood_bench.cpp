// Repeats the relayed offer flood against a running instance: 1,000 WebRTC offers, each from
// a peer of its own, relayed by the loopback test signaling server to an instance that runs
// under a 1,024-descriptor limit (as desktop sessions start programs). The offers carry a real
// webrtcbin description, so every one that were taken would build, answer and run a pipeline.
// Before and after the flood a core driver sends the instance a real file over a data channel;
// the second transfer's time is given against the first (the reference, same run). The
// instance's RSS, open descriptors and threads are sampled from /proc throughout.
//
//   zt_offer_flood_bench [offers, default 1000] [seconds to watch after the flood, default 40]
//
// Everything runs in a network namespace of its own (ICE on its addresses and 127.0.0.1, no
// STUN); it needs root for `ip netns`.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/offer_relay.h"
#include "tests/e2e/netns/netns_rig.h"
#include "tests/e2e/netns/server_in_netns.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDesktopDescriptorLimit = 1024;
constexpr std::uint64_t kFileBytes = 4u << 20;
constexpr std::uint64_t kRssGoalKiB = 150 * 1024;

struct Sample {
  std::uint64_t rssKiB = 0;
  std::size_t descriptors = 0;
  std::size_t threads = 0;
};

std::uint64_t statusField(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size()));
  }
  return 0;
}

Sample sample(pid_t pid) {
  Sample s;
  s.rssKiB = statusField(pid, "VmRSS:");
  s.threads = statusField(pid, "Threads:");
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    ++s.descriptors;
  }
  return s;
}

bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0 && statusField(pid, "VmRSS:") > 0;
}

struct Transfer {
  bool landed = false;
  double seconds = 0;
};

// One real file from a core driver; landed when the instance holds it whole.
Transfer sendRealFile(zt::testing::NetnsRig& rig, const std::string& url, const fs::path& scripts,
                      const fs::path& file, const fs::path& received, const std::string& name) {
  const fs::path script = scripts / (name + ".txt");
  const fs::path sent = scripts / name;
  fs::copy_file(file, sent, fs::copy_options::overwrite_existing);
  std::ofstream(script) << "connect " << url << " " << name
                        << "\nwait-peer Program\nsend Program - 0 " << sent.string()
                        << "\ndisconnect\n";
  const auto started = Clock::now();
  auto driver = rig.start(0, {ZT_CORE_DRIVER, ZT_CORE_LIBRARY_PATH, script.string()});
  const bool ended = driver->waitFor("SEND ended", 120s);
  Transfer t;
  t.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const fs::path landed = received / name;
  t.landed = ended && driver->count("SEND status Finished") == 1 && fs::exists(landed) &&
             fs::file_size(landed) == kFileBytes;
  if (!t.landed) std::fprintf(stderr, "driver %s:\n%s\n", name.c_str(), driver->output().c_str());
  driver->stop();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int offers = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int watchSeconds = argc > 2 ? std::atoi(argv[2]) : 40;
  if (auto why = zt::testing::NetnsRig::unavailable()) {
    std::printf("offer flood: not measured (%s)\n", why->c_str());
    return 0;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string sdp = zt::bench::realOfferSdp();

  zt::testing::NetnsRig rig(1);
  auto server = zt::testing::serverIn(rig.ns(0));
  zt::testing::TempFolder config;
  zt::testing::TempFolder scripts;
  const fs::path payload = scripts / "payload.bin";
  zt::bench::writePattern(payload, kFileBytes);

  // The drivers started later inherit its loopback ICE too.
  auto instance = zt::bench::startRelayTarget(
      rig, 0, *server, "Program",
      {"--config", config.path().string(), "--http", "--whitelist", rig.whitelist()});
  if (!instance) return 1;
  const pid_t pid = instance->pid();
  const fs::path received = config / "received";

  const Transfer reference =
      sendRealFile(rig, server->url(), scripts.path(), payload, received, "before");
  const Sample idle = sample(pid);

  server->relayOffers("Program", offers, sdp);
  Sample peak = idle;
  const auto flooded = Clock::now();
  while (Clock::now() - flooded < std::chrono::seconds(watchSeconds) && alive(pid)) {
    const Sample now = sample(pid);
    peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
    peak.descriptors = std::max(peak.descriptors, now.descriptors);
    peak.threads = std::max(peak.threads, now.threads);
    std::this_thread::sleep_for(100ms);
  }
  const bool lived = alive(pid);
  const Sample settled = lived ? sample(pid) : Sample{};
  const Transfer later =
      lived ? sendRealFile(rig, server->url(), scripts.path(), payload, received, "after")
            : Transfer{};
  const std::string log = instance->output();
  const int accepted = instance->count("OFFER accepted");

  std::printf("offer flood: %d relayed offers, instance under a %d-descriptor limit\n", offers,
              kDesktopDescriptorLimit);
  std::printf("  instance lived:              %s\n", lived ? "yes" : "NO");
  std::printf("  offers refused (last logged): %ld\n", zt::bench::refusedSoFar(log));
  std::printf("  RSS idle %.1f MB, peak %.1f MB, %d s after %.1f MB (goal < %.0f MB)\n",
              idle.rssKiB / 1024.0, peak.rssKiB / 1024.0, watchSeconds, settled.rssKiB / 1024.0,
              kRssGoalKiB / 1024.0);
  std::printf("  descriptors idle %zu, peak %zu; threads idle %zu, peak %zu\n", idle.descriptors,
              peak.descriptors, idle.threads, peak.threads);
  std::printf("  real offer before: %s in %.2f s; after: %s in %.2f s (ratio %.2f)\n",
              reference.landed ? "landed" : "FAILED", reference.seconds,
              later.landed ? "landed" : "FAILED", later.seconds,
              reference.seconds > 0 ? later.seconds / reference.seconds : 0.0);
  std::printf("  offers accepted by the instance's user: %d (the two real ones)\n", accepted);
  if (!lived) std::fprintf(stderr, "instance output:\n%s\n", log.c_str());
  instance->stop();
  const bool ok = lived && reference.landed && later.landed && peak.rssKiB < kRssGoalKiB;
  return ok ? 0 : 1;
}
