/*
 * Tests both sides of the PIN exchange: the challenger that checks a peer's PINs and the answerer
 * that asks the app for them. Peer messages are queued before a run starts, so a scripted
 * conversation plays without a second live peer. Verdicts and statuses are collected during the
 * run, and whatever the challenge left in the inbox is read afterwards to show how many messages
 * it consumed. AnswerRig adds a coroutine that plays the app on its own strand. Lockout over time
 * uses a clock the test moves by hand.
 */
#include "core/src/webrtc/pin_challenge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/core/webrtc/fake_data_channel.h"

namespace zt::core {
namespace {

using namespace std::chrono_literals;
using test::FakeDataChannel;
using test::runCore;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Kind = RTCStatus::Kind;

// One challenge against a scripted peer whose messages are all waiting in the inbox.
struct Rig {
  // Declared first because members are initialized in order, and both the inbox and the writer are
  // built from it.
  std::shared_ptr<FakeDataChannel> channel = std::make_shared<FakeDataChannel>();
  MessageInbox inbox = openMessageChannel(*channel, kMessageChannelCapacity, 2s);
  DataChannelWriter writer{channel, ExchangeLimits{.inactivity = 2s, .user = 2s}};
  Sender<RTCStatus> status;
  Receiver<RTCStatus> statusRx;
  std::vector<PinVerdict> verdicts;
  // Statuses are read only after the run, so the channel needs room for them all; 16 is more than
  // these scripts produce.
  Rig() { std::tie(status, statusRx) = makeChannel<RTCStatus>(16); }

  void peerSends(const std::vector<std::string>& pins) {
    for (const std::string& pin : pins) channel->deliverText(writeMessage(RTCPinMessage{pin}));
  }
  std::vector<Kind> statuses() {
    // Dropping the sender is what lets the loop below end. No further status can be sent through
    // this rig, so this comes after the last challenge.
    status.reset();
    std::vector<Kind> kinds;
    while (auto s = runCore(statusRx.receive())) kinds.push_back(s->kind);
    return kinds;
  }
  // The challenge's error, or "" on success.
  std::string challenge(PinConfig config, bool promptFirst, PinBudgetSlot budget = {}) {
    // Takes its inputs as parameters, which a coroutine copies into its own frame; captures would
    // live in the lambda object instead.
    auto task = [](Rig* rig, PinConfig config, bool promptFirst,
                   PinBudgetSlot budget) -> asio::awaitable<std::string> {
      VerdictSender verdict = [rig](PinVerdict v) -> asio::awaitable<void> {
        rig->verdicts.push_back(v);
        co_return;
      };
      try {
        PinChallengeParties parties{rig->writer, rig->status, rig->inbox};
        co_await runPinChallenge(config, parties, promptFirst, verdict, budget);
      } catch (const std::exception& e) {
        co_return e.what();
      }
      co_return "";
    };
    return runCore(task(this, std::move(config), promptFirst, std::move(budget)));
  }
  std::vector<std::string> unread() {
    std::vector<std::string> left;
    // Marks the end of the script, so the loop stops there without waiting for a timeout. The
    // marker is compared before parsing, as it is not a PIN message.
    channel->deliverText("end");
    while (true) {
      auto m = runCore(inbox.next());
      if (!m || m->payload == "end") break;
      left.push_back(readPinMessage(m->payload).pin);
    }
    return left;
  }
};

// Also serves as the opening prompt when promptFirst is set, before any PIN has been read.
constexpr PinVerdict kAgain = PinVerdict::PinRequired;
constexpr PinVerdict kDone = PinVerdict::TooManyAttempts;

TEST(PinChallenge, ChallengerGivesExactlyMaxTriesAndComparesExactly) {
  struct Case {
    const char* name;
    PinConfig config;
    bool promptFirst;
    std::vector<std::string> peer;
    std::string error;
    std::vector<PinVerdict> verdicts;
    std::vector<Kind> statuses;
    std::vector<std::string> unread;
  };
  // With three tries and three wrong PINs, two verdicts ask again and the third ends it, so the
  // correct fourth PIN stays unread. A correct PIN adds no verdict. With zero tries the final
  // verdict comes before anything is read, even though the right PIN is waiting. An empty
  // configured PIN lets the peer through without a verdict, but the status is still reported.
  const std::vector<Case> cases = {
      {"three wrong",
       {"1234", 3},
       false,
       {"1", "2", "3", "1234"},
       "Too many requests",
       {kAgain, kAgain, kDone},
       {Kind::PinRequired, Kind::TooManyAttempts},
       {"1234"}},
      {"right at the third",
       {"1234", 3},
       false,
       {"1", "2", "1234"},
       "",
       {kAgain, kAgain},
       {Kind::PinRequired},
       {}},
      {"empty pin asks nothing", {"", 3}, true, {"x"}, "", {}, {Kind::PinRequired}, {"x"}},
      {"no tries",
       {"1234", 0},
       true,
       {"1234"},
       "Too many requests",
       {kDone},
       {Kind::PinRequired, Kind::TooManyAttempts},
       {"1234"}},
      {"send side prompts first",
       {"1234", 2},
       true,
       {"1234"},
       "",
       {kAgain},
       {Kind::PinRequired},
       {}},
      {"case differs",
       {"abc", 1},
       false,
       {"ABC"},
       "Too many requests",
       {kDone},
       {Kind::PinRequired, Kind::TooManyAttempts},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.peerSends(c.peer);
    EXPECT_EQ(rig.challenge(c.config, c.promptFirst), c.error);
    EXPECT_THAT(rig.verdicts, ElementsAreArray(c.verdicts));
    EXPECT_THAT(rig.statuses(), ElementsAreArray(c.statuses));
    EXPECT_THAT(rig.unread(), ElementsAreArray(c.unread));
  }
}

TEST(PinChallenge, BinaryPinCountsAndUnreadableOneEndsWithoutATry) {
  Rig rig;
  rig.channel->deliverBinary(writeMessage(RTCPinMessage{"42"}));
  EXPECT_EQ(rig.challenge({"42", 1}, false), "");

  Rig broken;
  broken.channel->deliverText("{\"pin\":");
  // Any error will do, since the wording for unreadable JSON is not fixed here.
  EXPECT_NE(broken.challenge({"42", 1}, false), "");
  EXPECT_TRUE(broken.verdicts.empty());  // no try used: no final verdict
}

TEST(PinChallenge, PeerLockedOutAcrossSessionsUntilItsBackOffPasses) {
  auto now = std::chrono::steady_clock::time_point{};
  // The clock reads the local variable by reference, so advancing it moves the budget's time
  // without sleeping.
  PinAttemptBudget budget(2, 1min, 4min, [&now] { return now; });
  PinBudgetSlot slot{&budget, "peer-a"};
  {
    Rig rig;  // three wrong: the third is past the free two
    rig.peerSends({"1", "2", "3"});
    // The session itself allows five tries; it is the budget shared across sessions that ends it
    // at the third.
    EXPECT_EQ(rig.challenge({"9", 5}, false, slot), "Too many requests");
    EXPECT_THAT(rig.verdicts, ElementsAre(kAgain, kAgain, kDone));
  }
  {
    Rig rig;  // a new session is refused before any PIN is read
    rig.peerSends({"9"});
    EXPECT_EQ(rig.challenge({"9", 5}, false, slot), "Too many requests");
    EXPECT_THAT(rig.unread(), ElementsAre("9"));
  }
  // Failures are counted per peer key, so another peer is unaffected.
  EXPECT_TRUE(budget.mayTry("peer-b"));
  // Just past the first back-off of one minute.
  now += 61s;
  {
    Rig rig;  // one more wrong doubles the back-off
    rig.peerSends({"1"});
    EXPECT_EQ(rig.challenge({"9", 5}, false, slot), "Too many requests");
  }
  // The back-off is now two minutes, so 61 seconds are not enough; the further 60 below make 121.
  now += 61s;
  EXPECT_FALSE(budget.mayTry("peer-a"));
  now += 60s;
  {
    Rig rig;  // the right PIN clears the record
    rig.peerSends({"9"});
    EXPECT_EQ(rig.challenge({"9", 5}, false, slot), "");
  }
  // Had the earlier failures still counted, this one would lock the peer out again. After the
  // reset it is the first of two free ones.
  budget.recordFailure("peer-a");
  EXPECT_TRUE(budget.mayTry("peer-a"));
}

// The app answers each PIN request with the next of `pins`; the peer's answers wait in the inbox.
struct AnswerRig : Rig {
  // Each request carries the sender for its own reply, so an answer cannot be matched to the wrong
  // request.
  Sender<OneShotSender<std::string>> requests;
  Receiver<OneShotSender<std::string>> requestsRx;
  int asked = 0;
  AnswerRig() { std::tie(requests, requestsRx) = makeChannel<OneShotSender<std::string>>(1); }

  template <typename Response>
  std::string answer(std::vector<std::optional<std::string>> pins,
                     Response (*reader)(std::string_view), bool chunked) {
    auto app = [](AnswerRig* rig,
                  std::vector<std::optional<std::string>> pins) -> asio::awaitable<void> {
      for (auto& pin : pins) {
        auto request = co_await rig->requestsRx.receive();
        if (!request) co_return;
        ++rig->asked;
        // Without a PIN the request is destroyed unanswered at the end of the iteration, which the
        // answerer must notice instead of waiting on.
        if (pin) request->send(*pin);
      }
      // Once the scripted PINs are used up, a further request fails at once rather than waiting
      // for an app that has gone.
      rig->requestsRx.close();
    };
    auto run = [](AnswerRig* rig, Response (*reader)(std::string_view),
                  bool chunked) -> asio::awaitable<std::string> {
      try {
        PinChallengeParties parties{rig->writer, rig->status, rig->inbox};
        co_await answerPinChallenge(parties, rig->requests, reader, chunked);
      } catch (const std::exception& e) {
        co_return e.what();
      }
      co_return "";
    };
    // Started on its own strand before the answerer, so that requests are served while runCore
    // blocks the test thread below.
    auto appDone = asio::co_spawn(CoreRuntime::instance().newStrand(), app(this, std::move(pins)),
                                  asio::use_future);
    std::string error = runCore(run(this, reader, chunked));
    // If the answerer finished early, the app is still waiting for a request; dropping the sender
    // ends that wait. The app holds a pointer to this rig, so it is waited for before returning.
    requests.reset();
    appDone.wait_for(5s);
    return error;
  }
  std::vector<std::string> sentPins() {
    std::vector<std::string> pins;
    for (const auto& m : channel->sent()) pins.push_back(readPinMessage(m.payload).pin);
    return pins;
  }
};

std::string receiving(RTCPinReceivingResponse::Status s) {
  return writeMessage(RTCPinReceivingResponse{s});
}

TEST(PinChallenge, AnswererAsksTheAppAgainUntilAccepted) {
  using S = RTCPinReceivingResponse::Status;
  AnswerRig rig;
  // Two refusals and one acceptance take three PINs, and a PinRequired status goes out for each of
  // them.
  for (S s : {S::PinRequired, S::PinRequired, S::Ok}) rig.channel->deliverText(receiving(s));
  EXPECT_EQ(rig.answer({"1", "2", "3"}, parsePinReceivingResponse, false), "");
  EXPECT_EQ(rig.asked, 3);
  EXPECT_THAT(rig.sentPins(), ElementsAre("1", "2", "3"));
  EXPECT_THAT(rig.statuses(), ElementsAre(Kind::PinRequired, Kind::PinRequired, Kind::PinRequired));
}

TEST(PinChallenge, AnswererEndsOnTheVerdictsAndOnAMissingPin) {
  using S = RTCPinReceivingResponse::Status;
  {
    AnswerRig rig;
    rig.channel->deliverText(receiving(S::TooManyAttempts));
    EXPECT_EQ(rig.answer({"1"}, parsePinReceivingResponse, false), "Too many requests");
    EXPECT_THAT(rig.statuses(), ElementsAre(Kind::PinRequired, Kind::TooManyAttempts));
  }
  {
    AnswerRig rig;  // chunked verdicts of the sending side
    // The verdict travels as binary and the text message after it marks its end, the form selected
    // by the chunked flag.
    rig.channel->deliverBinary(
        writeMessage(RTCPinSendingResponse{RTCPinSendingResponse::Status::TooManyAttempts, {}}));
    rig.channel->deliverText("0");
    EXPECT_EQ(rig.answer({"1"}, parsePinSendingResponse, true), "Too many requests");
  }
  {
    AnswerRig rig;  // the app lets the request go unanswered
    EXPECT_EQ(rig.answer({std::nullopt}, parsePinReceivingResponse, false),
              "PIN required but not provided");
  }
  {
    AnswerRig rig;
    // Closed before the run, so the answerer cannot even hand over its request.
    rig.requestsRx.close();
    EXPECT_EQ(rig.answer({}, parsePinReceivingResponse, false), "Failed to send PIN request");
  }
  {
    AnswerRig rig;
    // As text this verdict would be accepted; with chunked off, the same content in a binary
    // message is refused.
    rig.channel->deliverBinary(receiving(S::Ok));
    EXPECT_EQ(rig.answer({"1"}, parsePinReceivingResponse, false), "Expected string message");
  }
}

}  // namespace
}  // namespace zt::core
