// Starts N instances (default 2, 8 and 32) at once on one bridge of network namespaces and
// prints how long it takes until every instance lists every other, timed from the first launch
// and from the moment the last instance is up, and what each sent for it. An instance that has
// sent nothing (no datagram, no register request) 3 s after the last instance was up is named
// with the end of its log, and a run that does not list every pair names who misses whom.
// --runs K repeats every size K times and ends with the worst and median times. Needs root
// (ip netns); nothing leaves the namespaces.
//
//   zt_discovery_bench [--host PATH] [--runs K] [N ...]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/netns/netns_rig.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using zt::testing::Instance;
using zt::testing::NetnsRig;
using zt::testing::TempFolder;

Json readNearby(const std::filesystem::path& config) {
  std::ifstream file(config / "nearby.json");
  std::stringstream text;
  text << file.rdbuf();
  try {
    return Json::parse(text.str());
  } catch (...) {
    return Json::object();
  }
}

std::size_t listedCount(const Json& nearby) {
  return nearby.contains("devices") ? nearby["devices"].size() : 0;
}

std::int64_t wallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The latest moment any instance first listed any other (wall-clock ms), or nothing while some
// instance still misses a peer.
std::optional<std::int64_t> allListedAt(const std::vector<std::unique_ptr<TempFolder>>& configs,
                                        int n) {
  std::int64_t latest = 0;
  for (auto& config : configs) {
    const Json nearby = readNearby(config->path());
    if (listedCount(nearby) < static_cast<std::size_t>(n - 1)) return std::nullopt;
    for (const auto& device : nearby["devices"]) {
      latest = std::max(latest, device.value("firstSeenMs", std::int64_t{0}));
    }
  }
  return latest;
}

// How long after the last instance is up an instance must have sent something: the
// announcement's three sends leave within 2.6 s of its start.
constexpr auto kSilenceDeadline = 3s;

// The last lines of an instance's output.
std::string tailOf(const std::string& output, int lines) {
  std::size_t at = output.size();
  for (int i = 0; i <= lines && at > 0; ++i) {
    at = output.rfind('\n', at - 1);
    if (at == std::string::npos) return output;
  }
  return output.substr(at + 1);
}

// Each instance writes its counters now; names those that have sent nothing.
void nameSilentInstances(const NetnsRig& rig,
                         const std::vector<std::unique_ptr<Instance>>& instances,
                         const std::vector<std::unique_ptr<TempFolder>>& configs) {
  for (auto& instance : instances) instance->send("write");
  for (std::size_t i = 0; i < instances.size(); ++i) {
    instances[i]->waitFor("WRITTEN", 5s);
    const Json nearby = readNearby(configs[i]->path());
    if (nearby.value("datagramsSent", 0ull) + nearby.value("registerRequests", 0ull) > 0) continue;
    std::printf(
        "  Bench%zu (%s) sent no datagram and no register request within %lld s of the "
        "last instance up, lists %zu; its log ends:\n%s\n",
        i, rig.address(static_cast<int>(i)).c_str(),
        static_cast<long long>(kSilenceDeadline.count()), listedCount(nearby),
        tailOf(instances[i]->output(), 15).c_str());
  }
}

// Who misses whom, one line per instance that misses someone.
void nameMissingPairs(const NetnsRig& rig,
                      const std::vector<std::unique_ptr<TempFolder>>& configs) {
  const int n = static_cast<int>(configs.size());
  for (int i = 0; i < n; ++i) {
    const Json nearby = readNearby(configs[i]->path());
    std::string missing;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      bool found = false;
      for (const auto& device : nearby.value("devices", Json::array()))
        found = found || device.value("ip", "") == rig.address(j);
      if (!found) missing += " Bench" + std::to_string(j);
    }
    if (!missing.empty())
      std::printf("  Bench%d (%s) misses%s\n", i, rig.address(i).c_str(), missing.c_str());
  }
}

// A run slower than this after the last up names its last pair.
constexpr std::int64_t kSlowPairMillis = 1500;

// The pair listed last: who listed whom, how, and what the lister's log says of that peer.
void nameLastPair(const NetnsRig& rig, const std::vector<std::unique_ptr<Instance>>& instances,
                  const std::vector<std::unique_ptr<TempFolder>>& configs) {
  std::int64_t latest = 0;
  std::size_t lister = 0;
  Json listed;
  for (std::size_t i = 0; i < configs.size(); ++i) {
    for (const auto& device : readNearby(configs[i]->path()).value("devices", Json::array())) {
      if (device.value("firstSeenMs", std::int64_t{0}) <= latest) continue;
      latest = device.value("firstSeenMs", std::int64_t{0});
      lister = i;
      listed = device;
    }
  }
  const std::string ip = listed.value("ip", "");
  std::string lines;
  std::istringstream log(instances[lister]->output());
  for (std::string line; std::getline(log, line);) {
    if (line.find(ip + ",") != std::string::npos || line.find(ip + ")") != std::string::npos ||
        line.find(ip + ":") != std::string::npos)
      lines += "    " + line + "\n";
  }
  std::printf("  last pair: Bench%zu (%s) listed %s (%s) by %s; its log of that peer:\n%s", lister,
              rig.address(static_cast<int>(lister)).c_str(), listed.value("alias", "").c_str(),
              ip.c_str(), listed["methods"].dump().c_str(), lines.c_str());
}

// Seconds from the last instance up to every pair listed, or nothing when some pair was not.
std::optional<double> runOnce(const std::string& host, int n) {
  NetnsRig rig(n);
  std::vector<std::unique_ptr<TempFolder>> configs;
  for (int i = 0; i < n; ++i) configs.push_back(std::make_unique<TempFolder>());
  // Every instance is launched before any is waited for, so they all start together.
  std::vector<std::unique_ptr<Instance>> instances;
  const std::int64_t firstLaunch = wallMillis();
  for (int i = 0; i < n; ++i) {
    instances.push_back(rig.start(i, {host, "--config", configs[i]->path().string(), "--alias",
                                      "Bench" + std::to_string(i)}));
  }
  for (auto& instance : instances) {
    if (!instance->waitFor("READY", 60s)) {
      std::cerr << "an instance did not start:\n" << instance->output() << "\n";
      return std::nullopt;
    }
  }
  const std::int64_t lastUp = wallMillis();
  std::optional<std::int64_t> listedAt;
  bool silenceChecked = false;
  while (wallMillis() - lastUp < 30'000 && !(listedAt = allListedAt(configs, n))) {
    if (!silenceChecked && wallMillis() - lastUp >= 1000 * kSilenceDeadline.count()) {
      silenceChecked = true;
      nameSilentInstances(rig, instances, configs);
    }
    std::this_thread::sleep_for(5ms);
  }
  if (!listedAt) nameMissingPairs(rig, configs);
  if (listedAt && *listedAt - lastUp > kSlowPairMillis) nameLastPair(rig, instances, configs);
  // All at once: one by one, each waits for its own exit.
  for (auto& instance : instances) instance->send("quit");
  for (auto& instance : instances) instance->stop();

  std::uint64_t datagrams = 0, registers = 0, infos = 0;
  for (auto& config : configs) {
    const Json nearby = readNearby(config->path());
    datagrams += nearby.value("datagramsSent", 0ull);
    registers += nearby.value("registerRequests", 0ull);
    infos += nearby.value("infoRequests", 0ull);
  }
  if (!listedAt) {
    std::printf(
        "N=%-3d all pairs listed: NO within 30 s of the last instance up (launch to up %.3f s)\n",
        n, (lastUp - firstLaunch) / 1000.0);
    return std::nullopt;
  }
  std::printf(
      "N=%-3d all pairs listed %.3f s after the first launch, %.3f s after the last up "
      "(launch to up %.3f s); per instance: %.1f datagrams, %.1f register requests, %.1f info "
      "requests\n",
      n, (*listedAt - firstLaunch) / 1000.0, std::max<std::int64_t>(0, *listedAt - lastUp) / 1000.0,
      (lastUp - firstLaunch) / 1000.0, double(datagrams) / n, double(registers) / n,
      double(infos) / n);
  std::fflush(stdout);
  return std::max<std::int64_t>(0, *listedAt - lastUp) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host =
      (std::filesystem::canonical("/proc/self/exe").parent_path() / "../tests/e2e/zt_instance_host")
          .string();
  std::vector<int> sizes;
  int runs = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::stoi(argv[++i]);
    } else {
      sizes.push_back(std::stoi(arg));
    }
  }
  if (sizes.empty()) sizes = {2, 8, 32};
  if (auto why = NetnsRig::unavailable()) {
    std::cerr << "zt_discovery_bench: " << *why << "\n";
    return 1;
  }
  bool allListed = true;
  for (int n : sizes) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      if (auto seconds = runOnce(host, n)) times.push_back(*seconds);
    }
    allListed = allListed && static_cast<int>(times.size()) == runs;
    if (runs < 2) continue;
    std::sort(times.begin(), times.end());
    std::printf("N=%-3d %zu of %d runs listed every pair", n, times.size(), runs);
    if (!times.empty()) {
      std::printf("; after the last up: median %.3f s, worst %.3f s", times[times.size() / 2],
                  times.back());
    }
    std::printf("\n");
  }
  return allListed ? 0 : 2;
}
