#pragma once
// The sending side on a loop of its own (the program's upload workers started by a real worker
// controller, clients, a fake screen and a recording delegate), and a scripted peer whose answers
// to prepare-upload a test lays out. Loopback only.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/provider/network/receive/progress_notifier.h"
#include "app/provider/network/send/send_notifier.h"
#include "app/provider/startup/program_wiring.h"
#include "app/provider/ui/ui_port.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/stored_security_context.h"
#include "platform/http/http_server.h"
#include "platform/state/container.h"

namespace zt::app::test {

namespace fs = std::filesystem;
namespace asio = boost::asio;

const platform::crypto::StoredSecurityContext& senderIdentity();
const platform::crypto::StoredSecurityContext& receiverIdentity();
const platform::crypto::StoredSecurityContext& strangerIdentity();

// Answers each PIN prompt with the next scripted answer (none: dismissed) and records prompts.
class FakeUiPort final : public UiPort {
 public:
  void askPin(PinPrompt prompt, std::function<void(std::optional<std::string>)> done) override;
  void showMessage(UiMessageKind, std::string) override {}
  void showWindow() override {}
  void hideWindow() override {}

  void scriptPins(std::vector<std::optional<std::string>> answers);
  std::vector<PinPrompt> prompts() const;

 private:
  mutable std::mutex _mutex;
  std::deque<std::optional<std::string>> _answers;
  std::vector<PinPrompt> _prompts;
};

struct TerminalReport {
  std::string sessionId;
  common::SessionStatus status;
  std::optional<std::string> error;
};

class SenderRig {
 public:
  struct Options {
    bool uploadWorkers = true;  // false: the controller starts none
    int ownPort = 51516;
    bool ownHttps = true;
  };

  SenderRig();
  explicit SenderRig(Options options);
  ~SenderRig();

  // Runs startSession on the loop and waits for it.
  std::string send(std::vector<CrossFile> files, common::Device target,
                   StartSessionOptions options = {});
  // Starts it and returns at once; the id arrives through the future.
  std::future<std::string> sendAsync(std::vector<CrossFile> files, common::Device target,
                                     StartSessionOptions options = {});
  SendSessions sessions();
  std::optional<SendSessionState> session(const std::string& id);
  // Runs fn on the loop and waits.
  void run(std::function<void()> fn);
  // The port this device's own server listens on, as its description tells peers.
  void setOwnPort(int port) { _options.ownPort = port; }
  // Cancel tokens still registered, over all upload workers (they go when their upload ends).
  std::size_t pendingCancelTokens();

  platform::EventLoop loop{"zt-send-test"};
  FakeUiPort ui;
  ProgressNotifier progress;
  std::unique_ptr<platform::state::Container> container;  // holds the worker controller
  std::unique_ptr<WorkerUploadWorkers> uploads;
  HttpClientCollection clients;
  std::unique_ptr<SendNotifier> notifier;

  // What the delegate saw.
  std::mutex mutex;
  std::vector<OutgoingSessionRegistration> registrations;
  std::vector<std::pair<std::string, common::SessionStatus>> finalized;
  int selectionClears = 0;
  SendMode sendMode = SendMode::single;
  bool failRegistration = false;

 private:
  class Delegate;

  asio::awaitable<void> startWorkers();
  asio::awaitable<std::string> startOnLoop(std::vector<CrossFile> files, common::Device target,
                                           StartSessionOptions options);
  Options _options;
};

// One request the scripted peer received.
struct SeenRequest {
  std::string method;
  std::string path;
  platform::http::QueryMap query;
  std::string body;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body{};
};

// A peer on 127.0.0.1 whose prepare-upload answers come from a script (the last one repeats);
// uploads are read to the end and answered 200.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(
      bool https, const platform::crypto::StoredSecurityContext& identity = receiverIdentity());
  ~ScriptedPeer();

  void script(std::vector<ScriptedAnswer> answers);
  // Uploads are not answered until `count` of them are open at once (or the first has waited 3 s),
  // and for a little while after, so that uploads beyond that count would be seen too.
  void holdUploadsUntil(std::size_t count);
  // The most uploads that were open at the same time.
  std::size_t mostUploadsAtOnce() const;
  std::vector<SeenRequest> requests() const;
  std::vector<SeenRequest> requests(const std::string& path) const;
  // A device record that reaches this peer, pinned to fingerprint.
  common::Device device(std::string version = "2.1") const;
  std::uint16_t port() const { return _port; }

 private:
  asio::awaitable<void> handle(platform::http::HttpRequest& request,
                               platform::http::HttpResponse& response);

  platform::EventLoop _loop{"zt-scripted-peer"};
  std::optional<platform::http::HttpServer> _server;
  std::uint16_t _port = 0;
  bool _https;
  std::string _fingerprint;
  mutable std::mutex _mutex;
  std::deque<ScriptedAnswer> _answers;
  std::vector<SeenRequest> _requests;
  std::size_t _holdUntil = 0;
  std::size_t _openUploads = 0;
  std::size_t _mostOpenUploads = 0;
};

// A file of size bytes filled with a repeatable pattern.
fs::path writePatternFile(const fs::path& path, std::uint64_t size, std::uint32_t seed = 1);
// Byte-for-byte equality of two files, read in pieces.
bool sameContent(const fs::path& a, const fs::path& b);
fs::path makeTempDir(const std::string& name);

}  // namespace zt::app::test
