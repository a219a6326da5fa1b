// A runnable instance for the e2e tests and the benchmark: the program's core (ProgramCore, as
// the program starts it) without screens, behind a shell that is a control channel. It writes
// its nearby-device list (with the time each device was first listed and the counts of what
// discovery sent, and the servers of its signaling connections) to <config>/nearby.json after
// every change, and reads commands from standard input, one a line: "refresh" (a forced
// refresh), "write" (the file again now), "trim" (freed heap back to the system, answered
// "TRIMMED", so that a bench reads the RSS the process holds), "quit", or a JSON object {"id": N,
// "cmd": "...", ...} answered by one line "REPLY {"id": N, "result": ..., "ok": true}" (or "ok":
// false with "error"). The JSON commands drive the services as the screens would: state, refresh,
// createGroup, renameGroup, setRole, kick, addMembers, transfer, dissolve, leave, sync,
// sendText, sendFiles, send (files to one device, as a conversation sends them), post (a raw
// request to a nearby device, pinned to it), declineOffers (decline every incoming offer from now
// on), cancelReceive (cancel the receive under way, as its page's Cancel), setNearbyVersion (a
// nearby device's announced version, as another build would announce it), and the one-to-one
// call's: call (a nearby device by fingerprint, or an endpoint given as ip/port/https), callState,
// accept, decline, hangup, mute (toggles), heard (the analyser's level of a frequency), clearCall;
// and the group call commands (groupCall...). With --core it loads the native core, and --signaling
// stores a signaling server to join;
// --accept-offers accepts every offer relayed by a signaling server whole, into the receive
// folder, once its files are listed (as a user pressing Accept), printing "OFFER accepted <id>";
// --tone HZ makes a call's microphone that tone and analyses what the peer sends.
//
//   zt_instance_host --config DIR --alias NAME [--port N] [--http] [--whitelist PATTERN]
//                    [--core LIBRARY --signaling URL... [--accept-offers]] [--tone HZ]
//
// Run it inside a network namespace: it multicasts and scans like the program.

#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/core_api/native_core.h"
#include "app/model/group/group_dtos.h"
#include "app/provider/call/call_audio.h"
#include "app/provider/call/call_service.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/group/create_group_flow.h"
#include "app/provider/group/group_chat_service.h"
#include "app/provider/group/group_control_service.h"
#include "app/provider/group/group_file_service.h"
#include "app/provider/group/group_service.h"
#include "app/provider/group/group_session_service.h"
#include "app/provider/group_call/group_audio_mesh.h"
#include "app/provider/group_call/group_call_service.h"
#include "app/provider/network/discovery/refresh_actions.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/send/send_notifier.h"
#include "app/provider/network/server/request_ext.h"
#include "app/provider/network/server/server_provider.h"
#include "app/provider/network/webrtc/webrtc_receive_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/persistence/settings_keys.h"
#include "app/provider/selection/cross_file_converters.h"
#include "app/provider/signaling/signaling_service.h"
#include "app/provider/startup/program_core.h"
#include "common/model/api_route.h"
#include "common/src/task/discovery/discovery_isolates.h"
#include "common/util/logger.h"
#include "platform/async/event_loop.h"
#include "platform/async/sleep.h"
#include "platform/http/http_error.h"
#include "platform/json/mapper.h"
#include "platform/media/audio_io.h"
#include "platform/media/video_frame_relay.h"
#include "platform/os/heap.h"

namespace {

// One whole line in one write: log lines from other threads share standard output, and a line
// written in pieces could have one of them land inside it.
void printLine(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

namespace asio = boost::asio;
using namespace zt;
using Json = nlohmann::ordered_json;

struct Arguments {
  std::filesystem::path config;
  std::string alias = "Host";
  int port = 51516;
  bool https = true;
  std::optional<std::vector<std::string>> whitelist;
  std::optional<std::string> core;
  std::vector<std::string> signaling;
  bool acceptOffers = false;
  std::optional<std::string> tone;
};

Arguments parse(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--config")
      a.config = value();
    else if (arg == "--alias")
      a.alias = value();
    else if (arg == "--port")
      a.port = std::stoi(value());
    else if (arg == "--http")
      a.https = false;
    else if (arg == "--whitelist") {
      if (!a.whitelist) a.whitelist.emplace();
      a.whitelist->push_back(value());
    } else if (arg == "--core")
      a.core = value();
    else if (arg == "--signaling")
      a.signaling.push_back(value());
    else if (arg == "--accept-offers")
      a.acceptOffers = true;
    else if (arg == "--tone")
      a.tone = value();
    else
      throw std::runtime_error("unknown argument " + arg);
  }
  if (a.config.empty()) throw std::runtime_error("--config is required");
  return a;
}

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The shell side of the host: its own loop, which also reads the commands.
class Host final : public app::ProgramShell {
 public:
  explicit Host(Arguments args) : _args(std::move(args)) {}

  // Runs until "quit" (or the end of input) has stopped the core.
  int run() {
    prepareSettings();
    app::ProgramCoreOptions options;
    options.persistence.executableFolder = _args.config / "program";
    // No send-to entry; the native core only for signaling.
    options.loadNativeCore = [core = _args.core] {
      if (!core) return;
      app::NativeCoreLoadOptions load;
      load.firstCandidate = *core;
      app::NativeCore::instance().init(load);
    };
    options.enableContextMenu = [] {};
    options.exitProcess = [](int code) { std::exit(code); };
    if (_args.acceptOffers) {
      options.overrides.push_back(
          app::webRtcReceivePageProvider.overrideWithValue(app::WebRTCReceiveService::PagePusher(
              [this](std::shared_ptr<app::WebRTCReceiveService> service) {
                acceptWhenListed(std::move(service));
              })));
    }
    _core = std::make_unique<app::ProgramCore>(*this, std::move(options));
    _core->start();
    _loop.run();
    _core.reset();
    _loop.shutdown();
    return _failed ? 1 : 0;
  }

  platform::CallbackTarget target() override { return _loop; }
  void setUpDesktop(app::DesktopStart) override {}
  void buildRootView(platform::state::Container& container) override {
    _container = &container;
    // On the core loop, ahead of postInit (posted after it), which starts the server.
    _core->loop().post([this, &container] { installDeclineSwitch(container); });
    _core->postInit(true);
  }
  void showInitError(std::string error, std::string) override {
    std::cerr << "zt_instance_host: " << error << std::endl;
    _failed = true;
    stop();
  }
  void showFromTray() override {}
  void showLook(app::ScreenLook) override {}
  void showActiveTab(app::HomeTab) override {}
  void showDevices(std::vector<common::Device> devices) override {
    _devices = std::move(devices);
    write();
  }
  void showServerRunning(bool running) override {
    if (!running || _ready) return;
    _ready = true;
    const auto server = _container->snapshot(app::serverProvider);
    write();
    printLine("READY " + std::to_string(*server ? (*server)->port : -1));
    asio::co_spawn(_loop.executor(), commands(), asio::detached);
  }
  void showServerError(std::string message) override {
    std::cerr << "zt_instance_host: " << message << std::endl;
  }

 private:
  // The settings the program then starts from, as a previous run would have left them.
  void prepareSettings() {
    setenv("APPDATA", _args.config.c_str(), 1);
    if (_args.tone) setenv("ZENTROVE_CALL_TEST_TONE", _args.tone->c_str(), 1);
    std::filesystem::create_directories(_args.config / "program");
    app::PersistenceInitOptions options;
    options.executableFolder = _args.config / "program";
    std::unique_ptr<app::PersistenceService> persistence =
        app::PersistenceService::initialize(std::move(options));
    app::StoredSettings& settings = persistence->settings();
    settings.setAlias(_args.alias);
    settings.set(app::kPortSetting, _args.port);
    settings.set(app::kHttpsSetting, _args.https);
    settings.setNetworkWhitelist(_args.whitelist);
    if (!_args.signaling.empty()) {
      persistence->preferences().setString(app::kSignalingServersKey, Json(_args.signaling).dump());
    }
    std::filesystem::create_directories(_args.config / "received");
    const std::string received = (_args.config / "received").string();
    settings.setDestination(received);
  }

  void write() {
    Json devices = Json::array();
    for (const common::Device& device : _devices) {
      const std::string ip = device.ip.value_or("");
      if (!_firstSeen.contains(ip)) _firstSeen[ip] = nowMillis();
      Json methods = Json::array();
      Json servers = Json::array();
      for (const auto& method : device.discoveryMethods) {
        if (const auto* signaling = std::get_if<common::SignalingDiscovery>(&method))
          servers.push_back(signaling->signalingServer);
        methods.push_back(std::holds_alternative<common::MulticastDiscovery>(method) ? "multicast"
                          : std::holds_alternative<common::HttpDiscovery>(method)    ? "http"
                                                                                     : "signaling");
      }
      devices.push_back({{"ip", ip},
                         {"alias", device.alias},
                         {"fingerprint", device.fingerprint},
                         {"signalingServers", servers},
                         {"port", device.port},
                         {"methods", methods},
                         {"firstSeenMs", _firstSeen[ip]}});
    }
    Json connections = Json::array();
    try {
      if (_container) {
        for (const auto& [server, connection] :
             _container->snapshot(app::signalingProvider)->connections)
          connections.push_back(server);
      }
    } catch (const std::exception&) {
      // Not made yet: signaling starts after the first frame.
    }
    const auto& counters = common::discovery::discoveryCounters();
    Json out = {{"devices", devices},
                {"signalingConnections", connections},
                {"datagramsSent", counters.datagramsSent.load()},
                {"registerRequests", counters.registerRequests.load()},
                {"infoRequests", counters.infoRequests.load()}};
    const auto target = _args.config / "nearby.json";
    const auto temp = _args.config / "nearby.json.tmp";
    {
      std::ofstream file(temp);
      file << out.dump();
    }
    std::filesystem::rename(temp, target);
  }

  asio::awaitable<void> commands() {
    asio::posix::stream_descriptor input(_loop.context(), ::dup(STDIN_FILENO));
    asio::streambuf buffer;
    while (true) {
      boost::system::error_code error;
      co_await asio::async_read_until(input, buffer, '\n',
                                      asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      std::istream lines(&buffer);
      std::string line;
      std::getline(lines, line);
      if (line == "quit") break;
      if (line == "write") {
        write();
        printLine("WRITTEN");
        continue;
      }
      if (line == "trim") {
        platform::os::releaseFreedHeap();
        printLine("TRIMMED");
        continue;
      }
      if (!line.empty() && line[0] == '{') {
        platform::state::Container* c = _container;
        Json request = Json::parse(line, nullptr, false);
        Json reply = Json::object();
        reply["id"] = request.is_object() ? request.value("id", Json(nullptr)) : Json(nullptr);
        auto work = control(c, std::move(request), this);
        auto onCore = asio::co_spawn(c->home().executor(), std::move(work), asio::use_awaitable);
        Json outcome = co_await std::move(onCore);
        for (auto& [key, value] : outcome.items()) reply[key] = value;
        printLine("REPLY " + reply.dump());
        continue;
      }
      if (line == "refresh") {
        platform::state::Container* c = _container;
        auto refreshing = [c]() -> asio::awaitable<std::vector<common::Device>> {
          app::RefreshNearbyDevicesAction refresh(true, 2, "test", std::chrono::milliseconds(0));
          auto running = c->dispatchAsync(std::move(refresh));
          co_await std::move(running);
          std::vector<common::Device> devices;
          for (const auto& [key, device] : c->read(app::nearbyDevicesProvider).allDevices())
            devices.push_back(device);
          co_return devices;
        };
        auto onCore = asio::co_spawn(c->home().executor(), refreshing, asio::use_awaitable);
        std::vector<common::Device> devices = co_await std::move(onCore);
        _devices = std::move(devices);
        write();
        printLine("REFRESHED");
      }
    }
    stop();
  }

  // One JSON command on the core loop: {"ok": true, "result": ...} or {"ok": false, "error"}.
  static asio::awaitable<Json> control(platform::state::Container* c, Json request, Host* host) {
    Json out = Json::object();
    std::string error;
    try {
      if (!request.is_object()) throw std::invalid_argument("not a JSON object");
      auto running = run(*c, request, host);
      out["result"] = co_await std::move(running);
      out["ok"] = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) {
      out["ok"] = false;
      out["error"] = error;
    }
    co_return out;
  }

  static std::optional<common::Device> nearbyDevice(platform::state::Container& c,
                                                    const std::string& fingerprint) {
    for (const auto& [key, device] : c.read(app::nearbyDevicesProvider).allDevices()) {
      if (device.fingerprint == fingerprint) return device;
    }
    return std::nullopt;
  }
  static common::Device requireDevice(platform::state::Container& c, const std::string& fp) {
    auto device = nearbyDevice(c, fp);
    if (!device) throw std::runtime_error("not nearby: " + fp);
    return *device;
  }

  // A nearby device by fingerprint ("to"), or an endpoint as a stale record would have it.
  static common::Device targetOf(platform::state::Container& c, const Json& q) {
    if (q.contains("to")) return requireDevice(c, q.at("to").get<std::string>());
    common::Device target;
    if (q.contains("ip") && !q.at("ip").is_null()) target.ip = q.at("ip").get<std::string>();
    target.port = q.value("port", 51516);
    target.https = q.value("https", true);
    target.fingerprint = q.value("fingerprint", "");
    target.alias = q.value("alias", "Peer");
    target.version = "2.1";
    return target;
  }

  static Json stateOf(platform::state::Container& c) {
    Json out = Json::object();
    out["fingerprint"] = c.read(app::persistenceProvider).get().securityContext().certificateHash;
    Json nearby = Json::array();
    for (const auto& [key, d] : c.read(app::nearbyDevicesProvider).allDevices()) {
      nearby.push_back(
          {{"fingerprint", d.fingerprint}, {"ip", d.ip.value_or("")}, {"alias", d.alias}});
    }
    out["nearby"] = nearby;
    Json groups = Json::array();
    for (const app::Group& g : c.read(app::groupProvider).list())
      groups.push_back(platform::json::toJson(g));
    out["groups"] = groups;
    Json conversations = Json::array();
    const auto persistence = c.read(app::chatPersistenceProvider);
    for (const auto& [id, conversation] : c.read(app::chatProvider).conversations) {
      Json messages = Json::array();
      for (const app::ChatMessage& m : persistence->loadAllConversationMessages(id)) {
        messages.push_back(platform::json::toJson(m));
      }
      conversations.push_back({{"id", id},
                               {"title", conversation.title},
                               {"memberCount", conversation.memberCount},
                               {"messages", messages}});
    }
    out["conversations"] = conversations;
    Json transfers = Json::array();
    const app::GroupFileTransferState& files = c.read(app::groupFileProvider);
    for (const std::string& id : files.order) {
      const app::GroupFileTransferAggregate& a = files.aggregates.at(id);
      Json entry = app::toJson(a);
      entry["successCount"] = a.successCount();
      entry["failureCount"] = a.failureCount();
      entry["delivery"] = platform::json::toJson(a.computeDelivery());
      transfers.push_back(entry);
    }
    out["fileTransfers"] = transfers;
    return out;
  }

  static const char* statusName(app::CallStatus status) {
    switch (status) {
      case app::CallStatus::idle:
        return "idle";
      case app::CallStatus::outgoingRinging:
        return "outgoingRinging";
      case app::CallStatus::incomingRinging:
        return "incomingRinging";
      case app::CallStatus::connected:
        return "connected";
      case app::CallStatus::declined:
        return "declined";
      case app::CallStatus::ended:
        return "ended";
      case app::CallStatus::failed:
        return "failed";
    }
    return "idle";
  }

  // The call's state and the peer's shared screen seen here: {frames, width, height}.
  static Json callStateOf(platform::state::Container& c) {
    const auto& session = c.read(app::callProvider).activeSession;
    if (!session) return nullptr;
    app::CallService& calls = c.notifier(app::callProvider);
    const ScreenSeen& seen = watchCallScreen(calls, session->sessionId);
    const std::shared_ptr<platform::media::MediaPeer> peer = calls.mediaPeer(session->sessionId);
    return {{"sessionId", session->sessionId},
            {"status", statusName(session->status)},
            {"isOutgoing", session->isOutgoing},
            {"errorMessage", session->errorMessage ? Json(*session->errorMessage) : Json(nullptr)},
            {"localAudioMuted", session->localAudioMuted},
            {"remotePort", session->remotePort},
            {"remoteHttps", session->remoteHttps},
            {"connected", session->connectedAt.has_value()},
            {"mediaState", peer ? Json(peer->connectionState()) : Json(nullptr)},
            {"localScreenSharing", session->localScreenSharing},
            {"remoteScreenSharing", session->remoteScreenSharing},
            {"screenShareQuality",
             std::string(app::screenShareQualityName(session->screenShareQuality))},
            {"screenShareErrorMessage", session->screenShareErrorMessage
                                            ? Json(*session->screenShareErrorMessage)
                                            : Json(nullptr)},
            {"screen",
             {{"frames", seen.frames.load()},
              {"width", seen.width.load()},
              {"height", seen.height.load()}}}};
  }

  // The call commands; nullopt for a command that is not one of them.
  static asio::awaitable<std::optional<Json>> runCall(platform::state::Container& c,
                                                      const std::string& cmd, const Json& q) {
    app::CallService& calls = c.notifier(app::callProvider);
    if (cmd == "call") {
      auto starting = calls.startOutgoingCall(targetOf(c, q));
      co_await std::move(starting);
    } else if (cmd == "accept") {
      auto accepting = calls.acceptIncomingCall();
      co_await std::move(accepting);
    } else if (cmd == "decline") {
      auto declining = calls.declineIncomingCall();
      co_await std::move(declining);
    } else if (cmd == "hangup") {
      auto hanging = calls.hangupCall();
      co_await std::move(hanging);
    } else if (cmd == "mute") {
      calls.toggleCallMute();
    } else if (cmd == "share") {
      // {enabled, sourceId}: without enabled, a flip.
      std::optional<bool> enabled;
      if (q.contains("enabled")) enabled = q.at("enabled").get<bool>();
      std::optional<std::string> sourceId;
      if (q.contains("sourceId")) sourceId = q.at("sourceId").get<std::string>();
      auto sharing = calls.toggleCallScreenShare(enabled, std::move(sourceId));
      co_await std::move(sharing);
    } else if (cmd == "shareQuality") {
      auto setting = calls.setCallScreenShareQuality(
          app::screenShareQualityFromName(q.value("quality", "clear")));
      co_await std::move(setting);
    } else if (cmd == "clearCall") {
      calls.clearCallSession();
    } else if (cmd == "heard") {
      const auto analyser = app::callToneAnalyser();
      co_return Json(analyser ? analyser->level(q.at("hz").get<double>()) : 0.0);
    } else if (cmd != "callState") {
      co_return std::nullopt;
    }
    co_return callStateOf(c);
  }

  // The route by the last part of its path ("group-upsert", "call-invite", ...).
  static common::ApiRoute routeNamed(const std::string& name) {
    const std::string wanted = "/" + name;
    for (const common::ApiRoute route : common::allApiRoutes()) {
      const std::string path(common::apiRoutePath(route));
      if (path.size() >= wanted.size() &&
          path.compare(path.size() - wanted.size(), wanted.size(), wanted) == 0)
        return route;
    }
    throw std::invalid_argument("unknown route " + name);
  }

  static asio::awaitable<Json> run(platform::state::Container& c, const Json& q, Host* host) {
    const std::string cmd = q.value("cmd", "");
    auto calling = runCall(c, cmd, q);
    if (std::optional<Json> answer = co_await std::move(calling)) co_return *answer;
    auto session = c.read(app::groupSessionProvider);
    const std::string groupId = q.value("groupId", "");
    auto groupResult = [](const app::Group& g) { return platform::json::toJson(g); };
    if (cmd == "state") co_return stateOf(c);
    if (cmd == "refresh") {
      app::RefreshNearbyDevicesAction refresh(true, 2, "test", std::chrono::milliseconds(0));
      auto refreshing = c.dispatchAsync(std::move(refresh));
      co_await std::move(refreshing);
      co_return stateOf(c)["nearby"];
    }
    if (cmd == "createGroup") {
      std::vector<common::Device> chosen;
      for (const Json& fp : q.at("members"))
        chosen.push_back(requireDevice(c, fp.get<std::string>()));
      std::string name = q.value("name", "");
      auto creating = app::createGroupConversation(c, std::move(name), std::move(chosen));
      const app::CreatedGroup created = co_await std::move(creating);
      co_return Json{{"group", platform::json::toJson(created.group)},
                     {"conversationId", created.conversationId},
                     {"reached", created.reached},
                     {"skipped", created.skipped}};
    }
    const std::string member = q.value("member", "");
    if (cmd == "renameGroup") {
      std::string name = q.at("name").get<std::string>();
      auto renaming = session->renameGroup(groupId, std::move(name));
      co_return groupResult(co_await std::move(renaming));
    }
    if (cmd == "setRole") {
      const app::GroupMemberRole role = app::groupMemberRoleOf(q.at("role").get<std::string>());
      auto setting = session->setMemberRole(groupId, member, role);
      co_return groupResult(co_await std::move(setting));
    }
    if (cmd == "kick") {
      auto kicking = session->kickMember(groupId, member);
      co_return groupResult(co_await std::move(kicking));
    }
    if (cmd == "addMembers") {
      std::vector<common::Device> devices;
      for (const Json& fp : q.at("members"))
        devices.push_back(requireDevice(c, fp.get<std::string>()));
      auto adding = session->addMembers(std::move(devices), groupId);
      co_return groupResult(co_await std::move(adding));
    }
    if (cmd == "transfer") {
      auto transferring = session->transferOwnership(groupId, member);
      co_return groupResult(co_await std::move(transferring));
    }
    if (cmd == "dissolve") {
      auto dissolving = session->dissolveGroup(groupId);
      co_await std::move(dissolving);
      co_return Json(nullptr);
    }
    if (cmd == "leave") {
      auto leaving = session->leaveGroup(groupId);
      co_await std::move(leaving);
      co_return Json(nullptr);
    }
    if (cmd == "sync") {
      auto syncing = session->syncGroup(groupId);
      const std::optional<app::Group> g = co_await std::move(syncing);
      co_return g ? groupResult(*g) : Json(nullptr);
    }
    if (cmd == "sendText") {
      auto chat = c.read(app::groupChatProvider);
      std::string text = q.at("text").get<std::string>();
      auto sending = chat->sendGroupText(groupId, std::move(text));
      co_await std::move(sending);
      co_return Json(nullptr);
    }
    if (cmd == "send") {
      // One session to one device, as a conversation's send does: the files read as the
      // picker reads them, the answer once the session has ended.
      std::vector<app::CrossFile> files;
      for (const Json& path : q.at("paths")) {
        auto converting = app::CrossFileConverters::convertFile(path.get<std::string>());
        files.push_back(co_await std::move(converting));
      }
      app::SendNotifier& sender = c.notifier(app::sendProvider);
      auto sending = sender.startSession(std::move(files), targetOf(c, q));
      const std::string id = co_await std::move(sending);
      // A session that succeeded is gone; any other keeps its status for the screens.
      const auto& sessions = sender.state();
      if (!sessions.contains(id)) co_return Json{{"sessionId", id}, {"status", "finished"}};
      const app::SendSessionState& session = sessions.at(id);
      Json answer{{"sessionId", id},
                  {"status", platform::json::toJson(session.status)},
                  {"error", session.errorMessage.value_or("")}};
      sender.closeSession(id);
      co_return answer;
    }
    if (cmd == "sendFiles") {
      std::vector<app::CrossFile> files;
      for (const Json& path : q.at("paths")) {
        const std::filesystem::path p = path.get<std::string>();
        app::CrossFile file;
        file.name = p.filename().string();
        file.size = static_cast<std::int64_t>(std::filesystem::file_size(p));
        file.path = p.string();
        files.push_back(std::move(file));
      }
      auto sending = c.notifier(app::groupFileProvider).sendGroupFiles(std::move(files), groupId);
      const app::GroupFileSendResult result = co_await std::move(sending);
      co_return Json{{"aggregateId", result.aggregateId},
                     {"started", result.startedFingerprints},
                     {"offline", result.offlineFingerprints},
                     {"unsupported", result.unsupportedFingerprints}};
    }
    if (cmd == "post") {
      const common::Device target = requireDevice(c, q.at("to").get<std::string>());
      const common::ApiRoute route = routeNamed(q.at("route").get<std::string>());
      auto client = c.read(app::groupHttpClientProvider);
      int status = 0;
      std::string answer_;
      try {
        const Json body = q.at("body");
        auto posting = app::postToPeer(*client, route, target, body);
        const platform::http::Response answer = co_await std::move(posting);
        status = answer.status;
        answer_ = answer.body;
      } catch (const platform::http::HttpStatusError& e) {
        status = e.status();
        answer_ = e.body();
      }
      co_return Json{{"status", status}, {"body", Json::parse(answer_, nullptr, false)}};
    }
    if (cmd == "setNearbyVersion") {
      // What a peer of another build would announce: the same device with that version.
      common::Device device = requireDevice(c, q.at("fingerprint").get<std::string>());
      device.version = q.at("version").get<std::string>();
      app::RegisterDeviceAction update(std::move(device));
      auto updating = c.dispatchAsync(app::nearbyDevicesProvider, std::move(update));
      co_await std::move(updating);
      co_return Json(nullptr);
    }
    if (cmd == "declineOffers") {
      *host->_declining = true;
      co_return Json(nullptr);
    }
    if (cmd == "cancelReceive") {
      // The receive page's Cancel: the sender is told, the session ends.
      c.notifier(app::serverProvider).cancelSession(std::nullopt);
      co_return Json(nullptr);
    }
    if (cmd.rfind("groupCall", 0) == 0) {
      auto calling = groupCall(c, cmd, q);
      co_return co_await std::move(calling);
    }
    throw std::invalid_argument("unknown command " + cmd);
  }

  // Group calls as the panels drive them: groupCallStart {groupId}, groupCallAnswer {roomId,
  // accepted}, groupCallLeave / groupCallEnd {roomId}, groupCallMute {roomId}, groupCallShare
  // {roomId, enabled, sourceId}, groupCallQuality {roomId, quality}, and groupCallState
  // {listen: {fingerprint: hz}}: the rooms, how strongly each listed participant's tone is heard
  // (instances started with ZENTROVE_GROUP_CALL_TONE), and per room the shared screen seen
  // here: {frames, width, height, remote}.
  static asio::awaitable<Json> groupCall(platform::state::Container& c, const std::string& cmd,
                                         const Json& q) {
    app::GroupCallService& calls = c.notifier(app::groupCallProvider);
    const std::string roomId = q.value("roomId", "");
    if (cmd == "groupCallStart") {
      auto starting = calls.startRoomForGroup(q.value("groupId", ""));
      const app::GroupCallRoomState room = co_await std::move(starting);
      co_return platform::json::toJson(room);
    }
    if (cmd == "groupCallAnswer") {
      auto answering = calls.answerInvite(roomId, q.value("accepted", false));
      co_await std::move(answering);
    } else if (cmd == "groupCallLeave") {
      auto leaving = calls.leaveRoom(roomId);
      co_await std::move(leaving);
    } else if (cmd == "groupCallEnd") {
      auto ending = calls.endRoom(roomId);
      co_await std::move(ending);
    } else if (cmd == "groupCallMute") {
      calls.toggleLocalMute(roomId);
    } else if (cmd == "groupCallShare") {
      std::optional<std::string> sourceId;
      if (q.contains("sourceId") && q["sourceId"].is_string()) sourceId = q["sourceId"];
      auto sharing = calls.toggleScreenShare(roomId, q.value("enabled", false), sourceId);
      co_await std::move(sharing);
    } else if (cmd == "groupCallQuality") {
      auto setting = calls.setScreenShareQuality(
          roomId, app::screenShareQualityFromName(q.value("quality", "clear")));
      co_await std::move(setting);
    } else if (cmd != "groupCallState") {
      throw std::invalid_argument("unknown command " + cmd);
    }
    const app::GroupCallState& state = calls.state();
    Json rooms = Json::array();
    Json screens = Json::object();
    for (const app::GroupCallRoomState& room : state.roomsById.rooms()) {
      rooms.push_back(platform::json::toJson(room));
      const ScreenSeen& seen = watchScreen(calls, room.roomId);
      screens[room.roomId] = {{"frames", seen.frames.load()},
                              {"width", seen.width.load()},
                              {"height", seen.height.load()},
                              {"remote", calls.hasRemoteScreenShare(room.roomId)}};
    }
    Json heard = Json::object();
    const Json listen = q.value("listen", Json::object());
    for (const auto& [fingerprint, hz] : listen.items()) {
      heard[fingerprint] = app::groupCallToneAnalyser(fingerprint)->level(hz.get<double>());
    }
    co_return Json{{"activeRoomId", state.activeRoomId ? Json(*state.activeRoomId) : Json()},
                   {"rooms", rooms},
                   {"heard", heard},
                   {"screens", screens}};
  }

  // The shared screen frames a room's screens would show here, counted from the first look.
  struct ScreenSeen {
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
  };
  static platform::media::VideoFrameSink counting(std::shared_ptr<ScreenSeen> seen) {
    return [seen](std::shared_ptr<const platform::media::VideoFrame> frame) {
      seen->width = frame->width;
      seen->height = frame->height;
      ++seen->frames;
    };
  }
  static const ScreenSeen& watchScreen(app::GroupCallService& calls, const std::string& roomId) {
    static std::map<std::string, std::shared_ptr<ScreenSeen>> watched;
    std::shared_ptr<ScreenSeen>& seen = watched[roomId];
    if (!seen) {
      seen = std::make_shared<ScreenSeen>();
      calls.remoteShareFrames(roomId)->setSink(counting(seen));
    }
    return *seen;
  }
  // A call's frames are counted once its media are open.
  static const ScreenSeen& watchCallScreen(app::CallService& calls, const std::string& sessionId) {
    static std::map<std::string, std::shared_ptr<ScreenSeen>> watched;
    static const ScreenSeen none;
    if (auto found = watched.find(sessionId); found != watched.end()) return *found->second;
    const std::shared_ptr<platform::media::MediaPeer> peer = calls.mediaPeer(sessionId);
    if (!peer) return none;
    std::shared_ptr<ScreenSeen>& seen = watched[sessionId];
    seen = std::make_shared<ScreenSeen>();
    peer->setVideoFrameSink(counting(seen));
    return *seen;
  }

  // A user who declines every offer from now on: prepare-upload answers as a decline does.
  static asio::awaitable<void> declineOffer(platform::http::HttpResponse& response) {
    const std::string message = "Declined";
    co_await app::respondJson(response, 403, std::nullopt, message);
  }
  // The receive page of --accept-offers: called on the core loop as the offer is taken.
  void acceptWhenListed(std::shared_ptr<app::WebRTCReceiveService> service) {
    auto waiting = [](std::shared_ptr<app::WebRTCReceiveService> service) -> asio::awaitable<void> {
      while (service->state().controller) {
        const app::WebRTCReceiveState state = service->state();
        if (!state.files.empty()) {
          app::WebRTCReceiveService::FileNames all;
          for (const core::RTCFileDto& file : state.files) all[file.id] = "";
          service->acceptLater(std::move(all), service->destination());
          printLine("OFFER accepted " + state.offer.sessionId);
          co_return;
        }
        co_await platform::sleepFor(std::chrono::milliseconds(50));
      }
    };
    asio::co_spawn(_core->loop().executor(), waiting(std::move(service)), asio::detached);
  }

  void installDeclineSwitch(platform::state::Container& container) {
    std::shared_ptr<bool> declining = _declining;
    container.notifier(app::serverProvider)
        .addRouteInstaller(
            [declining](app::SimpleServerRouteBuilder& routes, const app::RouteContext&) {
              const app::Route route{
                  app::HttpMethod::post,
                  std::string(common::apiRoutePath(common::ApiRoute::prepareUpload))};
              const app::RouteHandler original = *routes.find(route);
              routes.addRoute(common::ApiRoute::prepareUpload,
                              [declining, original](platform::http::HttpRequest& q,
                                                    platform::http::HttpResponse& r) {
                                return *declining ? declineOffer(r) : original(q, r);
                              });
            });
  }

  // Counters move without a state change; a last write carries them.
  void stop() {
    _core->stop([this] {
      _loop.post([this] {
        write();
        _loop.stop();
      });
    });
  }

  Arguments _args;
  platform::EventLoop _loop{"zt-host"};
  std::unique_ptr<app::ProgramCore> _core;
  platform::state::Container* _container = nullptr;
  std::vector<common::Device> _devices;
  bool _ready = false;
  std::shared_ptr<bool> _declining = std::make_shared<bool>(false);
  bool _failed = false;
  std::map<std::string, std::int64_t> _firstSeen;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    // The program's allocator, as its main sets it.
    platform::os::setUpHeap();
    common::initLogger(common::LogLevel::info);
    Host host(parse(argc, argv));
    return host.run();
  } catch (const std::exception& e) {
    std::cerr << "zt_instance_host: " << e.what() << std::endl;
    return 1;
  }
}
