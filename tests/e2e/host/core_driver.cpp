// Plays one UI role against libzentrove_core.so from a script, one command per line, and
// prints one line per outcome, so that two drivers can stand for two devices:
//   keypair                          a new key pair ("KEYPAIR ok <public key line>")
//   connect <uri> <alias>            joins a signaling server with a new key; returns once the
//                                    HELLO came and prints every server message from then on
//                                    ("MESSAGE <index> <kind> <alias>") until the stream ends
//   wait-peer <alias>                until the server lists a peer of that alias
//   update <alias>                   announces a new alias (update_info)
//   send <alias> <pin|-> <tries> <file>...
//                                    offers the files (ids f0, f1, ...; "<name>=<file>" offers a
//                                    file under another name) with a PIN the peer must give, sends
//                                    what it selects, lets the controller go and prints every
//                                    status until the status stream ends
//   receive <folder> <all|decline> <pin>...
//                                    accepts the next offer, answers PIN demands with the PINs in
//                                    order, selects all files (or declines) and writes them into
//                                    the folder; a file counts as complete only when its stream
//                                    ended normally with the offered size
//   resources                        open bridge ports, own threads, pipeline threads left
//   shutdown                         lets the connection go and ends the library as the
//                                    program's exit does, then prints the threads left
//   sleep <ms>, disconnect           waits; lets the signaling connection go
// Usage: zt_core_driver <library path> <script file>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core_api/bridge_ports.h"
#include "app/core_api/native_core.h"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace zt;
using namespace std::chrono_literals;

namespace {

// Blocks of this size go to the file sender: the channel regroups them anyway.
constexpr std::size_t kSendBlock = 1024 * 1024;
constexpr auto kPeerWait = 20s;

struct Driver {
  app::NativeCoreApi& api = app::NativeCore::instance().api();
  asio::any_io_executor loop;
  std::string privateKey;
  std::string alias;
  std::optional<app::TlSignalingConnection> connection;
  std::optional<core::Uuid> ownId;
  std::map<core::Uuid, std::string> peers;
  std::deque<core::WsServerSdpMessage> offers;
  bool connectEnded = false;
};

const char* kindName(core::RTCStatus::Kind kind) {
  using K = core::RTCStatus::Kind;
  switch (kind) {
    case K::SdpExchanged:
      return "SdpExchanged";
    case K::Connected:
      return "Connected";
    case K::PinRequired:
      return "PinRequired";
    case K::TooManyAttempts:
      return "TooManyAttempts";
    case K::Declined:
      return "Declined";
    case K::Sending:
      return "Sending";
    case K::Finished:
      return "Finished";
    case K::Error:
      return "Error";
  }
  return "?";
}

std::string statusText(const core::RTCStatus& status) {
  std::string text = kindName(status.kind);
  if (status.kind == core::RTCStatus::Kind::Error) text += " " + status.error;
  return text;
}

std::string firstKeyLine(const std::string& pem) {
  std::istringstream lines(pem);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  return line;
}

asio::awaitable<void> pause(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

// Polls: the driver's state changes only on its own loop, between awaits.
// Callers pass a named condition (the g++ 12 pitfall of temporaries inside a co_await).
asio::awaitable<bool> until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await pause(10ms);
  }
  co_return true;
}

std::string aliasOf(const Driver& d, const core::Uuid& id) {
  const auto it = d.peers.find(id);
  return it == d.peers.end() ? "?" : it->second;
}

asio::awaitable<void> readMessages(Driver& d, platform::AsyncStream<core::WsServerMessage> stream) {
  try {
    while (auto message = co_await stream.next()) {
      std::string detail;
      if (auto* hello = std::get_if<core::WsServerHello>(&*message)) {
        d.ownId = hello->client.id;
        detail = "HELLO";
        for (const core::ClientInfo& peer : hello->peers) {
          d.peers[peer.id] = peer.alias;
          detail += " " + peer.alias;
        }
      } else if (auto* join = std::get_if<core::WsServerJoin>(&*message)) {
        d.peers[join->peer.id] = join->peer.alias;
        detail = "JOIN " + join->peer.alias;
      } else if (auto* update = std::get_if<core::WsServerUpdate>(&*message)) {
        d.peers[update->peer.id] = update->peer.alias;
        detail = "UPDATE " + update->peer.alias;
      } else if (auto* left = std::get_if<core::WsServerLeft>(&*message)) {
        detail = "LEFT " + aliasOf(d, left->peerId);
        d.peers.erase(left->peerId);
      } else if (auto* offer = std::get_if<core::WsServerOffer>(&*message)) {
        detail = "OFFER " + offer->message.peer.alias;
        d.offers.push_back(offer->message);
      } else if (auto* answer = std::get_if<core::WsServerAnswer>(&*message)) {
        detail = "ANSWER " + answer->message.peer.alias;
      } else if (auto* error = std::get_if<core::WsServerError>(&*message)) {
        detail = "ERROR " + std::to_string(error->code);
      }
      std::cout << "MESSAGE " << message->index() << " " << detail << std::endl;
    }
  } catch (const std::exception& e) {
    std::cout << "CONNECT failed: " << e.what() << std::endl;
  }
  d.connection.reset();
  d.connectEnded = true;
  std::cout << "CONNECT ended" << std::endl;
}

asio::awaitable<void> connect(Driver& d, std::string uri, std::string alias) {
  const core::KeyPair pair = co_await d.api.cryptoGenerateKeyPair();
  d.privateKey = pair.privateKey;
  d.alias = alias;
  d.connectEnded = false;
  asio::any_io_executor loop = d.loop;
  Driver* driver = &d;
  core::ProposingClientInfo info{alias, "2.1", "Linux", core::SignalingDeviceType::Headless};
  auto messages = d.api.webrtcConnect(
      uri, info, pair.privateKey, [loop, driver](app::TlSignalingConnection connection) {
        std::cout << "CONNECTION " << connection.handle().number() << std::endl;
        asio::post(loop, [driver, connection] { driver->connection = connection; });
      });
  asio::co_spawn(d.loop, readMessages(d, std::move(messages)), asio::detached);
  const std::function<bool()> joinedOrEnded = [&d] {
    return (d.connection && d.ownId) || d.connectEnded;
  };
  const bool joined = co_await until(joinedOrEnded, kPeerWait);
  if (!joined || d.connectEnded) throw std::runtime_error("no connection");
}

std::optional<core::Uuid> peerNamed(const Driver& d, const std::string& alias) {
  for (const auto& [id, name] : d.peers) {
    if (name == alias) return id;
  }
  return std::nullopt;
}

const app::TlSignalingConnection& connectionOf(const Driver& d) {
  if (!d.connection) throw std::runtime_error("not connected");
  return *d.connection;
}

asio::awaitable<void> printStatuses(const char* role, platform::AsyncStream<core::RTCStatus> stream,
                                    std::function<void(const core::RTCStatus&)> onStatus,
                                    std::shared_ptr<bool> ended) {
  try {
    while (auto status = co_await stream.next()) {
      std::cout << role << " status " << statusText(*status) << std::endl;
      if (onStatus) onStatus(*status);
    }
  } catch (const std::exception& e) {
    std::cout << role << " status failed: " << e.what() << std::endl;
  }
  *ended = true;
}

asio::awaitable<void> printErrors(const char* role,
                                  platform::AsyncStream<core::RTCFileError> stream) {
  try {
    while (auto error = co_await stream.next()) {
      std::cout << role << " error " << error->fileId << " " << error->message << std::endl;
    }
  } catch (const std::exception&) {
  }
}

asio::awaitable<void> sendFiles(Driver& d, std::string alias, std::string pin, int tries,
                                std::vector<std::string> paths) {
  const std::function<bool()> listed = [&] { return peerNamed(d, alias).has_value(); };
  const bool found = co_await until(listed, kPeerWait);
  if (!found) throw std::runtime_error("no peer " + alias);
  std::vector<core::RTCFileDto> files;
  std::map<std::string, fs::path> pathOf;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    core::RTCFileDto file;
    file.id = "f" + std::to_string(i);
    std::string path = paths[i];
    // "<offered name>=<path>" offers the file under any name, hostile ones included.
    if (const auto split = path.find('='); split != std::string::npos) {
      file.fileName = path.substr(0, split);
      path = path.substr(split + 1);
    } else {
      file.fileName = fs::path(path).filename().string();
    }
    file.size = fs::file_size(path);
    file.fileType = "application/octet-stream";
    pathOf[file.id] = path;
    files.push_back(file);
  }
  std::optional<core::PinConfig> pinConfig;
  if (pin != "-") pinConfig = core::PinConfig{pin, static_cast<std::uint8_t>(tries)};
  const std::vector<std::string> noStun;
  const core::Uuid target = *peerNamed(d, alias);
  const std::optional<core::ExpectingPublicKey> anyKey;
  std::optional<app::RtcSendController> controller =
      co_await d.api.webrtcTlSignalingConnectionSendOffer(connectionOf(d), noStun, target,
                                                          d.privateKey, anyKey, pinConfig, files);
  auto ended = std::make_shared<bool>(false);
  asio::co_spawn(
      d.loop,
      printStatuses("SEND", d.api.webrtcRtcSendControllerListenStatus(*controller), {}, ended),
      asio::detached);
  asio::co_spawn(d.loop, printErrors("SEND", d.api.webrtcRtcSendControllerListenError(*controller)),
                 asio::detached);
  try {
    const std::vector<std::string> selected =
        co_await d.api.webrtcRtcSendControllerListenSelectedFiles(*controller);
    std::string list;
    for (const std::string& id : selected) list += (list.empty() ? "" : ",") + id;
    std::cout << "SEND selected " << list << std::endl;
    for (const std::string& id : selected) {
      std::optional<app::RtcFileSender> sender =
          co_await d.api.webrtcRtcSendControllerSendFile(*controller, id);
      std::ifstream in(pathOf.at(id), std::ios::binary);
      std::uint64_t sent = 0;
      std::vector<std::uint8_t> block(kSendBlock);
      while (in.read(reinterpret_cast<char*>(block.data()), block.size()) || in.gcount() > 0) {
        std::vector<std::uint8_t> piece(block.begin(), block.begin() + in.gcount());
        sent += piece.size();
        co_await d.api.webrtcRtcFileSenderSend(*sender, std::move(piece));
      }
      sender.reset();  // the file's end
      std::cout << "SEND file " << id << " " << sent << std::endl;
    }
  } catch (const std::exception& e) {
    std::cout << "SEND stopped: " << e.what() << std::endl;
  }
  // The UI lets its controller go while it still listens to the status.
  controller.reset();
  const std::function<bool()> statusEnded = [ended] { return *ended; };
  co_await until(statusEnded, std::chrono::minutes(10));
  std::cout << "SEND ended" << std::endl;
}

// Writes one file; true only when its stream ended normally with the offered size.
asio::awaitable<bool> receiveFile(Driver& d, const app::RtcFileReceiver& receiver,
                                  const fs::path& target, std::uint64_t offered) {
  auto blocks = d.api.webrtcRtcFileReceiverReceive(receiver);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  std::uint64_t written = 0;
  bool first = true;
  while (auto block = co_await blocks.next()) {
    out.write(reinterpret_cast<const char*>(block->data()), block->size());
    written += block->size();
    if (first) std::cout << "RECEIVE started " << target.filename().string() << std::endl;
    first = false;
  }
  out.close();
  if (!out || written != offered) throw std::runtime_error("wrote " + std::to_string(written));
  co_return true;
}

asio::awaitable<void> receiveFiles(Driver& d, fs::path folder, std::string answer,
                                   std::vector<std::string> pins) {
  const std::function<bool()> anyOffer = [&d] { return !d.offers.empty(); };
  const bool offered = co_await until(anyOffer, 60s);
  if (!offered) throw std::runtime_error("no offer");
  const core::WsServerSdpMessage offer = d.offers.front();
  d.offers.pop_front();
  std::cout << "RECEIVE offer " << offer.peer.alias << std::endl;
  const std::vector<std::string> noStun;
  std::optional<app::RtcReceiveController> controller =
      co_await d.api.webrtcTlSignalingConnectionAcceptOffer(connectionOf(d), noStun, offer,
                                                            d.privateKey);
  auto ended = std::make_shared<bool>(false);
  auto demands = std::make_shared<int>(0);
  auto onStatus = [demands](const core::RTCStatus& status) {
    if (status.kind == core::RTCStatus::Kind::PinRequired) ++*demands;
  };
  asio::co_spawn(d.loop,
                 printStatuses("RECEIVE", d.api.webrtcRtcReceiveControllerListenStatus(*controller),
                               onStatus, ended),
                 asio::detached);
  asio::co_spawn(d.loop,
                 printErrors("RECEIVE", d.api.webrtcRtcReceiveControllerListenError(*controller)),
                 asio::detached);
  // Each demand takes the next PIN; the driver answers as a user would, after the ask.
  auto answerPins = [](Driver& d, app::RtcReceiveController controller,
                       std::shared_ptr<int> demands, std::shared_ptr<bool> ended,
                       std::vector<std::string> pins) -> asio::awaitable<void> {
    const std::function<bool()> asked = [&] { return *demands > 0 || *ended; };
    for (const std::string& pin : pins) {
      co_await until(asked, std::chrono::minutes(1));
      if (*ended) co_return;
      --*demands;
      try {
        co_await d.api.webrtcRtcReceiveControllerSendPin(controller, pin);
        std::cout << "RECEIVE pin " << pin << std::endl;
      } catch (const std::exception& e) {
        std::cout << "RECEIVE pin failed: " << e.what() << std::endl;
      }
    }
  };
  asio::co_spawn(d.loop, answerPins(d, *controller, demands, ended, pins), asio::detached);

  try {
    const std::vector<core::RTCFileDto> files =
        co_await d.api.webrtcRtcReceiveControllerListenFiles(*controller);
    std::string list;
    std::vector<std::string> ids;
    std::map<std::string, core::RTCFileDto> byId;
    for (const core::RTCFileDto& file : files) {
      list += " " + file.fileName + ":" + std::to_string(file.size);
      ids.push_back(file.id);
      byId[file.id] = file;
    }
    std::cout << "RECEIVE files " << files.size() << list << std::endl;
    if (answer == "decline") {
      co_await d.api.webrtcRtcReceiveControllerDecline(*controller);
      std::cout << "RECEIVE declined" << std::endl;
    } else {
      auto receivers = d.api.webrtcRtcReceiveControllerListenReceiving(*controller);
      co_await d.api.webrtcRtcReceiveControllerSendSelection(*controller, ids);
      while (auto receiver = co_await receivers.next()) {
        const std::string id = co_await d.api.webrtcRtcFileReceiverGetFileId(*receiver);
        const core::RTCFileDto& file = byId.at(id);
        // Names from a test peer; only the last component, so nothing lands outside.
        const fs::path target = folder / fs::path(file.fileName).filename();
        core::RTCSendFileResponse result{id, true, std::nullopt};
        try {
          co_await receiveFile(d, *receiver, target, file.size);
          std::cout << "RECEIVE file " << file.fileName << " complete " << file.size << std::endl;
        } catch (const std::exception& e) {
          fs::remove(target);
          result = {id, false, std::string(e.what())};
          std::cout << "RECEIVE file " << file.fileName << " failed: " << e.what() << std::endl;
        }
        co_await d.api.webrtcRtcReceiveControllerSendFileStatus(*controller, result);
      }
    }
  } catch (const std::exception& e) {
    std::cout << "RECEIVE stopped: " << e.what() << std::endl;
  }
  controller.reset();
  const std::function<bool()> statusEnded = [ended] { return *ended; };
  co_await until(statusEnded, std::chrono::minutes(10));
  std::cout << "RECEIVE ended" << std::endl;
}

// Names of the process's threads.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// GStreamer names a pipeline's streaming threads "<element>:<pad>".
std::vector<std::string> pipelineThreads() {
  std::vector<std::string> out;
  for (const std::string& name : threadNames()) {
    if (name.find(':') != std::string::npos) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The process's own threads and the pipeline threads left.
std::string threadsLeft() {
  const std::vector<std::string> names = threadNames();
  const auto own = std::count(names.begin(), names.end(), std::string("zt_core_driver"));
  std::string pipeline;
  for (const std::string& name : pipelineThreads())
    pipeline += (pipeline.empty() ? "" : ",") + name;
  return "threads=" + std::to_string(own) + " pipeline=" + (pipeline.empty() ? "-" : pipeline);
}

// The bridge ports and the threads left; a stopped pipeline's threads take a moment to end, so
// it waits a few seconds for them first.
asio::awaitable<void> printResources() {
  const std::function<bool()> stopped = [] { return pipelineThreads().empty(); };
  co_await until(stopped, 5s);
  std::cout << "RESOURCES ports=" << app::BridgePorts::instance().openCount() << " "
            << threadsLeft() << std::endl;
}

asio::awaitable<void> runScript(Driver& d, std::istream& script) {
  for (std::string line; std::getline(script, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command.empty() || command[0] == '#') continue;
    try {
      if (command == "keypair") {
        const core::KeyPair pair = co_await d.api.cryptoGenerateKeyPair();
        std::cout << "KEYPAIR ok " << firstKeyLine(pair.publicKey) << std::endl;
      } else if (command == "connect") {
        std::string uri;
        std::string alias;
        words >> uri >> alias;
        co_await connect(d, uri, alias);
      } else if (command == "wait-peer") {
        std::string alias;
        words >> alias;
        const std::function<bool()> listed = [&] { return peerNamed(d, alias).has_value(); };
        const bool found = co_await until(listed, kPeerWait);
        std::cout << (found ? "PEER " : "NO PEER ") << alias << std::endl;
      } else if (command == "update") {
        std::string alias;
        words >> alias;
        core::AnnouncedClientInfo info{alias, "2.1", "Linux", core::SignalingDeviceType::Headless,
                                       ""};
        co_await d.api.webrtcTlSignalingConnectionUpdateInfo(connectionOf(d), info);
        std::cout << "UPDATE ok" << std::endl;
      } else if (command == "send") {
        std::string alias, pin;
        int tries = 0;
        words >> alias >> pin >> tries;
        std::vector<std::string> paths;
        for (std::string path; words >> path;) paths.push_back(path);
        co_await sendFiles(d, alias, pin, tries, paths);
      } else if (command == "receive") {
        std::string folder, answer;
        words >> folder >> answer;
        std::vector<std::string> pins;
        for (std::string pin; words >> pin;) pins.push_back(pin);
        co_await receiveFiles(d, folder, answer, pins);
      } else if (command == "resources") {
        co_await printResources();
      } else if (command == "sleep") {
        int ms = 0;
        words >> ms;
        co_await pause(std::chrono::milliseconds(ms));
      } else if (command == "shutdown") {
        d.connection.reset();
        app::NativeCore::instance().shutdown();
        // A stopped pipeline's streaming threads keep their names a moment longer.
        const std::function<bool()> stopped = [] { return pipelineThreads().empty(); };
        co_await until(stopped, 5s);
        std::cout << "SHUTDOWN " << threadsLeft() << std::endl;
      } else if (command == "disconnect") {
        d.connection.reset();
        std::cout << "DISCONNECT ok" << std::endl;
      } else {
        std::cout << "UNKNOWN " << command << std::endl;
      }
    } catch (const std::exception& e) {
      std::cout << "ERROR " << command << ": " << e.what() << std::endl;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zt_core_driver <library path> <script file>\n";
    return 2;
  }
  std::ifstream script(argv[2]);
  if (!script) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 2;
  }
  try {
    app::NativeCoreLoadOptions options;
    options.firstCandidate = argv[1];
    app::NativeCore::instance().init(options);
  } catch (const std::exception& e) {
    std::cout << "LOAD failed: " << e.what() << std::endl;
    return 1;
  }
  std::cout << "LOAD ok" << std::endl;
  asio::io_context loop;
  auto driver = std::make_unique<Driver>();
  driver->loop = loop.get_executor();
  // A script that still holds its connection reads on until the server closes it. One that
  // let it go ends here, as the program's exit: a released signaling connection keeps reading
  // until its server closes it, so the loop would never run dry.
  Driver* running = driver.get();
  asio::co_spawn(loop, runScript(*driver, script), [&loop, running](std::exception_ptr) {
    if (!running->connection) loop.stop();
  });
  loop.run();
  // As the program's exit: the handles are gone, the library ends and closes its sockets.
  driver->connection.reset();
  app::NativeCore::instance().shutdown();
  // What the ended connection still delivers (its stream's end) runs before the driver goes.
  loop.restart();
  loop.run_for(std::chrono::seconds(1));
  driver.reset();
  std::cout << "DONE" << std::endl;
  return 0;
}
