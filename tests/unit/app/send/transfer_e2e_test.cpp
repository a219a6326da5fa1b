// Two instances in one process on loopback, each with its own loop, identity and folder: the
// receiver's real server and the sender's SendNotifier with its upload workers, over HTTPS.
// Discovery is not involved: the sender addresses the receiver directly.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdlib>
#include <fstream>

#include "app/provider/network/server/server_service.h"
#include "app/provider/selection/cross_file_converters.h"
#include "common/model/api_route.h"
#include "common/model/protocol_version.h"
#include "common/util/logger.h"
#include "platform/http/http_client.h"
#include "platform/json/mapper.h"
#include "send_rig.h"

namespace zt::app::test {
namespace {

namespace http = platform::http;
using common::SessionStatus;

// A real ServerService on a loop of its own.
class Instance {
 public:
  // With sharedLoop the instance runs on a loop that someone else starts and shuts down; without
  // it, it starts its own. Only a reference to the identity is kept, so the caller's object must
  // outlive the instance.
  Instance(std::string alias, const platform::crypto::StoredSecurityContext& identity,
           fs::path dest, platform::EventLoop* sharedLoop = nullptr)
      : _identity(identity), _loop(sharedLoop ? sharedLoop : &_ownLoop) {
    settings.alias = std::move(alias);
    settings.destination = dest.string();
    settings.showToken = "show-token";
    settings.deviceModel = "Linux";
    settings.securityContext = identity;
    if (!sharedLoop) _ownLoop.start();
  }

  // The order matters: the server is stopped on the loop while that loop still runs, then an own
  // loop is shut down, and the service and client built on its executor go last. A shared loop is
  // left running for its owner.
  ~Instance() {
    if (service) _loop->spawn(stopOnLoop()).get();
    if (_loop == &_ownLoop) _ownLoop.shutdown();
    service.reset();
    cancelClient.reset();
  }

  // Blocks until the server has started on the loop, so call it from a thread outside the loop. It
  // stores the reported port, which device() hands out.
  int start() {
    _port = _loop->spawn(startOnLoop()).get();
    return _port;
  }

  // Stands in for a discovery result. It needs start() first, since the port is 0 until then; the
  // certificate hash is what a client checks the TLS peer against.
  common::Device device() const {
    return common::Device{.ip = "127.0.0.1",
                          .version = "2.1",
                          .port = _port,
                          .https = true,
                          .fingerprint = _identity.certificateHash,
                          .alias = settings.alias};
  }

  // The coroutine returns a copy made on the loop, so the test thread can inspect it while the
  // server goes on changing its own state.
  std::optional<ServerState> state() { return _loop->spawn(readState()).get(); }

  void cancelFirstSession() { _loop->spawn(cancelFirstOnLoop()).get(); }

  ServerSettings settings;
  // Answers its receivers' cancels when set.
  SendNotifier* outgoing = nullptr;
  // Null until startOnLoop() has run; the destructor tests it so that an instance that was never
  // started can be destroyed too.
  std::unique_ptr<ServerService> service;
  std::optional<http::HttpClient> cancelClient;

 private:
  asio::awaitable<int> startOnLoop() {
    // The delegate refers back to this instance, so the instance must stay at its address for as
    // long as the service lives.
    service = std::make_unique<ServerService>(_loop->executor(), std::make_shared<Delegate>(*this));
    // The cancel notice is sent with the instance's own certificate, so the other side sees the
    // same identity as on the server. The timeout ends a notice to a peer that no longer answers.
    http::ClientOptions options{.timeout = std::chrono::seconds(5),
                                .certificatePem = _identity.certificate,
                                .privateKeyPem = _identity.privateKey};
    cancelClient.emplace(_loop->executor(), options);
    const std::string alias = settings.alias;
    auto started = co_await service->startServer(alias, std::nullopt, true, 0);
    co_return started->port;
  }
  asio::awaitable<void> stopOnLoop() { co_await service->stopServer(); }
  asio::awaitable<std::optional<ServerState>> readState() { co_return service->state(); }
  asio::awaitable<void> cancelFirstOnLoop() {
    const auto& current = service->state();
    if (current && !current->sessions.empty()) {
      // The id is copied out of the map first: a reference to the key would dangle if the session
      // were removed during the cancel. Without a session nothing happens.
      const std::optional<std::string> id = current->sessions.begin()->first;
      service->cancelSession(id);
    }
    co_return;
  }
  // Both parameters are taken by value because the coroutine runs detached: its caller has
  // returned by the time the request is awaited, and references would dangle.
  asio::awaitable<void> tellSender(common::Device sender, std::string sessionId) {
    http::RequestOptions options;
    options.method = "POST";
    options.url = common::target(common::ApiRoute::cancel, sender, {{"sessionId", sessionId}});
    // Pins the connection to the certificate the sender announced, so the notice goes to that
    // device and no other that holds the port.
    options.expectedFingerprint = sender.fingerprint;
    co_await cancelClient->request(std::move(options));
  }

  // The instance's settings; its cancel notice goes out through its own client.
  class Delegate final : public NullServerDelegate {
   public:
    explicit Delegate(Instance& instance) : _instance(instance) {}
    ServerSettings readSettings() override { return _instance.settings; }
    // Posts to the loop and starts the request detached, so the caller does not wait for the peer.
    // The lambda captures the instance and copies of the arguments, and does not depend on the
    // delegate staying alive.
    void notifySenderOfCancel(common::Device sender, std::string sessionId) override {
      Instance* instance = &_instance;
      _instance._loop->post([instance, sender, sessionId] {
        asio::co_spawn(instance->_loop->executor(), instance->tellSender(sender, sessionId),
                       asio::detached);
      });
    }
    // Without an outgoing notifier the answer is false, as for the plain receiver. SetUp connects
    // the sender's server to its notifier, which is how a receiver's cancel reaches the running
    // upload.
    bool cancelOutgoingByReceiver(const std::string& remote, const std::string& ip) override {
      return _instance.outgoing && _instance.outgoing->cancelByReceiverRequest(remote, ip);
    }

   private:
    Instance& _instance;
  };

  const platform::crypto::StoredSecurityContext& _identity;
  // Constructed in either case but started only when no shared loop was given. The destructor
  // compares its address with _loop to know whether it has a loop to shut down.
  platform::EventLoop _ownLoop{"zt-instance"};
  platform::EventLoop* _loop;
  int _port = 0;
};

// Big enough to cancel while it uploads; sparse, so writing it costs no disk time.
fs::path sparseFile(const fs::path& path, std::uint64_t size) {
  // The temporary stream closes at the end of this statement, so the byte is in the file before
  // resize_file extends it. The added range is a hole that reads as zeros.
  std::ofstream(path, std::ios::binary).put('\0');
  fs::resize_file(path, size);
  return path;
}

// Counts at any depth and includes hidden files, so a leftover temporary shows up as well.
// Directories left behind do not count.
std::size_t regularFilesBelow(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// Polls every 20 ms for conditions that become true on another thread. The check after the
// deadline gives a condition that turned true during the last sleep its chance.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set ZT_TEST_LOG to any value to see the full log of a failing transfer.
    common::initLogger(std::getenv("ZT_TEST_LOG") ? common::LogLevel::all
                                                  : common::LogLevel::warning);
    root = makeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "dest");
    fs::create_directories(root / "src");
    receiver = std::make_unique<Instance>("Receiver", receiverIdentity(), root / "dest");
    receiver->start();
    sender = std::make_unique<SenderRig>();
    // The sender's server shares the rig's loop, where the tests also use the notifier, so a
    // cancel that comes in over the network and the session it ends are handled on one loop.
    senderServer =
        std::make_unique<Instance>("Sender", senderIdentity(), root / "sender-dest", &sender->loop);
    senderServer->outgoing = sender->notifier.get();
    sender->setOwnPort(senderServer->start());
  }
  void TearDown() override {
    // The sender's server goes first because it runs on the rig's loop and points at the rig's
    // notifier. The folder is removed last, when neither side can still write into it.
    senderServer.reset();
    sender.reset();
    receiver.reset();
    fs::remove_all(root);
  }

  // The single file's progress on the loop, as the screens read it.
  double progressOf(const std::string& sessionId) {
    // Stays 0 while the session is unknown, also for the empty id a test holds before its session
    // has started, so it can be polled from the beginning. Found sessions must have at least one
    // file.
    double value = 0;
    sender->run([&] {
      if (auto s = sender->notifier->state().find(sessionId);
          s != sender->notifier->state().end()) {
        value = sender->progress.getProgress(s->second.files.begin()->first, sessionId);
      }
    });
    return value;
  }

  fs::path root;
  std::unique_ptr<Instance> receiver;
  std::unique_ptr<SenderRig> sender;
  std::unique_ptr<Instance> senderServer;
};

// Runs the conversion on the rig's loop and blocks for the result, so it must be called from the
// test thread.
CrossFile convert(SenderRig& rig, const fs::path& path) {
  return rig.loop.spawn(CrossFileConverters::convertFile(path.string())).get();
}

TEST_F(TransferTest, LargeFileArrivesIdenticalWithRisingProgressEndingAtOne) {
  const fs::path source = writePatternFile(root / "src" / "big.bin", 1ull << 30, 7);
  std::vector<double> seen;
  std::string sessionId;
  bool reachedOne = false;
  // The listener is added before the send so that early values are not missed. It is added on the
  // loop, where progress is announced.
  sender->run([&] {
    sender->progress.addListener([&](const ProgressChange&) {
      // Nothing can be looked up before the session id is known. After 1.0 the notifier forgets
      // the file and would report 0, which would break both the rising order and the final value
      // checked below.
      if (sessionId.empty() || reachedOne) return;
      const double value = sender->progress.getProgress("big", sessionId);
      seen.push_back(value);
      reachedOne = value >= 1.0;
    });
  });
  StartSessionOptions options;
  // A fixed id lets the listener ask for this file's progress without searching the session for a
  // generated one.
  options.fixedFileIds = std::vector<std::string>{"big"};
  options.onSessionStarted = [&](const std::string& id) { sessionId = id; };

  const std::string id = sender->send({convert(*sender, source)}, receiver->device(), options);

  EXPECT_TRUE(sameContent(source, root / "dest" / "big.bin"));
  EXPECT_FALSE(sender->session(id));  // removed on success
  // An empty task sent through the loop lets work queued before it finish, so the listener is done
  // with the vector before the test thread reads it.
  sender->run([] {});
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 1.0);
  EXPECT_EQ(sender->pendingCancelTokens(), 0u);
}

TEST_F(TransferTest, FolderOfThousandSmallFilesArrivesIdentical) {
  const fs::path folder = root / "src" / "Album";
  for (int i = 0; i < 1000; ++i) {
    const std::string sub = i % 2 == 0 ? "" : "odd/";
    // Sizes run from 100 to 7,093 bytes and the seed differs per file, so swapped contents are
    // noticed. For example, f3.bin is 121 bytes long and lies in Album/odd, while f4.bin lies
    // directly in Album.
    writePatternFile(folder / (sub + "f" + std::to_string(i) + ".bin"), 100 + i * 7,
                     static_cast<std::uint32_t>(i));
  }
  const std::vector<CrossFile> files = readDirectoryForSend(folder);
  ASSERT_EQ(files.size(), 1000u);

  const std::string id = sender->send(files, receiver->device());

  EXPECT_FALSE(sender->session(id));
  std::size_t identical = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), folder);
    // The sent folder's own name is part of the received path, so Album/odd/f3.bin must appear
    // under dest with the same relative path.
    identical += sameContent(entry.path(), root / "dest" / "Album" / relative) ? 1 : 0;
  }
  EXPECT_EQ(identical, 1000u);
}

// Separate files (no folder): one session of 5,000 uploads, each its own file message.
TEST_F(TransferTest, FiveThousandSeparateFilesAllLand) {
  constexpr int kFiles = 5000;
  std::vector<CrossFile> files;
  std::vector<fs::path> sources;
  for (int i = 0; i < kFiles; ++i) {
    // Sizes repeat after 97 files, from 64 to 160 bytes, so the seed is what tells files of equal
    // length apart.
    sources.push_back(writePatternFile(root / "src" / ("s" + std::to_string(i) + ".bin"),
                                       64 + i % 97, static_cast<std::uint32_t>(i)));
    files.push_back(convert(*sender, sources.back()));
  }

  const std::string id = sender->send(files, receiver->device());

  EXPECT_FALSE(sender->session(id));  // removed: it finished
  std::size_t identical = 0;
  for (const fs::path& source : sources) {
    identical += sameContent(source, root / "dest" / source.filename()) ? 1 : 0;
  }
  EXPECT_EQ(identical, static_cast<std::size_t>(kFiles));
  // An exact count shows that no file was stored twice under a counted name and no temporary was
  // left behind.
  EXPECT_EQ(regularFilesBelow(root / "dest"), static_cast<std::size_t>(kFiles));
  // The sender can be finished a moment before the receiver drops its session, hence the polling.
  EXPECT_TRUE(eventually([&] { return receiver->state()->sessions.empty(); }));
}

TEST_F(TransferTest, OtherCertificateOnTargetPortFailsAsTlsErrorBeforeAnyRequestLine) {
  ScriptedPeer impostor(true, strangerIdentity());
  common::Device target = impostor.device();
  // The address leads to the stranger's server while the expected hash is the receiver's, so the
  // handshake succeeds or fails on the pinned fingerprint alone.
  target.fingerprint = receiverIdentity().certificateHash;  // whom the sender expects

  const std::string id =
      sender->send({convert(*sender, writePatternFile(root / "src" / "a", 10))}, target);

  const auto session = sender->session(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, SessionStatus::finishedWithErrors);
  ASSERT_TRUE(session->errorMessage);
  EXPECT_NE(session->errorMessage->find("fingerprint"), std::string::npos)
      << *session->errorMessage;
  // The peer records requests, so an empty list shows that the sender gave up before it revealed
  // file names or its own description.
  EXPECT_TRUE(impostor.requests().empty());
}

TEST_F(TransferTest, SenderCancelDuringUploadEndsBothSessionsWithoutPartialFile) {
  // At 4 GiB, the 1 % awaited below is about 43 MB: the upload is well under way, yet far from
  // done when the cancel comes.
  const fs::path source = sparseFile(root / "src" / "big.bin", 4ull << 30);
  std::string sessionId;
  StartSessionOptions options;
  options.onSessionStarted = [&](const std::string& id) { sessionId = id; };
  auto running = sender->sendAsync({convert(*sender, source)}, receiver->device(), options);
  ASSERT_TRUE(eventually([&] { return progressOf(sessionId) > 0.01; }));

  sender->run([&] { sender->notifier->cancelSession(sessionId); });

  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // A cancel by the sender removes the session at once, while a cancel by the receiver, in the
  // next test, leaves it with its status.
  EXPECT_TRUE(sender->sessions().empty());
  // The receiver learns of it twice, by the cut upload and by the cancel notice; whichever
  // comes first ends its session.
  std::optional<SessionStatus> receiverStatus;
  EXPECT_TRUE(eventually([&] {
    auto state = receiver->state();
    if (!state) return false;
    // Cleared on each poll so that the failure message shows the last state seen, not an earlier
    // one.
    receiverStatus.reset();
    if (!state->sessions.empty()) receiverStatus = state->sessions.begin()->second.status;
    // A removed session and one kept with an ended status both count; only sending and waiting
    // mean the receiver has not noticed yet.
    return !receiverStatus ||
           (*receiverStatus != SessionStatus::sending && *receiverStatus != SessionStatus::waiting);
  })) << (receiverStatus ? platform::json::toString(*receiverStatus) : "none");
  // The partial file is deleted by the receiver in its own time, so the folder is polled until
  // nothing is left.
  EXPECT_TRUE(eventually([&] { return regularFilesBelow(root / "dest") == 0; }));
  EXPECT_EQ(sender->pendingCancelTokens(), 0u);
}

TEST_F(TransferTest, ReceiverCancelDuringUploadEndsBothSessionsWithoutPartialFile) {
  const fs::path source = sparseFile(root / "src" / "big.bin", 4ull << 30);
  std::string sessionId;
  // Atomic because the callback raises it on the loop while the test thread polls it.
  std::atomic<int> canceledReports{0};
  StartSessionOptions options;
  options.onSessionStarted = [&](const std::string& id) { sessionId = id; };
  options.onTerminalStatus = [&](std::string, SessionStatus status,
                                 std::optional<std::string>) -> asio::awaitable<void> {
    if (status == SessionStatus::canceledByReceiver) ++canceledReports;
    co_return;
  };
  auto running = sender->sendAsync({convert(*sender, source)}, receiver->device(), options);
  ASSERT_TRUE(eventually([&] { return progressOf(sessionId) > 0.01; }));

  receiver->cancelFirstSession();

  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The session is expected to stay after the receiver's cancel, with its status and end time, so
  // it can still be read here.
  const auto session = sender->session(sessionId);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, SessionStatus::canceledByReceiver);
  EXPECT_TRUE(session->endTime);
  // One cancel is expected to reach the terminal callback twice with this status, so a handler
  // behind it has to cope with a repeat.
  EXPECT_TRUE(eventually([&] { return canceledReports.load() == 2; }));
  EXPECT_TRUE(eventually([&] {
    auto state = receiver->state();
    return state && state->sessions.empty();
  }));
  EXPECT_TRUE(eventually([&] { return regularFilesBelow(root / "dest") == 0; }));
}

}  // namespace
}  // namespace zt::app::test
