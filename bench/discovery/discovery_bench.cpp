// Starts N instances (default 2, 8 and 32) on one bridge of network namespaces and prints how
// long it takes until every instance lists every other, and what each sent for it. Needs root
// (ip netns); nothing leaves the namespaces.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/netns/netns_rig.h"
#include "tests/unit/platform/prefs/temp_folder.h"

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

void runOnce(const std::string& host, int n) {
  NetnsRig rig(n);
  std::vector<std::unique_ptr<TempFolder>> configs;
  std::vector<std::unique_ptr<Instance>> instances;
  for (int i = 0; i < n; ++i) {
    configs.push_back(std::make_unique<TempFolder>());
    instances.push_back(rig.start(i, {host, "--config", configs.back()->path().string(), "--alias",
                                      "Bench" + std::to_string(i)}));
  }
  for (auto& instance : instances) {
    if (!instance->waitFor("READY", 60s)) {
      std::cerr << "an instance did not start:\n" << instance->output() << "\n";
      return;
    }
  }
  // Measured from the moment the last instance is up.
  const auto start = std::chrono::steady_clock::now();
  bool complete = false;
  while (std::chrono::steady_clock::now() - start < 30s) {
    complete = true;
    for (auto& config : configs) {
      if (listedCount(readNearby(config->path())) < static_cast<std::size_t>(n - 1)) {
        complete = false;
        break;
      }
    }
    if (complete) break;
    std::this_thread::sleep_for(5ms);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& instance : instances) instance->stop();

  std::uint64_t datagrams = 0, registers = 0, infos = 0;
  for (auto& config : configs) {
    const Json nearby = readNearby(config->path());
    datagrams += nearby.value("datagramsSent", 0ull);
    registers += nearby.value("registerRequests", 0ull);
    infos += nearby.value("infoRequests", 0ull);
  }
  std::printf(
      "N=%-3d all pairs listed: %-5s after %.3f s; per instance: %.1f datagrams, %.1f "
      "register requests, %.1f info requests\n",
      n, complete ? "yes" : "NO", seconds, double(datagrams) / n, double(registers) / n,
      double(infos) / n);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = (std::filesystem::canonical("/proc/self/exe").parent_path() /
                      "../tests/e2e/zt_discovery_host")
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
