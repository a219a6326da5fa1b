// One-to-one calls between real instances in network namespaces on one bridge, each with a
// test tone as its microphone and an analyser of what it hears: the call connects both ways,
// mute silences, hang-up writes the summary on both sides; an unanswered call times out; a
// busy callee, malformed and unknown messages and a stranger's hang-up are refused; the probe
// finds a server on another port and scheme; a 1280x720 test source shared at one quality and
// then another reaches the peer with one offer per change, and both sides may start sharing at
// once. Nothing leaves the namespaces of the rig.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>

#include "tests/e2e/netns/host_node.h"
#include "tests/support/eventually.h"

namespace zt::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// These frequencies must match the --tone arguments given to the instances in SetUp, since the
// tests tell who is heard by frequency alone.
constexpr double kToneA = 440;
constexpr double kToneB = 660;
constexpr double kToneC = 550;
// Dividing line between heard and silent: an arriving tone must read above it, a muted or
// uninvolved one below it.
constexpr double kHeard = 0.25;

class CallE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetnsRig::unavailable()) GTEST_SKIP() << *why;
    // The instances inherit it: each can share a 1280x720 test source.
    setenv("ZENTROVE_CAPTURE_TEST_SOURCES", "1280x720", 1);
    // Three hosts are started here; the fourth place, index 3, stays free for the instance that
    // the probe test starts itself.
    rig = std::make_unique<NetnsRig>(4);
    a = std::make_unique<HostNode>(*rig, 0, "Alice", std::vector<std::string>{"--tone", "440"});
    b = std::make_unique<HostNode>(*rig, 1, "Bob", std::vector<std::string>{"--tone", "660"});
    c = std::make_unique<HostNode>(*rig, 2, "Carol", std::vector<std::string>{"--tone", "550"});
    // Only A and C have to know B, because the calls made by fingerprint go from them to B. B has
    // to be discovered first, or such a call would have no known target.
    ASSERT_TRUE(eventually([&] { return a->sees({b->fingerprint}) && c->sees({b->fingerprint}); },
                           30s, 200ms))
        << a->output();
  }
  void TearDown() override {
    if (const char* dir = std::getenv("ZT_E2E_LOG_DIR")) {
      // GoogleTest runs TearDown even after SetUp was skipped or failed, so each of these pointers
      // may be null; d is null in all tests but the probe's. The output has to be saved before the
      // nodes are reset below.
      for (HostNode* n : {a.get(), b.get(), c.get(), d.get()}) {
        if (n)
          std::ofstream(std::string(dir) + "/call-" + n->fingerprint.substr(0, 8) + ".log")
              << n->output();
      }
    }
    // The nodes were built on a reference to the rig, so they go first and the rig last.
    d.reset();
    c.reset();
    b.reset();
    a.reset();
    rig.reset();
  }

  static Json callState(HostNode& node) { return node.call({{"cmd", "callState"}}); }
  static std::string status(HostNode& node) {
    const Json s = callState(node);
    // An instance without a call answers null, which becomes "none" so that callers can compare
    // plain strings.
    return s.is_null() ? "none" : s["status"].get<std::string>();
  }
  static bool reaches(HostNode& node, const std::string& wanted,
                      std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return status(node) == wanted; }, limit, 100ms);
  }
  static double heard(HostNode& node, double hz) {
    return node.call({{"cmd", "heard"}, {"hz", hz}}).get<double>();
  }
  // The system messages of every conversation.
  static std::vector<std::string> systemMessages(HostNode& node) {
    std::vector<std::string> out;
    const Json state = node.state();
    for (const Json& conversation : state["conversations"]) {
      for (const Json& m : conversation["messages"]) {
        if (m.value("kind", "") == "system") out.push_back(m.value("content", ""));
      }
    }
    return out;
  }
  // The offers this instance's log shows sent with the bandwidth ("none": no share's line).
  static int offersSent(HostNode& node, const std::string& bandwidth) {
    const std::string log = node.output();
    // The newline closes the match, so that a bandwidth counts only as a whole: without it, "450"
    // would also match a line ending in 4500.
    const std::regex re(R"(\[CALL\]\[MEDIA_OFFER\] sent session=\S+ bandwidth=)" + bandwidth +
                        "\n");
    return static_cast<int>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator()));
  }
  // The peer's shared screen is seen here in full size.
  static bool seesShare(HostNode& node, int frames) {
    const Json s = callState(node);
    // The exact size matters as much as the frame count: a picture that arrives scaled down does
    // not count as seen.
    return s["remoteScreenSharing"] == true && s["screen"]["frames"].get<int>() >= frames &&
           s["screen"]["width"] == 1280 && s["screen"]["height"] == 720;
  }
  static Json share(HostNode& node, bool enabled) {
    Json command = {{"cmd", "share"}, {"enabled", enabled}};
    // The source named here has the size that SetUp put into the environment before the instances
    // started. Stopping a share needs no source.
    if (enabled) command["sourceId"] = "test:1280x720";
    return node.call(command);
  }
  // `from` calls `to` and `to` accepts.
  void connect(HostNode& from, HostNode& to) {
    // The order matters: there is nothing to accept before the invitation has reached the callee.
    // Only the caller is polled for "connected"; the callee is then read once, so it has to be
    // connected by the time the caller is. The ASSERT macros also require this helper to return
    // void.
    from.call({{"cmd", "call"}, {"to", to.fingerprint}});
    ASSERT_TRUE(reaches(to, "incomingRinging")) << status(to);
    to.call({{"cmd", "accept"}});
    ASSERT_TRUE(reaches(from, "connected")) << callState(from).dump();
    ASSERT_EQ(status(to), "connected") << callState(to).dump();
  }

  std::unique_ptr<NetnsRig> rig;
  std::unique_ptr<HostNode> a, b, c, d;
};

TEST_F(CallE2eTest, TonesCrossBothWaysMuteSilencesAndHangupSumsUpOnBothSides) {
  connect(*a, *b);
  EXPECT_TRUE(eventually([&] { return heard(*b, kToneA) > kHeard && heard(*a, kToneB) > kHeard; },
                         20s, 100ms))
      << "B hears 440 Hz at " << heard(*b, kToneA) << ", A hears 660 Hz at " << heard(*a, kToneB);
  // C takes no part in this call, so its frequency is the control: a high reading here would mean
  // that the analyser does not tell tones apart and that the checks above prove nothing.
  EXPECT_LT(heard(*b, kToneC), kHeard);

  const Json muted = a->call({{"cmd", "mute"}});
  EXPECT_TRUE(muted["localAudioMuted"].get<bool>());
  const auto mutedAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return heard(*b, kToneA) < kHeard; }, 1s, 20ms))
      << "B still hears A 1 s after the mute: " << heard(*b, kToneA);
  // Bounds the whole wait by the clock, including the time the commands to the instance take,
  // which may carry the polling past its 1 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - mutedAt, 1500ms);
  EXPECT_GT(heard(*a, kToneB), kHeard) << "muting A silenced B";
  EXPECT_EQ(status(*a), "connected");

  std::this_thread::sleep_for(1s);
  a->call({{"cmd", "hangup"}});
  // The side that hangs up must have ended when the command returns, so it is read once; the peer
  // learns of it over the network and is polled.
  EXPECT_EQ(status(*a), "ended");
  EXPECT_TRUE(reaches(*b, "ended"));
  // The whole message has to match, and only 0 to 9 seconds fit: "00:03" passes, "00:12" does not.
  // A longer wait added to this test would break it.
  const std::regex summary("Audio call · 00:0[0-9]");
  for (HostNode* node : {a.get(), b.get()}) {
    bool found = false;
    std::vector<std::string> messages;
    EXPECT_TRUE(eventually(
        [&] {
          messages = systemMessages(*node);
          for (const std::string& m : messages) found = found || std::regex_match(m, summary);
          return found;
        },
        5s, 100ms))
        << (messages.empty() ? std::string("no system message") : messages.back());
  }
}

TEST_F(CallE2eTest, APeerThatVanishesEndsTheCallWithATextAndItsSummary) {
  connect(*a, *b);
  // B has to be heard first, so that the kill interrupts a call whose media really flowed.
  ASSERT_TRUE(eventually([&] { return heard(*a, kToneB) > kHeard; }, 20s, 100ms));
  b->kill();
  // webrtcbin reports no vanished peer: our own check notices the silence.
  ASSERT_TRUE(reaches(*a, "failed", 20s)) << callState(*a).dump();
  EXPECT_EQ(callState(*a)["errorMessage"], "The call's connection was lost.");
  // Read once without polling: the summary must already be written when the status turns to
  // "failed".
  const std::vector<std::string> messages = systemMessages(*a);
  ASSERT_EQ(messages.size(), 1u);
  // Any length below a minute is accepted, because the call also lasts through the wait for the
  // tone and the time until the loss is noticed.
  EXPECT_TRUE(std::regex_match(messages[0], std::regex("Audio call · 00:[0-9][0-9]")))
      << messages[0];
}

TEST_F(CallE2eTest, AnUnansweredCallFailsAfterThirtySecondsOnTheCallerAndEndsOnTheCallee) {
  a->call({{"cmd", "call"}, {"to", b->fingerprint}});
  ASSERT_TRUE(reaches(*b, "incomingRinging"));
  // The clock starts when B is seen ringing, a little after A began to call. The lower bound is
  // therefore 28 s: if the ringing is noticed 1 s late, a time-out of 30 s measures about 29 s.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(reaches(*a, "failed", 40s)) << callState(*a).dump();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 28s);
  EXPECT_EQ(callState(*a)["errorMessage"], "The recipient did not answer.");
  ASSERT_TRUE(reaches(*b, "ended", 5s)) << callState(*b).dump();
  EXPECT_EQ(callState(*b)["errorMessage"], "unanswered");
  // A call that never connected leaves no summary in either conversation.
  EXPECT_TRUE(systemMessages(*a).empty());
  EXPECT_TRUE(systemMessages(*b).empty());
}

TEST_F(CallE2eTest, ABusyCalleeAndStrayMessagesAreRefusedAndTheCallGoesOn) {
  connect(*c, *b);
  a->call({{"cmd", "call"}, {"to", b->fingerprint}});
  // The refusal must be known when the call command returns, as the status is read without
  // waiting.
  EXPECT_EQ(status(*a), "failed");
  EXPECT_EQ(callState(*a)["errorMessage"], "The recipient is busy with another request.");

  // B's session with C serves twice: as the valid id in A's forged hang-up, and at the end as
  // proof that B is still in the same call and not in a new one.
  const std::string held = callState(*b)["sessionId"];
  const auto post = [&](const char* route, Json body) {
    return a->call({{"cmd", "post"}, {"to", b->fingerprint}, {"route", route}, {"body", body}});
  };
  // The first three bodies carry a wrong type: a number as session id, a string as a boolean, a
  // string as an index. The next two hang-ups differ only in whether B knows the session: an
  // unknown one gives 404, a known one from the wrong device 403. The last is an invitation that
  // reaches B while it is busy, hence 409.
  const struct {
    const char* route;
    Json body;
    int status;
  } cases[] = {
      {"call-invite", {{"sessionId", 5}}, 400},
      {"call-answer", {{"sessionId", "x"}, {"accepted", "yes"}}, 400},
      {"call-media-candidate", {{"sessionId", "x"}, {"sdpMLineIndex", "1"}}, 400},
      {"call-hangup", {{"sessionId", "nope"}}, 404},
      // A third device cannot end B's call with C.
      {"call-hangup", {{"sessionId", held}, {"reason", "Hangup by local user."}}, 403},
      {"call-invite", {{"sessionId", "again"}, {"callerFingerprint", a->fingerprint}}, 409},
  };
  for (const auto& k : cases) {
    const Json answer = post(k.route, k.body);
    EXPECT_EQ(answer["status"], k.status)
        << k.route << " " << k.body.dump() << " " << answer.dump();
  }
  // Gives a refused message time to do late damage before the call is checked.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(status(*b), "connected");
  EXPECT_EQ(callState(*b)["sessionId"], held);
  EXPECT_EQ(status(*c), "connected");
  EXPECT_TRUE(eventually([&] { return heard(*b, kToneC) > kHeard; }, 20s, 100ms));
}

TEST_F(CallE2eTest, AShareReachesThePeerAndEachChangeIsOneOffer) {
  connect(*a, *b);
  EXPECT_TRUE(share(*a, true)["localScreenSharing"].get<bool>());
  EXPECT_TRUE(eventually([&] { return seesShare(*b, 30); }, 20s, 100ms)) << callState(*b).dump();
  EXPECT_EQ(offersSent(*a, "4500"), 1) << a->output();

  // Offers without a bandwidth may have been sent before the share, so the later checks compare
  // with this count instead of a fixed number.
  const int plain = offersSent(*a, "none");
  const Json ultra = a->call({{"cmd", "shareQuality"}, {"quality", "ultra"}});
  EXPECT_EQ(ultra["screenShareQuality"], "ultra");
  EXPECT_TRUE(ultra["localScreenSharing"].get<bool>()) << ultra.dump();
  // Once the next check has seen a few frames more, no later offer is on its way.
  const int seen = callState(*b)["screen"]["frames"];
  EXPECT_TRUE(eventually([&] { return seesShare(*b, seen + 30); }, 20s, 100ms))
      << "A:\n"
      << a->output() << "\nB:\n"
      << b->output();
  // The change of quality costs exactly one offer at the new bandwidth, and neither repeats the
  // old one nor sends one without a bandwidth in between.
  EXPECT_EQ(offersSent(*a, "7600"), 1) << a->output();
  EXPECT_EQ(offersSent(*a, "4500"), 1);
  EXPECT_EQ(offersSent(*a, "none"), plain);

  EXPECT_FALSE(share(*a, false)["localScreenSharing"].get<bool>());
  // Stopping takes one offer without a bandwidth: if 1 was logged before, 2 are now. It has to be
  // in the log when the share command returns.
  EXPECT_EQ(offersSent(*a, "none"), plain + 1);
  EXPECT_TRUE(eventually([&] { return callState(*b)["remoteScreenSharing"] == false; }, 15s, 100ms))
      << callState(*b).dump();
  EXPECT_EQ(status(*a), "connected");
  EXPECT_EQ(status(*b), "connected");
}

TEST_F(CallE2eTest, BothSidesStartingToShareAtOnceBothShareAndTheCallStaysConnected) {
  connect(*a, *b);
  // Each command blocks until its instance answers, so two threads are needed for the two starts
  // to overlap.
  auto fromA = std::async(std::launch::async, [&] { return share(*a, true); });
  auto fromB = std::async(std::launch::async, [&] { return share(*b, true); });
  EXPECT_TRUE(fromA.get()["localScreenSharing"].get<bool>());
  EXPECT_TRUE(fromB.get()["localScreenSharing"].get<bool>());
  EXPECT_TRUE(eventually([&] { return seesShare(*a, 30) && seesShare(*b, 30); }, 20s, 100ms))
      << callState(*a).dump() << "\n"
      << callState(*b).dump();
  // Leaves time for a late clash of the two offers to show as a lost call.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(status(*a), "connected");
  EXPECT_EQ(status(*b), "connected");
  EXPECT_GT(heard(*b, kToneA), kHeard);
}

TEST_F(CallE2eTest, TheProbeFindsAServerOnAnotherPortAndAnAddresslessTargetIsOffline) {
  d = std::make_unique<HostNode>(*rig, 3, "Dave",
                                 std::vector<std::string>{"--port", "51520", "--http"});
  // A's record of Dave says 51516 over HTTPS.
  a->call({{"cmd", "call"},
           {"ip", rig->address(3)},
           {"port", 51516},
           {"https", true},
           {"fingerprint", d->fingerprint},
           {"alias", "Dave"}});
  const Json ringing = callState(*a);
  EXPECT_EQ(ringing["status"], "outgoingRinging") << ringing.dump();
  // The call keeps what the probe found, not what it was given.
  EXPECT_EQ(ringing["remotePort"], 51520);
  EXPECT_EQ(ringing["remoteHttps"], false);
  ASSERT_TRUE(reaches(*d, "incomingRinging"));
  d->call({{"cmd", "accept"}});
  EXPECT_TRUE(reaches(*a, "connected"));
  EXPECT_EQ(status(*d), "connected");
  a->call({{"cmd", "hangup"}});
  EXPECT_TRUE(reaches(*d, "ended"));

  const auto started = std::chrono::steady_clock::now();
  const Json offline = a->call({{"cmd", "call"}, {"ip", nullptr}, {"alias", "Nobody"}});
  // Without an address the call must fail at once; a time limit of 1 s rules out waiting for a
  // ring or a long network time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(offline["status"], "failed");
  EXPECT_EQ(offline["errorMessage"], "Target device is offline.");
}

}  // namespace
}  // namespace zt::testing
