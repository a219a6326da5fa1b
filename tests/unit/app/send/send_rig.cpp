/*
 * Runs the sending side against a scripted HTTP peer in one process, each on its own event loop
 * thread, while the test thread drives both. The test thread posts work to the sender's loop and
 * blocks on a future, so notifier and container are touched on that loop while it runs. Calls the
 * notifier makes back to the device land in mutex-guarded records the test reads afterwards. The
 * peer keeps what it received under a mutex of its own. The blocking helpers must be called from a
 * thread other than the loop they wait for, or they wait for themselves.
 */
#include "send_rig.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "common/model/protocol_version.h"
#include "common/src/isolate/http_wrapper.h"
#include "common/src/isolate/isolate_controller.h"
#include "common/src/task/upload/http_upload_isolate.h"
#include "platform/async/sleep.h"
#include "platform/crypto/security_context.h"
#include "platform/http/http_error.h"

namespace zt::app::test {

namespace http = platform::http;

// The pair is generated on first use and then kept for the whole process, so the worker
// controller, the HTTP clients and the device description all present one certificate and its
// matching hash.
const platform::crypto::StoredSecurityContext& senderIdentity() {
  static const auto identity = platform::crypto::generateSecurityContext();
  return identity;
}
const platform::crypto::StoredSecurityContext& receiverIdentity() {
  static const auto identity = platform::crypto::generateSecurityContext();
  return identity;
}
const platform::crypto::StoredSecurityContext& strangerIdentity() {
  static const auto identity = platform::crypto::generateSecurityContext();
  return identity;
}

// The answer is taken under the lock, but the callback runs after it is released, so it may call
// back into this object. With the script {"1234", nullopt}, the first prompt gets 1234, the second
// is dismissed, and so is every later one because the queue is empty.
void FakeUiPort::askPin(PinPrompt prompt, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(_mutex);
    _prompts.push_back(prompt);
    if (!_answers.empty()) {
      answer = _answers.front();
      _answers.pop_front();
    }
  }
  // Answered from another thread, as the screen would.
  std::thread([done = std::move(done), answer] { done(answer); }).detach();
}

// Replaces whatever was left of an earlier script; the prompts recorded so far stay.
void FakeUiPort::scriptPins(std::vector<std::optional<std::string>> answers) {
  std::lock_guard lock(_mutex);
  _answers.assign(answers.begin(), answers.end());
}

std::vector<PinPrompt> FakeUiPort::prompts() const {
  std::lock_guard lock(_mutex);
  return _prompts;
}

// This device as the rig describes it; everything else the notifier reports is recorded.
class SenderRig::Delegate final : public NullSendDelegate {
 public:
  // Keeps a reference to the rig, which must therefore outlive the notifier that shares ownership
  // of this delegate.
  explicit Delegate(SenderRig& rig) : _rig(rig) {}

  // Built afresh on each call, so a port set through setOwnPort shows in the next description.
  common::Device ownDevice() override {
    return common::Device{.ip = "127.0.0.1",
                          .version = std::string(common::kProtocolVersion),
                          .port = _rig._options.ownPort,
                          .https = _rig._options.ownHttps,
                          .fingerprint = senderIdentity().certificateHash,
                          .alias = "Sender",
                          .deviceModel = "Linux"};
  }
  SendMode sendMode() override {
    std::lock_guard lock(_rig.mutex);
    return _rig.sendMode;
  }
  // The registration is recorded before the scripted failure is raised, so a test finds the
  // attempt even when it failed. As this is a coroutine, the exception reaches the notifier where
  // it awaits the result.
  asio::awaitable<void> registerOutgoingSession(OutgoingSessionRegistration r) override {
    bool fail = false;
    {
      std::lock_guard lock(_rig.mutex);
      _rig.registrations.push_back(r);
      fail = _rig.failRegistration;
    }
    if (fail) throw std::runtime_error("chat store is closed");
    co_return;
  }
  void finalizeOutgoingSession(std::string id, common::SessionStatus status,
                               SendingFiles) override {
    std::lock_guard lock(_rig.mutex);
    _rig.finalized.emplace_back(std::move(id), status);
  }
  void clearSelection() override {
    std::lock_guard lock(_rig.mutex);
    ++_rig.selectionClears;
  }

 private:
  SenderRig& _rig;
};

SenderRig::SenderRig() : SenderRig(Options{}) {}

// The order matters: overrides must exist before the container, the loop must run before anything
// is spawned on it, and the workers must have finished setup before the notifier gets a pointer to
// their adapter.
SenderRig::SenderRig(Options options) : _options(options) {
  // The program's upload path: the worker controller starts the upload workers with this
  // device's identity and the send side reaches them through WorkerUploadWorkers.
  std::vector<platform::state::Override> overrides{
      common::parentIsolateProvider.overrideWith([](platform::state::Ref&) {
        common::SyncState start;
        start.securityContext = senderIdentity();
        start.httpClientFactory = common::HttpWrapper::create;
        start.rootIsolateToken = std::make_shared<const int>(0);
        return std::make_unique<common::IsolateController>(
            common::ParentIsolateState::initial(std::move(start)));
      })};
  // With empty starters the setup action still runs, but the controller has no worker to start.
  if (!options.uploadWorkers) {
    overrides.push_back(
        common::isolateStartersProvider.overrideWithValue(common::IsolateStarters{}));
  }
  container = std::make_unique<platform::state::Container>(loop, std::move(overrides));

  loop.start();
  loop.spawn(startWorkers()).get();
  uploads = std::make_unique<WorkerUploadWorkers>(*container);
  run([this] {
    clients = makeHttpClients(loop.executor(), std::chrono::seconds(5), senderIdentity());
    notifier =
        std::make_unique<SendNotifier>(SendServices{.executor = loop.executor(),
                                                    .ui = &ui,
                                                    .progress = &progress,
                                                    .uploads = uploads.get(),
                                                    .httpClients = [this] { return clients; },
                                                    .delegate = std::make_shared<Delegate>(*this)});
  });
}

// Disposal needs a running loop, so it comes before shutdown. After that no loop work can touch
// the members, and they go in reverse order of dependence: the notifier holds a raw pointer to
// uploads, and uploads was built on the container.
SenderRig::~SenderRig() {
  run([this] {
    container->dispatch(common::parentIsolateProvider, common::IsolateDisposeAction());
  });
  loop.shutdown();
  notifier.reset();
  clients = {};
  uploads.reset();
  container.reset();
}

asio::awaitable<void> SenderRig::startWorkers() {
  common::IsolateSetupAction setup(common::AndroidUriContentStreamResolver{},
                                   common::LogLevel::severe);
  auto starting = container->dispatchAsync(common::parentIsolateProvider, std::move(setup));
  co_await std::move(starting);
}

// First collects the workers on the rig's loop, then asks each one in turn on its own loop. The
// sum is therefore not one instant's snapshot: each worker is counted at a slightly different
// moment.
std::size_t SenderRig::pendingCancelTokens() {
  std::vector<std::shared_ptr<common::Isolate>> workers;
  run([&] {
    for (const auto& worker : container->read(common::parentIsolateProvider).httpUpload) {
      // Shared ownership keeps the worker alive after the loop turn that listed it.
      workers.push_back(worker.isolate());
    }
  });
  std::size_t count = 0;
  for (const auto& worker : workers) {
    // The tokens live on the worker's own thread.
    std::promise<std::size_t> counted;
    auto future = counted.get_future();
    worker->loop().post([&] {
      const auto& state = worker->context().container;
      // A worker without a container counts as 0.
      counted.set_value(
          state ? state->read(common::httpUploadWorkerStateProvider)->cancelTokens.size() : 0);
    });
    count += future.get();
  }
  return count;
}

// Whatever fn throws is carried through the promise and rethrown in the caller. Capturing locals
// by reference works because get() holds this frame until fn has finished.
void SenderRig::run(std::function<void()> fn) {
  std::promise<void> done;
  auto future = done.get_future();
  loop.post([&] {
    try {
      fn();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  future.get();
}

// Takes its arguments by value so that the coroutine frame owns them: sendAsync returns while this
// is still running, and references would dangle.
asio::awaitable<std::string> SenderRig::startOnLoop(std::vector<CrossFile> files,
                                                    common::Device target,
                                                    StartSessionOptions options) {
  co_return co_await notifier->startSession(std::move(files), std::move(target),
                                            std::move(options));
}

std::future<std::string> SenderRig::sendAsync(std::vector<CrossFile> files, common::Device target,
                                              StartSessionOptions options) {
  return loop.spawn(startOnLoop(std::move(files), std::move(target), std::move(options)));
}

std::string SenderRig::send(std::vector<CrossFile> files, common::Device target,
                            StartSessionOptions options) {
  return sendAsync(std::move(files), std::move(target), std::move(options)).get();
}

SendSessions SenderRig::sessions() {
  SendSessions copy;
  run([&] { copy = notifier->state(); });
  return copy;
}

std::optional<SendSessionState> SenderRig::session(const std::string& id) {
  // Lookup and end check must use one copy, since every call to sessions() returns a new map.
  SendSessions all = sessions();
  auto it = all.find(id);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

// Returns only once the server is bound and started, so device() already carries the real port; a
// bind failure is rethrown here.
ScriptedPeer::ScriptedPeer(bool https, const platform::crypto::StoredSecurityContext& identity)
    : _https(https), _fingerprint(identity.certificateHash) {
  _loop.start();
  std::promise<void> bound;
  auto ready = bound.get_future();
  _loop.post([&] {
    try {
      http::BindOptions options;
      if (https) {
        options.tls = http::TlsIdentity{.privateKeyPem = identity.privateKey,
                                        .certificatePem = identity.certificate};
      }
      _server.emplace(http::HttpServer::bind(_loop.executor(), options));
      _port = _server->port();
      _server->start([this](http::HttpRequest& request, http::HttpResponse& response) {
        return handle(request, response);
      });
      bound.set_value();
    } catch (...) {
      bound.set_exception(std::current_exception());
    }
  });
  ready.get();
}

ScriptedPeer::~ScriptedPeer() {
  // Closing happens on the loop that runs the handlers, and the server object is destroyed only
  // after that loop has shut down.
  _loop.post([this] { _server->close(); });
  _loop.shutdown();
  _server.reset();
}

// With {401, 200}, the first prepare-upload gets 401 and all later ones 200.
void ScriptedPeer::script(std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(_mutex);
  _answers.assign(answers.begin(), answers.end());
}

std::vector<SeenRequest> ScriptedPeer::requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

// Compares the whole path, so "/upload" alone does not match a longer path that ends in it.
std::vector<SeenRequest> ScriptedPeer::requests(const std::string& path) const {
  std::vector<SeenRequest> matching;
  for (auto& r : requests()) {
    if (r.path == path) matching.push_back(r);
  }
  return matching;
}

common::Device ScriptedPeer::device(std::string version) const {
  return common::Device{.ip = "127.0.0.1",
                        .version = std::move(version),
                        .port = _port,
                        .https = _https,
                        .fingerprint = _fingerprint,
                        .alias = "Peer"};
}

// Zero means no gate. An upload that arrives while the value is zero is not held.
void ScriptedPeer::holdUploadsUntil(std::size_t count) {
  std::lock_guard lock(_mutex);
  _holdUntil = count;
}

std::size_t ScriptedPeer::mostUploadsAtOnce() const {
  std::lock_guard lock(_mutex);
  return _mostOpenUploads;
}

asio::awaitable<void> ScriptedPeer::handle(http::HttpRequest& request,
                                           http::HttpResponse& response) {
  const bool upload = request.path().ends_with("/upload");
  std::size_t holdUntil = 0;
  if (upload) {
    std::lock_guard lock(_mutex);
    // A high-water mark: if two are open, one ends and another starts, it stays at 2.
    _mostOpenUploads = std::max(_mostOpenUploads, ++_openUploads);
    holdUntil = _holdUntil;
  }
  if (holdUntil > 0) {
    // The gate opens for good once enough uploads are open, or when the first one gives up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
      {
        std::lock_guard lock(_mutex);
        // With a count of 3, two uploads poll here; the third makes 3 >= 3 and zeroes the gate,
        // which releases the others at their next look. The deadline runs per upload.
        if (_openUploads >= _holdUntil || std::chrono::steady_clock::now() >= deadline) {
          _holdUntil = 0;
        }
        if (_holdUntil == 0) break;
      }
      // Sleeps with the mutex released; holding it here would block the loop thread in the next
      // handler, and the awaited uploads could never be counted.
      co_await platform::sleepFor(std::chrono::milliseconds(1));
    }
    // The held uploads still count as open during this pause, so an extra one arriving now raises
    // the maximum.
    co_await platform::sleepFor(std::chrono::milliseconds(50));
  }
  std::string body = co_await request.readAsString(64 * 1024 * 1024);
  ScriptedAnswer answer{.status = 200, .body = "{}"};
  {
    std::lock_guard lock(_mutex);
    // Recorded after the body is read and before the answer goes out, so a sender that has its
    // answer can rely on the request being listed. Upload bodies are dropped to save memory.
    _requests.push_back(SeenRequest{.method = request.method(),
                                    .path = request.path(),
                                    .query = request.query(),
                                    .body = request.path().ends_with("/upload") ? "" : body});
    if (request.path().ends_with("/prepare-upload") && !_answers.empty()) {
      answer = _answers.front();
      if (_answers.size() > 1) _answers.pop_front();
    }
  }
  // Counted down before the answer is sent: a sender that starts its next upload on receiving it
  // would otherwise appear to overlap with this one.
  if (upload) {
    std::lock_guard lock(_mutex);
    --_openUploads;
  }
  co_await response.send(answer.status, "application/json", answer.body);
}

// The same size and seed give the same bytes. Size 0 leaves an empty file, as the write loop never
// runs.
fs::path writePatternFile(const fs::path& path, std::uint64_t size, std::uint32_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // No bigger than the file: a folder of small files must not fill a mebibyte for each.
  std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)), '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : block) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after short cycles; the
    // unsigned arithmetic wraps by definition.
    c = static_cast<char>(x >> 24);
  }
  std::uint64_t left = size;
  std::uint64_t round = 0;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    // Vary every block so that a shifted or repeated block would be noticed.
    block[0] = static_cast<char>(round++);
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return path;
}

// A missing file makes the result false, even when both are missing.
bool sameContent(const fs::path& a, const fs::path& b) {
  if (!fs::exists(a) || !fs::exists(b) || fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream ia(a, std::ios::binary);
  std::ifstream ib(b, std::ios::binary);
  // At least 1, because reading zero bytes never reaches end of file and the loop would not end on
  // empty files.
  const auto bufferSize = static_cast<std::size_t>(
      std::clamp<std::uintmax_t>(fs::file_size(a), 1, std::uintmax_t{4} << 20));
  std::vector<char> ba(bufferSize);
  std::vector<char> bb(bufferSize);
  while (ia && ib) {
    ia.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    ib.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (ia.gcount() != ib.gcount()) return false;
    // Compares only the bytes just read; after a short last read the rest of the buffer is left
    // over from the round before.
    if (!std::equal(ba.begin(), ba.begin() + ia.gcount(), bb.begin())) return false;
  }
  return true;
}

// The process id keeps parallel test processes apart. Within one process, asking for the same name
// again empties the earlier directory.
fs::path makeTempDir(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("zt-send-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace zt::app::test
