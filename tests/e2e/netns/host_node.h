#pragma once
// One instance host in a rig namespace and its JSON control channel: commands out, the reply
// of each back (see tests/e2e/host/instance_host.cpp).

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/netns/netns_rig.h"
#include "tests/support/temp_folder.h"

namespace zt::testing {

class HostNode {
 public:
  using Json = nlohmann::ordered_json;

  HostNode(NetnsRig& rig, int host, const std::string& alias,
           const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {ZT_INSTANCE_HOST, "--config", _config.path().string(),
                                     "--alias",        alias,      "--whitelist",
                                     rig.whitelist()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    _instance = rig.start(host, argv);
    if (!_instance->waitFor("READY", std::chrono::seconds(30))) {
      throw std::runtime_error(alias + " did not start: " + _instance->output());
    }
    fingerprint = call({{"cmd", "state"}})["fingerprint"];
  }

  // The whole reply: {"id", "result", "ok"} or {"id", "ok": false, "error"}.
  Json reply(Json request, std::chrono::seconds limit = std::chrono::seconds(40)) {
    const int id = ++_next;
    request["id"] = id;
    _instance->send(request.dump());
    const std::string marker = "REPLY {\"id\":" + std::to_string(id) + ",";
    if (!_instance->waitFor(marker, limit))
      throw std::runtime_error("no reply to " + request.dump());
    // The marker can arrive before the rest of its line.
    std::string out = _instance->output();
    const std::size_t at = out.find(marker) + 6;
    while (out.find('\n', at) == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      out = _instance->output();
    }
    return Json::parse(out.substr(at, out.find('\n', at) - at));
  }
  Json call(Json request) {
    const Json answer = reply(request);
    if (!answer.value("ok", false)) {
      throw std::runtime_error(request.dump() + " failed: " + answer.value("error", ""));
    }
    return answer["result"];
  }
  Json state() { return call({{"cmd", "state"}}); }
  bool sees(const std::vector<std::string>& fingerprints) {
    const Json nearby = state()["nearby"];
    for (const std::string& fp : fingerprints) {
      bool found = false;
      for (const Json& d : nearby) found = found || d["fingerprint"] == fp;
      if (!found) return false;
    }
    return true;
  }
  std::string output() const { return _instance->output(); }
  // Its settings and, under received/, what it received.
  const std::filesystem::path& config() const { return _config.path(); }
  // Gone without a word, as a device that loses power.
  void kill() {
    _instance->signal(SIGKILL);
    _instance->waitExit(std::chrono::seconds(5));
  }

  std::string fingerprint;

 private:
  TempFolder _config;
  std::unique_ptr<Instance> _instance;
  int _next = 0;
};

}  // namespace zt::testing
