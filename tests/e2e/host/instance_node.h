#pragma once
// One zt_instance_host in a rig's namespace and its control channel: JSON commands in, one
// "REPLY" line each out, with readers for the state the group tests look at.

#include <signal.h>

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

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// How an instance starts beyond its settings folder and alias.
struct NodeOptions {
  std::vector<std::string> env{};   // "NAME=value" entries for its environment
  std::vector<std::string> args{};  // more arguments, such as --port
  std::string program = ZT_INSTANCE_HOST;
};

// One instance and its control channel.
class Node {
 public:
  Node(NetnsRig& rig, int host, const std::string& alias, std::vector<std::string> env = {})
      : Node(rig, host, alias, NodeOptions{.env = std::move(env)}) {}
  Node(NetnsRig& rig, int host, const std::string& alias, NodeOptions options)
      : _rig(rig), _host(host), _alias(alias), _options(std::move(options)) {
    launch();
  }

  // Kills the instance without letting it stop, then starts it again on the same settings.
  void killAndRestart() {
    _instance->signal(SIGKILL);
    _instance->waitExit(10s);
    _instance.reset();
    _next = 0;
    launch();
  }

  // The whole reply: {"id", "result", "ok"} or {"id", "ok": false, "error"}.
  Json reply(Json request, std::chrono::seconds limit = 40s) {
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
      std::this_thread::sleep_for(5ms);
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

  Json group(const std::string& id) {
    const Json now = state();
    for (const Json& g : now["groups"]) {
      if (g["id"] == id) return g;
    }
    return nullptr;
  }
  Json messages(const std::string& groupId, const std::string& kind) {
    Json out = Json::array();
    const Json now = state();
    for (const Json& c : now["conversations"]) {
      if (c["id"] != "group:" + groupId) continue;
      for (const Json& m : c["messages"]) {
        if (m["kind"] == kind) out.push_back(m);
      }
    }
    return out;
  }
  bool hasConversation(const std::string& groupId) {
    const Json now = state();
    for (const Json& c : now["conversations"]) {
      if (c["id"] == "group:" + groupId) return true;
    }
    return false;
  }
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
  const TempFolder& config() const { return _config; }

  std::string fingerprint;

 private:
  void launch() {
    std::vector<std::string> argv;
    if (!_options.env.empty()) {
      argv.push_back("env");
      argv.insert(argv.end(), _options.env.begin(), _options.env.end());
    }
    for (std::string a :
         {_options.program, std::string("--config"), _config.path().string(),
          std::string("--alias"), _alias, std::string("--whitelist"), _rig.whitelist()}) {
      argv.push_back(std::move(a));
    }
    argv.insert(argv.end(), _options.args.begin(), _options.args.end());
    _instance = _rig.start(_host, argv);
    if (!_instance->waitFor("READY", 30s)) throw std::runtime_error(_alias + " did not start");
    fingerprint = call({{"cmd", "state"}})["fingerprint"];
  }

  NetnsRig& _rig;
  int _host;
  std::string _alias;
  NodeOptions _options;
  TempFolder _config;
  std::unique_ptr<Instance> _instance;
  int _next = 0;
};

}  // namespace zt::testing
