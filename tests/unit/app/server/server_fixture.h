#pragma once
// A real server on 127.0.0.1 with its own loop thread, a temporary destination and a recording
// delegate; requests go through our HTTP client. Loopback only.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/provider/network/server/server_service.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/stored_security_context.h"
#include "platform/http/http_client.h"
#include "platform/json/codec.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"

namespace zt::app::test {

using zt::testing::eventually;

namespace fs = std::filesystem;
namespace http = platform::http;
namespace json = platform::json;

const platform::crypto::StoredSecurityContext& ownIdentity();
const platform::crypto::StoredSecurityContext& peerIdentity();

struct Call {
  std::string method = "GET";
  std::string path{};  // "/api/zentrove/v2/info?x=1"
  http::RequestBody body{};
  // HTTPS: present this identity as the client certificate.
  const platform::crypto::StoredSecurityContext* clientIdentity = nullptr;
  std::optional<std::string> expectedFingerprint{};
};

// The settings a server start reads and what its routes reported.
struct ServerRecords {
  ServerSettings settings;
  std::vector<common::Device> registered;
  std::vector<std::string> textMessages;
  std::vector<ReceivedHistoryEntry> history;
};

// Answers from the records' settings and records registrations, texts and history entries;
// a test derives from it to change one answer.
class RecordingServerDelegate : public NullServerDelegate {
 public:
  explicit RecordingServerDelegate(ServerRecords& records) : _records(records) {}

  ServerSettings readSettings() override { return _records.settings; }
  asio::awaitable<void> registerDevice(common::Device device) override;
  asio::awaitable<void> addIncomingTextMessage(std::string alias, std::string text,
                                               std::string fingerprint, std::string ip) override;
  asio::awaitable<void> addHistoryEntry(ReceivedHistoryEntry entry) override;

 private:
  ServerRecords& _records;
};

class ServerFixture : public ::testing::Test, public ServerRecords {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Log lines of the whole process during the test.
  std::vector<std::string> loggedLines() const { return log->all(); }
  bool logContains(const std::string& part) const { return log->contains(part); }
  std::optional<zt::testing::LogCapture> log;

  // Starts the service; returns its state.
  std::optional<ServerState> start(bool https = false, int port = 0, ReceiveOptions options = {});
  http::Response call(Call call);
  json::Json callJson(Call call, int expectedStatus);
  // The prepare-upload body for files {id, name, size, type}; with a preview for a text.
  struct Offer {
    std::string id;
    std::string name;
    std::int64_t size = 0;
    std::string mime = "application/octet-stream";
    std::optional<std::string> preview{};
  };
  static std::string offerBody(const std::vector<Offer>& files,
                               std::optional<std::string> fingerprint = "PEERFINGERPRINT");
  std::string uploadPath(const std::string& sessionId, const std::string& fileId,
                         const std::string& token) const;

  template <class F>
  auto onLoop(F f) {
    return loop.spawn(std::move(f)).get();
  }
  const ServerState* state() { return service->state() ? &*service->state() : nullptr; }
  std::optional<ServerState> stateCopy();

  // Coroutines run on the loop are members taking values: a coroutine lambda's captures die
  // with the closure, before the coroutine ends.
  asio::awaitable<void> makeService(ReceiveOptions options);
  asio::awaitable<std::optional<ServerState>> startOnLoop(bool useHttps, int wantedPort);
  asio::awaitable<std::optional<ServerState>> readState();
  asio::awaitable<http::Response> callOnLoop(Call call);

  platform::EventLoop loop{"zt-server-test"};
  fs::path root;
  fs::path dest;
  // A RecordingServerDelegate over this fixture unless a test sets another before start().
  std::shared_ptr<ServerDelegate> delegate;
  std::unique_ptr<ServerService> service;
  int port = 0;
  bool https = false;
};

}  // namespace zt::app::test
