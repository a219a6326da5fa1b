// The core's signaling connection against the loopback test server: two devices meeting,
// relayed offers and answers, the failure table, the keep-alive and TLS with a test CA.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <filesystem>

#include "core/src/crypto/core_error.h"
#include "core/src/webrtc/signaling_json.h"
#include "tests/support/signaling/test_ca.h"
#include "tests/support/signaling/test_signaling_server.h"
#include "tests/unit/core/signaling/signaling_client.h"

namespace zt::core {
namespace {

namespace asio = boost::asio;
using test::SignalingClient;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TestSignalingServer;

// Announces more than a new alias: the device type becomes Web, the model is absent and the token
// differs from the one sent on connecting. The tests check just the alias, which is what an UPDATE
// event shows.
AnnouncedClientInfo renamed(const std::string& alias) {
  return {alias, "2.1", std::nullopt, SignalingDeviceType::Web, "new-token"};
}

// The starts are staggered on purpose. Alice must have her HELLO before Bob connects, so that her
// peer list is empty and Bob's holds her; started together, either could come first and the exact
// event lists below would not be stable.
TEST(SignalingConnection, TwoDevicesMeetRelayAndPart) {
  TestSignalingServer server;
  SignalingClient a;
  SignalingClient b;
  a.start(server.url(), "alice");
  ASSERT_TRUE(a.waitFor("HELLO"));
  b.start(server.url(), "bob");
  ASSERT_TRUE(b.waitFor("HELLO"));
  ASSERT_TRUE(a.waitFor("JOIN bob"));
  // The callback comes before any message.
  EXPECT_THAT(a.events(), ElementsAre("CONNECTED", "HELLO alice:", "JOIN bob"));
  // A peer that was already there is named in the HELLO and brings no JOIN of its own.
  EXPECT_THAT(b.events(), ElementsAre("CONNECTED", "HELLO bob:alice"));
  // The description travelled in the URL.
  EXPECT_THAT(server.joinedClients().at(0),
              AllOf(HasSubstr(R"("alias":"alice")"), HasSubstr(R"("deviceModel":"Linux")"),
                    HasSubstr(R"("deviceType":"DESKTOP")"), HasSubstr(R"("token":"sha256.)")));

  // From here on the server knows Bob as "bobby", so the later ANSWER events and closeClient use
  // that alias.
  b.run([](SignalingConnectionState& s) { return s.updateInfo(renamed("bobby")); });
  ASSERT_TRUE(a.waitFor("UPDATE bobby"));

  // A registers for its session, offers; B answers twice: A's handler runs once.
  auto answers = std::make_shared<std::vector<std::string>>();
  // The handler runs on the client's runtime while the test thread reads the results, hence the
  // lock. Both objects are shared pointers captured by value, so they stay valid for as long as
  // the handler is kept.
  auto answersMutex = std::make_shared<std::mutex>();
  // Registered before the offer goes out; otherwise an answer could arrive while no handler for
  // "s1" exists.
  a.state()->registerAnswerHandler("s1", [answers, answersMutex](const WsServerSdpMessage& m) {
    std::lock_guard lock(*answersMutex);
    answers->push_back(m.peer.alias + " " + m.sdp);
  });
  const Uuid bId = b.id();
  a.run([bId](SignalingConnectionState& s) { return s.sendOfferSdp("s1", bId, "offer-sdp"); });
  ASSERT_TRUE(b.waitFor("OFFER alice offer-sdp"));
  const Uuid aId = a.id();
  // Two answers for one session: the first uses up the handler, the second finds none and reaches
  // just the event stream.
  for (int i = 0; i < 2; ++i) {
    b.run([aId](SignalingConnectionState& s) { return s.sendAnswerSdp("s1", aId, "answer-sdp"); });
  }
  // Both answers reach the stream.
  ASSERT_TRUE(a.waitForCount("ANSWER bobby answer-sdp", 2));
  {
    // Read only once both ANSWER events are in. An earlier look could find a single entry simply
    // because the second answer was still on its way.
    std::lock_guard lock(*answersMutex);
    EXPECT_THAT(*answers, ElementsAre("bobby answer-sdp"));
  }
  // An offer to nobody comes back as an error.
  a.run([](SignalingConnectionState& s) { return s.sendOfferSdp("s2", Uuid{}, "x"); });
  ASSERT_TRUE(a.waitFor("ERROR-CODE 404"));

  // B lets its last reference go: nothing more goes out, but its socket stays open and the
  // server's messages keep coming until the server closes it; then its stream ends and A sees
  // it leave.
  b.releaseState();
  // Alice's rename is the probe: Bob's client can report it only if it still reads from its socket
  // after the state was released.
  a.run([](SignalingConnectionState& s) { return s.updateInfo(renamed("alicia")); });
  ASSERT_TRUE(b.waitFor("UPDATE alicia"));
  EXPECT_FALSE(b.waitEnded(std::chrono::milliseconds(300)));
  server.closeClient("bobby");
  ASSERT_TRUE(b.waitEnded());
  // A close by the server after the HELLO is a normal end, so the last line is END and not FAULT.
  EXPECT_EQ(b.events().back(), "END");
  ASSERT_TRUE(a.waitFor("LEFT"));
  // The trailing space matters: it matches "ERROR <text>" lines but not "ERROR-CODE <code>" ones.
  EXPECT_THAT(b.events(), Not(Contains(StartsWith("ERROR "))));
}

TEST(SignalingConnection, LogsRedactTheDescriptionAndTokens) {
  TestSignalingServer server;
  SignalingClient a;
  a.start(server.url("/junk"), "alice");
  ASSERT_TRUE(a.waitFor("JOIN ghost"));
  // Copied after JOIN ghost, the last event that /junk yields before a close, so the hello has
  // been logged by then.
  const auto lines = a.logLines();
  EXPECT_THAT(lines, Contains(StartsWith("Connecting to the signaling server at ws://127.0.0.1:")));
  EXPECT_THAT(lines, Contains(HasSubstr("?d=<redacted>")));
  EXPECT_THAT(lines, Contains(AllOf(StartsWith("Received hello from server: ClientInfo"),
                                    HasSubstr("token: \"<redacted>\""))));
  // This trouble shows up in the log alone: the /junk row of the table below expects no ERROR
  // event.
  EXPECT_THAT(lines, Contains(StartsWith("Error: ")));
  // Each line is checked, since a token could slip into one that the checks above do not look at.
  // "sha256." begins the client's own token, "ghost-token" belongs to the peer.
  for (const auto& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr("sha256."))) << line;
    EXPECT_THAT(line, Not(HasSubstr("ghost-token"))) << line;
  }
}

struct FaultCase {
  std::string name;
  std::string path;  // on the test server; "" for a URL given whole
  std::string url;
  std::vector<std::string> expected;  // every event up to the end
  // Needed by rows whose connection survives the hello: nothing else would end them, and waitEnded
  // would run into its limit. Such a row needs at least two expected events, because the test
  // waits for the one before the last.
  bool closeAfterHello = false;
};

// GoogleTest finds this overload when it prints a parameter; without it a failure would show the
// raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class SignalingFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SignalingFaults, EndAsExpected) {
  const FaultCase& c = GetParam();
  TestSignalingServer server;
  SignalingClient client;
  SignalingLimits limits;
  // Short limits keep the silent row quick, and the values are part of the expected texts: "within
  // 400 ms" and "more than 8 messages". Change them together with the table.
  limits.hello = std::chrono::milliseconds(400);
  limits.connect = std::chrono::milliseconds(2000);
  limits.beforeHello = 8;
  client.start(c.url.empty() ? server.url(c.path) : c.url, "me", limits);
  if (c.closeAfterHello) {
    ASSERT_TRUE(client.waitFor("HELLO"));
    // Waiting for HELLO alone is not enough. In the /junk row the entry before END is JOIN ghost,
    // which follows the HELLO, and closing earlier could lose it.
    ASSERT_TRUE(client.waitFor(c.expected[c.expected.size() - 2]));
    server.closeAll();
  }
  ASSERT_TRUE(client.waitEnded());
  const auto events = client.events();
  // Must stop the test on a mismatch, because the loop below indexes the expected list with the
  // positions of the actual one.
  ASSERT_EQ(events.size(), c.expected.size()) << ::testing::PrintToString(events);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_THAT(events[i], StartsWith(c.expected[i])) << i;
  }
}

// Five, to match the /many-before-hello/5 row. That is below the limit of 8, so the messages are
// kept and delivered.
const std::vector<std::string> kGhostJoins(5, "JOIN ghost");

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The last event depends on when the failure happens. A connection that never comes about gives
// ERROR and then END; one that fails while waiting for the hello gives ERROR and then FAULT with
// the same text. CONNECTED is missing from both, as the callback waits for the hello. Messages
// that arrive before the hello are reported after CONNECTED but ahead of HELLO, in their order of
// arrival.
INSTANTIATE_TEST_SUITE_P(
    Table, SignalingFaults,
    ::testing::Values(
        FaultCase{"CloseBeforeHello",
                  "/close-before-hello",
                  "",
                  {"ERROR The signaling server closed the connection before its hello",
                   "FAULT The signaling server closed"}},
        FaultCase{"SilentServerTimesOut",
                  "/silent",
                  "",
                  {"ERROR No hello from the signaling server within 400 ms", "FAULT No hello"}},
        FaultCase{"JoinBeforeHelloComesFirst",
                  "/join-before-hello",
                  "",
                  {"CONNECTED", "JOIN ghost", "HELLO me:", "END"},
                  true},
        FaultCase{"JunkFramesAreSkipped",
                  "/junk",
                  "",
                  {"CONNECTED", "HELLO me:", "JOIN ghost", "END"},
                  true},
        FaultCase{"FewBeforeHelloAreKeptAside", "/many-before-hello/5", "",
                  concat(concat({"CONNECTED"}, kGhostJoins), {"HELLO me:", "END"}), true},
        FaultCase{"ManyBeforeHelloFail",
                  "/many-before-hello/9",
                  "",
                  {"ERROR The signaling server sent more than 8 messages before its hello",
                   "FAULT The signaling server sent"}},
        FaultCase{
            "RefusedConnection", "", "ws://127.0.0.1:9/v1/ws", {"ERROR Connection refused", "END"}},
        FaultCase{"UnsupportedScheme",
                  "",
                  "http://127.0.0.1:9/v1/ws",
                  {"ERROR Unsupported URL scheme", "END"}},
        FaultCase{"UrlWithoutHost", "", "ws:///v1/ws", {"ERROR ", "END"}}),
    [](const auto& info) { return info.param.name; });

TEST(SignalingConnection, AnUpgradeThatNeverComesTimesOut) {
  // Takes the TCP connection (the backlog does) and never answers the upgrade request.
  asio::io_context io;
  // Port 0 lets the system pick a free port, which is read back for the URL. The acceptor is
  // declared before the client, so it outlives it and the connection is not refused.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  SignalingClient client;
  SignalingLimits limits;
  // The limit covers the upgrade as well as the TCP connect, which succeeds here. It ends with
  // END, like the other failures to connect.
  limits.connect = std::chrono::milliseconds(300);
  client.start("ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/v1/ws", "me",
               limits);
  ASSERT_TRUE(client.waitEnded());
  EXPECT_THAT(
      client.events(),
      ElementsAre("ERROR Timed out connecting to the signaling server after 300 ms", "END"));
}

TEST(SignalingConnection, InvalidKeysFailBeforeAnyTraffic) {
  TestSignalingServer server;
  // The first key is not PEM at all; the second has PEM framing but is labelled as a public key.
  // Both must give the same text.
  for (const std::string key :
       {"not a pem", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n"}) {
    SignalingClient client;
    client.start(server.url(), "me", {}, key);
    ASSERT_TRUE(client.waitEnded());
    EXPECT_THAT(client.events(), ElementsAre("ERROR Invalid private key", "END"));
  }
  EXPECT_TRUE(server.joinedClients().empty());
}

TEST(SignalingConnection, FailingCallbackIsAnErrorAndAFaultAndTheSocketStaysUntilTheServerCloses) {
  TestSignalingServer server;
  SignalingClient watcher;
  // The watcher joins first and there is no third client, so a LEFT in its events can only mean
  // that "me" is gone.
  watcher.start(server.url(), "watcher");
  ASSERT_TRUE(watcher.waitFor("HELLO"));
  SignalingClient client;
  client.start(server.url(), "me", {}, {}, true);
  ASSERT_TRUE(client.waitEnded());
  EXPECT_THAT(client.events(),
              ElementsAre("ERROR The connection callback failed: the test refuses the connection",
                          "FAULT The connection callback failed: the test refuses the connection"));
  // The tasks already started go on: the socket stays until the server closes it.
  EXPECT_FALSE(watcher.waitFor("LEFT", std::chrono::milliseconds(300)));
  server.closeClient("me");
  EXPECT_TRUE(watcher.waitFor("LEFT"));
}

TEST(SignalingConnection, UpdateAfterTheServerClosedFailsWithChannelClosed) {
  TestSignalingServer server;
  SignalingClient client;
  client.start(server.url(), "me");
  ASSERT_TRUE(client.waitFor("HELLO"));
  server.closeAll();
  ASSERT_TRUE(client.waitEnded());
  std::string failure;
  // An update right after the close may still be accepted, so up to five are tried and the first
  // failure ends the loop. If none fails, the text stays empty and the comparison below reports
  // it.
  for (int i = 0; i < 5 && failure.empty(); ++i) {
    try {
      client.run([](SignalingConnectionState& s) { return s.updateInfo(renamed("later")); });
    } catch (const CoreError& e) {
      failure = e.what();
    }
  }
  EXPECT_EQ(failure, "channel closed");
}

// Holds the state by reference across its waits, which works because run does not return before
// the coroutine has finished.
asio::awaitable<void> updateRepeatedly(SignalingConnectionState& state, int times,
                                       std::chrono::milliseconds gap) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < times; ++i) {
    AnnouncedClientInfo info = renamed("busy");
    co_await state.updateInfo(std::move(info));
    timer.expires_after(gap);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

TEST(SignalingConnection, PingsOncePerIdleIntervalAndNotWhileSending) {
  TestSignalingServer server;
  SignalingClient client;
  SignalingLimits limits;
  limits.pingInterval = std::chrono::milliseconds(300);
  client.start(server.url(), "me", limits);
  ASSERT_TRUE(client.waitFor("HELLO"));
  // 1050 ms hold three full intervals of 300 ms, so about three pings are due; the bounds of 2 and
  // 4 allow for scheduling delays.
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  const int idlePings = server.pingsReceived();
  EXPECT_GE(idlePings, 2);
  EXPECT_LE(idlePings, 4);
  // A message every 50 ms keeps the timer from ever running out.
  client.run([](SignalingConnectionState& s) {
    return updateRepeatedly(s, 20, std::chrono::milliseconds(50));
  });
  // Twenty gaps of 50 ms take at least a second, in which an idle client would have pinged about
  // three times. An unchanged count shows that sending restarts the interval.
  EXPECT_EQ(server.pingsReceived(), idlePings);
}

class SignalingTls : public ::testing::Test {
 protected:
  void SetUp() override {
    caFile = ca.writeCaFile();
    // The variable belongs to the whole process, so it is set before a client starts and removed
    // in TearDown; left behind, it would point later tests at a deleted file.
    setenv(kSignalingCaFileVariable, caFile.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(kSignalingCaFileVariable);
    std::filesystem::remove(caFile);
  }
  testing::TestCa ca = testing::TestCa::make({"localhost"});
  std::filesystem::path caFile;
};

TEST_F(SignalingTls, ConnectsToAServerOfTheTrustedCa) {
  TestSignalingServer server(&ca);
  SignalingClient client;
  client.start(server.url(), "me");
  ASSERT_TRUE(client.waitFor("HELLO me:"));
}

TEST_F(SignalingTls, RefusesAWrongHostNameOrAnUnknownCa) {
  TestSignalingServer server(&ca);
  SignalingClient wrongHost;
  // The CA is trusted here, but its certificate names just "localhost", so the host name is the
  // sole reason to refuse.
  wrongHost.start(server.url("/v1/ws", "127.0.0.1"), "me");
  ASSERT_TRUE(wrongHost.waitEnded());
  EXPECT_THAT(wrongHost.events(), ElementsAre(HasSubstr("certificate verify failed"), "END"));

  // Now the host name fits and the trust is gone. This relies on the variable being looked up
  // again for a new connection: a value kept from the first client would let this one through.
  unsetenv(kSignalingCaFileVariable);
  SignalingClient untrusted;
  untrusted.start(server.url(), "me");
  ASSERT_TRUE(untrusted.waitEnded());
  EXPECT_THAT(untrusted.events(), ElementsAre(HasSubstr("certificate verify failed"), "END"));
  EXPECT_TRUE(server.joinedClients().empty());
}

TEST(SignalingUrl, AppendsTheDescriptionEvenAfterAQuery) {
  // The two absent optionals leave no key in the JSON. Its 41 bytes become 55 base64 characters,
  // without the "=" that padding would add.
  const AnnouncedClientInfo info{"a", "2.1", std::nullopt, std::nullopt, "t"};
  // {"alias":"a","version":"2.1","token":"t"}
  const std::string encoded = "eyJhbGlhcyI6ImEiLCJ2ZXJzaW9uIjoiMi4xIiwidG9rZW4iOiJ0In0";
  EXPECT_EQ(signalingUrl("wss://h/v1/ws", info), "wss://h/v1/ws?d=" + encoded);
  EXPECT_EQ(signalingUrl("wss://h/v1/ws?x=1", info), "wss://h/v1/ws?x=1?d=" + encoded);
}

TEST(SignalingUrl, RedactsDescriptionAndTokens) {
  EXPECT_EQ(redactSignalingText("ws://h/p?d=abc"), "ws://h/p?d=<redacted>");
  // The hidden value ends at the next "&", so the parameters around it stay readable.
  EXPECT_EQ(redactSignalingText("ws://h/p?x=1&d=abc&y=2"), "ws://h/p?x=1&d=<redacted>&y=2");
  EXPECT_EQ(redactSignalingText(R"({"alias":"a","token":"sha256.x"})"),
            R"({"alias":"a","token":"<redacted>"})");
  // Tokens are hidden in both notations that reach the log: JSON with a quoted key, and the
  // printed record with a bare key and a space after the colon.
  EXPECT_EQ(redactSignalingText(R"(ClientInfo { token: "sha256.x" })"),
            R"(ClientInfo { token: "<redacted>" })");
}

}  // namespace
}  // namespace zt::core
