// The server as start-up runs it: built by its provider from the stored settings, seen from the
// outside by curl and openssl on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/network/server/server_provider.h"
#include "app/provider/receive_history/receive_history_service.h"
#include "tests/support/free_port.h"
#include "tests/unit/app/settings/services_fixture.h"

namespace zt::app {
namespace {

using ::testing::HasSubstr;

// exitCode keeps -1 when no pipe could be opened. Otherwise it holds the status as pclose returns
// it, which is not a plain exit code: on Linux a command that exits with 7 is seen here as 1792.
// Comparing it with 0 works either way.
struct CommandResult {
  int exitCode = -1;
  std::string output;
};

// Commands are built from fixed text and a port number only.
CommandResult runCommand(const std::string& command) {
  CommandResult result;
  // The parentheses make the redirection cover a whole pipeline, as in the two openssl commands
  // below, so output holds standard output alone.
  FILE* pipe = ::popen(("(" + command + ") 2>/dev/null").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  // fread returns 0 at the end of the output, which ends the loop. Appending by count keeps NUL
  // bytes and a short last block intact.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    result.output.append(buffer.data(), n);
  }
  result.exitCode = ::pclose(pipe);
  return result;
}

int freePort() {
  return zt::testing::freePort();
}

class ServerFromSettingsTest : public testing::ServicesFixture {
 protected:
  // Runs the command on its own thread while the loop serves the server.
  CommandResult external(const std::string& command) {
    // popen and fread block until the command is done. On the test's own thread they would keep
    // the loop from answering, and curl would wait for a server that waits for curl.
    auto result = std::async(std::launch::async, [command] { return runCommand(command); });
    // A wait of zero seconds only looks at the future, so the condition gives control straight
    // back to the loop.
    runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
  }

  // Calling this only creates the coroutine; the server starts when run() drives it. The result is
  // empty if no server was started.
  asio::awaitable<std::optional<ServerState>> startFromSettings() {
    co_return co_await container->notifier(serverProvider).startServerFromSettings();
  }
  asio::awaitable<int> stop() {
    co_await container->notifier(serverProvider).stopServer();
    co_return 0;
  }
};

// Port 0 would let the system pick a port no peer looks for; 70000 is no port at all.
TEST_F(ServerFromSettingsTest, StoredPortOutsideTheValidRangeStartsOnTheDefaultPort) {
  writeSettings({{"zt_port", 70000}});
  start();
  // The stored value stays visible in the settings as it is. The default takes its place only
  // where the server's settings are read.
  EXPECT_EQ(settingsState().port, 70000);
  EXPECT_EQ(readServerSettings(*container).port, 51516);
}

TEST_F(ServerFromSettingsTest, StoredPortZeroStartsOnTheDefaultPort) {
  writeSettings({{"zt_port", 0}});
  start();
  EXPECT_EQ(readServerSettings(*container).port, 51516);
}

TEST_F(ServerFromSettingsTest, StartsFromTheSettingsAndShowsTheAdvertisedIdentityToCurlAndOpenssl) {
  const int port = freePort();
  writeSettings({{"zt_alias", "Desk"}, {"zt_port", port}, {"zt_https", true}});
  start();
  const std::optional<ServerState> started = run(startFromSettings());
  ASSERT_TRUE(started);
  EXPECT_EQ(started->alias, "Desk");
  EXPECT_EQ(started->port, port);
  // The device description follows the running server: it carries the real port now and -1 once
  // the server has stopped.
  EXPECT_EQ(container->read(deviceFullInfoProvider).port, port);

  const std::string fingerprint = persistence->securityContext().certificateHash;
  const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/api/zentrove/v2/info";
  // -k lets curl accept the certificate unchecked; its identity is compared further down by hash.
  const CommandResult info = external("curl -sk " + base);
  ASSERT_EQ(info.exitCode, 0);
  const auto body = nlohmann::json::parse(info.output);
  EXPECT_EQ(body["alias"], "Desk");
  EXPECT_EQ(body["fingerprint"], fingerprint);

  // The quotes keep the shell from treating the question mark as a file pattern. Asking with the
  // server's own fingerprint is how a device finds itself, hence 412 and not 200.
  const CommandResult self = external("curl -sk -o /dev/null -w '%{http_code}' '" + base +
                                      "?fingerprint=" + fingerprint + "'");
  EXPECT_EQ(self.output, "412");
  const CommandResult put = external("curl -sk -X PUT " + base);
  EXPECT_EQ(put.output, "Not found");
  // HEAD matches no route either, and is answered at once, without a body.
  const auto headAt = std::chrono::steady_clock::now();
  const CommandResult head =
      external("curl -sk -I --max-time 10 -o /dev/null -w '%{http_code}' " + base);
  EXPECT_EQ(head.output, "404");
  // The bound lies below curl's own limit of 10 seconds, so an answer that came only as curl gave
  // up could not pass.
  EXPECT_LT(std::chrono::steady_clock::now() - headAt, std::chrono::seconds(5));

  // The certificate's SHA-256, as openssl prints it: upper-case pairs joined by colons.
  const CommandResult certificate =
      external("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
               " </dev/null | openssl x509 -noout -fingerprint -sha256");
  std::string digits;
  // Only the part after the equals sign may be searched for hex digits, since the label before it
  // contains some too. "Fingerprint=AB:CD" gives "ABCD".
  const auto at = certificate.output.find('=');
  ASSERT_NE(at, std::string::npos) << certificate.output;
  for (char c : certificate.output.substr(at + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  EXPECT_EQ(digits, fingerprint);

  run(stop());
  EXPECT_FALSE(container->read(serverProvider));
  EXPECT_EQ(container->read(deviceFullInfoProvider).port, -1);
}

TEST_F(ServerFromSettingsTest, ReceivedTextLandsInTheReceiveHistory) {
  const int port = freePort();
  writeSettings({{"zt_alias", "Desk"}, {"zt_port", port}, {"zt_https", false}});
  start();
  ASSERT_TRUE(run(startFromSettings()));

  const std::string offer =
      R"({"info":{"alias":"Peer","version":"2.1","deviceModel":null,"deviceType":"desktop",)"
      R"("fingerprint":"PEER","port":53317,"protocol":"http","download":false},)"
      R"("files":{"t1":{"id":"t1","fileName":"m.txt","size":5,"fileType":"text/plain",)"
      R"("preview":"hello"}}})";
  const CommandResult answer = external(
      "curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' --data '" +
      offer + "' http://127.0.0.1:" + std::to_string(port) + "/api/zentrove/v2/prepare-upload");
  EXPECT_EQ(answer.output, "204");
  // The entry is waited for, not expected at the moment curl returns, so the test does not depend
  // on which of the two comes first.
  runUntil([&] { return !container->read(receiveHistoryProvider).empty(); });
  const ReceiveHistoryEntry& entry = container->read(receiveHistoryProvider).front();
  EXPECT_TRUE(entry.isMessage);
  // For a message the history holds the text itself as the file name, not the offered "m.txt".
  EXPECT_EQ(entry.fileName, "hello");
  EXPECT_EQ(entry.senderAlias, "Peer");
  run(stop());
}

TEST_F(ServerFromSettingsTest, DamagedFavouriteOrHistoryEntryIsSkippedNotFatalToTransfers) {
  const int port = freePort();
  const std::string history =
      R"({"id":"h","fileName":"old.txt","fileType":"text","savedToGallery":false,)"
      R"("isMessage":false,"fileSize":1,"senderAlias":"Old","timestamp":"2024-03-07T09:05:03Z"})";
  // The damaged entries stand before the good one in both lists, so a reader that gave up at the
  // first bad entry would lose the good one as well. They cover missing fields, text that is not
  // JSON, a number and JSON cut short.
  writeSettings(
      {{"zt_port", port},
       {"zt_https", false},
       {"zt_favorites",
        {R"({"id":"broken"})", "not json", 7,
         R"({"id":"f","fingerprint":"PEER","ip":"127.0.0.1","port":1,"alias":"Friend"})"}},
       {"zt_receive_history", {R"({"id":)", history}}});
  start();
  ASSERT_TRUE(run(startFromSettings()));

  const std::string offer =
      R"({"info":{"alias":"Peer","version":"2.1","deviceModel":null,"deviceType":"desktop",)"
      R"("fingerprint":"PEER","port":53317,"protocol":"http","download":false},)"
      R"("files":{"t1":{"id":"t1","fileName":"m.txt","size":5,"fileType":"text/plain",)"
      R"("preview":"hello"}}})";
  const CommandResult answer = external(
      "curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' --data '" +
      offer + "' http://127.0.0.1:" + std::to_string(port) + "/api/zentrove/v2/prepare-upload");
  EXPECT_EQ(answer.output, "204");
  // Two entries are the new message and the readable old one; the damaged one does not count. The
  // new one comes first.
  runUntil([&] { return container->read(receiveHistoryProvider).size() == 2; });
  const auto& entries = container->read(receiveHistoryProvider);
  // The offer calls its sender "Peer". "Friend" can only come from the favourite, which has the
  // same fingerprint.
  EXPECT_EQ(entries[0].senderAlias, "Friend");  // the readable favourite still counts
  EXPECT_EQ(entries[1].id, "h");
  run(stop());
}

}  // namespace
}  // namespace zt::app
