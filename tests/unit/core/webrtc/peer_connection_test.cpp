/*
 * Tests real peer connections, mostly as two peers joined over loopback in one process, and the
 * rules that decide whether and how a connection may be made. Messages arrive on another thread,
 * so an Inbox collects them under a mutex and lets the test wait for a given number. Channels may
 * still be opening when the pair is returned, which is why tests poll isOpen before they send. The
 * rules for states, STUN servers and descriptor limits are plain functions and are checked with
 * tables.
 */
#include "core/src/webrtc/peer_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <sstream>

#include "core/src/async/core_runtime.h"
#include "core/src/crypto/core_error.h"
#include "core/src/webrtc/sdp_compression.h"
#include "tests/support/eventually.h"
#include "tests/unit/core/webrtc/loopback_pair.h"

namespace zt::core {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

template <typename T>
T run(asio::awaitable<T> task, std::chrono::seconds limit = 30s) {
  auto future =
      asio::co_spawn(CoreRuntime::instance().newStrand(), std::move(task), asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) {
    // Recorded before the throw, so the timeout is reported even if a caller catches the
    // exception.
    ADD_FAILURE() << "timed out";
    throw std::runtime_error("timed out");
  }
  return future.get();
}

// What a channel's message handler got, in order.
class Inbox {
 public:
  void attach(DataChannel& channel) {
    // Runs on the thread that delivers messages while take waits on the test's thread, hence the
    // lock and the notification.
    channel.setOnMessage([this](DataChannelMessage message) {
      std::lock_guard lock(_mutex);
      _messages.push_back(std::move(message));
      _changed.notify_all();
    });
  }
  std::vector<DataChannelMessage> take(std::size_t count) {
    std::unique_lock lock(_mutex);
    // The predicate covers messages that came before the wait as well as spurious wake-ups. After
    // 20 seconds the wait ends anyway, so the result can be shorter than asked for; it can also be
    // longer, as everything collected is handed out.
    _changed.wait_for(lock, 20s, [&] { return _messages.size() >= count; });
    std::vector<DataChannelMessage> out(_messages.begin(), _messages.end());
    _messages.clear();
    return out;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::deque<DataChannelMessage> _messages;
};

PeerConnectionOptions loopback() {
  PeerConnectionOptions options;
  options.loopbackIce = true;
  return options;
}

std::vector<std::string> candidateLines(const std::string& sdp) {
  std::vector<std::string> lines;
  std::istringstream in(sdp);
  for (std::string line; std::getline(in, line);) {
    // A match at position 0 means the line starts with this text. SDP lines end in CRLF and
    // getline leaves the CR on, which neither this test nor a substring match minds.
    if (line.rfind("a=candidate", 0) == 0) lines.push_back(line);
  }
  return lines;
}

using test::ConnectedPair;
ConnectedPair connectPair() {
  return test::connectLoopbackPair();
}

TEST(PeerConnection, TwoLoopbackPeersPassTextAndBinaryBothWaysInOrder) {
  ConnectedPair pair = connectPair();
  // Non-trickle: every candidate is in the offer, and none leaves the loopback.
  const auto candidates = candidateLines(pair.offerSdp);
  ASSERT_FALSE(candidates.empty()) << pair.offerSdp;
  for (const std::string& line : candidates) EXPECT_THAT(line, HasSubstr("127.0.0.1"));

  EXPECT_EQ(pair.answererChannel->label(), "data");
  // Both ends are checked, because one can open before the other.
  ASSERT_TRUE(testing::eventually([&] { return pair.offererChannel->isOpen(); }, 20s));
  ASSERT_TRUE(testing::eventually([&] { return pair.answererChannel->isOpen(); }, 20s));
  EXPECT_EQ(pair.offerer.connection->connectionState(), "connected");

  Inbox atAnswerer, atOfferer;
  atAnswerer.attach(*pair.answererChannel);
  atOfferer.attach(*pair.offererChannel);

  const std::string chunk(16'384, '\x01');
  // webrtcbin's largest message is 65,535 bytes.
  std::string big(60'000, '\0');
  // 7 and 256 share no factor, so the pattern runs through all 256 byte values, zero included,
  // before it repeats; index 37 gives 259, stored as 3. Bytes lost at a zero or altered as text
  // would show up.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  pair.offererChannel->sendText("{\"nonce\":\"x\"}");
  pair.offererChannel->sendBinary(chunk);
  pair.offererChannel->sendBinary(big);
  pair.offererChannel->sendText("0");
  const auto received = atAnswerer.take(4);
  ASSERT_EQ(received.size(), 4u);
  EXPECT_TRUE(received[0].isText);
  EXPECT_EQ(received[0].payload, "{\"nonce\":\"x\"}");
  EXPECT_FALSE(received[1].isText);
  EXPECT_EQ(received[1].payload, chunk);
  EXPECT_EQ(received[2].payload, big);
  EXPECT_TRUE(received[3].isText);
  EXPECT_EQ(received[3].payload, "0");

  // Text outside ASCII, sent the other way, shows that UTF-8 arrives unchanged.
  pair.answererChannel->sendText("Grüße");
  const auto back = atOfferer.take(1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].payload, "Grüße");
  // Polled, since the queue empties some time after the send calls have returned.
  EXPECT_TRUE(testing::eventually([&] { return pair.offererChannel->bufferedAmount() == 0; }));
}

TEST(PeerConnection, MessagesBeforeTheHandlerAreKeptInOrder) {
  ConnectedPair pair = connectPair();
  ASSERT_TRUE(testing::eventually([&] { return pair.offererChannel->isOpen(); }, 20s));
  Inbox atOfferer;
  atOfferer.attach(*pair.offererChannel);
  for (const char* text : {"1", "2", "3"}) pair.offererChannel->sendText(text);
  // The answerer's channel has no handler yet.
  std::this_thread::sleep_for(300ms);
  Inbox atAnswerer;
  // The pause gave the three messages time to arrive with nobody listening. Attaching now must
  // hand them over in the order they were sent.
  atAnswerer.attach(*pair.answererChannel);
  const auto received = atAnswerer.take(3);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].payload + received[1].payload + received[2].payload, "123");
}

TEST(PeerConnection, RefusesAnEmptyTextMessage) {
  ConnectedPair pair = connectPair();
  ASSERT_TRUE(testing::eventually([&] { return pair.offererChannel->isOpen(); }, 20s));
  EXPECT_THROW(pair.offererChannel->sendText(""), CoreError);
  // The channel still works.
  Inbox atAnswerer;
  atAnswerer.attach(*pair.answererChannel);
  pair.offererChannel->sendText("after");
  EXPECT_EQ(atAnswerer.take(1).at(0).payload, "after");
}

TEST(PeerConnection, DisconnectionReceiverEndsWhenTheConnectionIsReleased) {
  PeerConnectionPair pair = run(createPeerConnection({}, loopback()));
  // Moved out first, so that the receiver outlives the connection released on the next line.
  Receiver<Disconnected> disconnected = std::move(pair.disconnected);
  pair.connection.reset();
  // Ends without an item: releasing a connection oneself closes the stream but is not reported as
  // a disconnection.
  const std::optional<Disconnected> item = run(disconnected.receive(), 10s);
  EXPECT_FALSE(item.has_value());
}

TEST(PeerConnection, DisconnectedFailedAndClosedCountAsDisconnection) {
  // A connection on its way up does not count, only one that was lost, failed or closed.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"new", false},         {"connecting", false}, {"connected", false},
      {"disconnected", true}, {"failed", true},      {"closed", true}};
  for (const auto& [state, counts] : cases)
    EXPECT_EQ(countsAsDisconnection(state), counts) << state;
}

TEST(PeerConnection, StunUrlsAreTakenInBothFormsAndGarbageIsRefused) {
  // Setting a server contacts nobody until gathering starts, which these never do.
  for (const char* url : {"stun:127.0.0.1:3478", "stun://127.0.0.1:3478"}) {
    EXPECT_NO_THROW(run(createPeerConnection({url})).connection->close()) << url;
  }
  try {
    run(createPeerConnection({"not a url"}));
    ADD_FAILURE() << "accepted";
  } catch (const CoreError& e) {
    // The message has to name the rejected URL, so that a wrong setting can be found.
    EXPECT_THAT(e.what(), HasSubstr("not a url"));
  }
}

TEST(PeerConnection, LoopbackIceSetsNoStunServerOffTheMachine) {
  struct Case {
    std::string url;
    bool loopbackOnly;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"stun:stun.example.invalid:3478", false, "stun://stun.example.invalid:3478"},
      {"stun:stun.example.invalid:3478", true, std::nullopt},
      {"stun://10.1.2.3:3478", true, std::nullopt},
      {"stun:127.0.0.1:3478", true, "stun://127.0.0.1:3478"},
      {"stun://localhost:3478", true, "stun://localhost:3478"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stunServerValue(c.url, c.loopbackOnly), c.value) << c.url << " " << c.loopbackOnly;
  }
  EXPECT_THROW(stunServerValue("not a url", true), CoreError) << "still checked";
}

TEST(PeerConnection, RefusesAPipelinePastTheCapOrIntoTheDescriptorReserve) {
  struct Case {
    std::size_t live, open, limit;
    bool refused;
  };
  // Free descriptors needed for one more pipeline. At a limit of 1024, having 1024 - room open
  // leaves exactly enough and is accepted; one more open is refused. For live connections, the
  // last accepted count is one below the cap.
  const std::size_t room = kDescriptorsPerPeerConnection + kReservedDescriptors;
  const std::vector<Case> cases = {
      {0, 100, 1024, false},
      {kMaxPeerConnections - 1, 100, 1024, false},
      {kMaxPeerConnections, 100, 1024, true},
      {0, 1024 - room, 1024, false},
      {0, 1024 - room + 1, 1024, true},
      {0, 1000, 1024, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(peerConnectionRefusal(c.live, c.open, c.limit).has_value(), c.refused)
        << c.live << " " << c.open << " " << c.limit;
  }
}

// A process near its descriptor limit makes no pipeline at all: the descriptors it has left
// stay with the rest of the program.
TEST(PeerConnection, ANearlyFullDescriptorTableGetsNoPipeline) {
  std::size_t open = 0;
  // On Linux this directory lists the process's open descriptors. The iterator's own is among
  // them, so the count is one higher than what stays open after the loop.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++open;
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // Only the soft limit is lowered, which a process may raise again up to the hard one. What
  // remains is roughly the reserve, with no room for a pipeline's own descriptors.
  tight.rlim_cur = open + kReservedDescriptors;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // Kept for later instead of being checked in the handler, so the old limit is back before the
  // expectation is evaluated.
  std::string refusal;
  try {
    run(createPeerConnection({}, loopback())).connection->close();
  } catch (const CoreError& e) {
    refusal = e.what();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_THAT(refusal, HasSubstr("file descriptors"));
}

}  // namespace
}  // namespace zt::core
