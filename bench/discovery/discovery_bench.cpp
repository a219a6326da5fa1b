// Starts N instances (default 2, 8 and 32) at once on one bridge of network namespaces and
// prints how long it takes until every instance lists every other, timed from the first launch
// and from the moment the last instance is up, and what each sent for it. Needs root (ip netns);
// nothing leaves the namespaces.
//
//   zt_discovery_bench [--host PATH] [N ...]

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

void runOnce(const std::string& host, int n) {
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
      return;
    }
  }
  const std::int64_t lastUp = wallMillis();
  std::optional<std::int64_t> listedAt;
  while (wallMillis() - lastUp < 30'000 && !(listedAt = allListedAt(configs, n))) {
    std::this_thread::sleep_for(5ms);
  }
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
    return;
  }
  std::printf(
      "N=%-3d all pairs listed %.3f s after the first launch, %.3f s after the last up "
      "(launch to up %.3f s); per instance: %.1f datagrams, %.1f register requests, %.1f info "
      "requests\n",
      n, (*listedAt - firstLaunch) / 1000.0, std::max<std::int64_t>(0, *listedAt - lastUp) / 1000.0,
      (lastUp - firstLaunch) / 1000.0, double(datagrams) / n, double(registers) / n,
      double(infos) / n);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host =
      (std::filesystem::canonical("/proc/self/exe").parent_path() / "../tests/e2e/zt_instance_host")
          .string();
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else {
      sizes.push_back(std::stoi(arg));
    }
  }
  if (sizes.empty()) sizes = {2, 8, 32};
  if (auto why = NetnsRig::unavailable()) {
    std::cerr << "zt_discovery_bench: " << *why << "\n";
    return 1;
  }
  for (int n : sizes) runOnce(host, n);
  return 0;
}
