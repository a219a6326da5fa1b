// The offer/answer rule of one connection on a peer that records what it is asked: who gives
// way when offers cross, that the polite side's offer is applied only with its answer, that a
// second offer waits for the first one's answer, and that a closed negotiation refuses steps.

#include "platform/media/media_negotiation.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace zt::platform::media {
namespace {

namespace asio = boost::asio;
using Taken = MediaNegotiation::Taken;

// Finishes each step at once and logs the ones that matter to the offer/answer order. The two
// kinds of offer leave different entries, so a test sees which one the negotiation asked for.
class RecordingPeer final : public MediaPeer {
 public:
  std::vector<std::string> log;
  // Counted across both kinds of offer, so the texts o1, o2 and so on give the order in which this
  // peer made them.
  int made = 0;

  asio::awaitable<SessionDescription> createOffer() override {
    log.push_back("offer");
    co_return SessionDescription{"offer", "o" + std::to_string(++made)};
  }
  asio::awaitable<SessionDescription> createUnappliedOffer() override {
    log.push_back("unapplied offer");
    co_return SessionDescription{"offer", "o" + std::to_string(++made)};
  }
  // Logs the text, where setRemoteDescription logs just the type, so a test can tell an edited
  // offer from the one the peer made.
  asio::awaitable<void> setLocalDescription(SessionDescription d) override {
    log.push_back("local " + d.sdp);
    co_return;
  }
  asio::awaitable<SessionDescription> createAnswer() override {
    log.push_back("answer");
    co_return SessionDescription{"answer", "a"};
  }
  asio::awaitable<void> setRemoteDescription(SessionDescription d) override {
    log.push_back("remote " + d.type);
    co_return;
  }
  asio::awaitable<void> addIceCandidate(IceCandidate) override { co_return; }
  void setAudioMuted(bool) override {}
  bool audioMuted() const override { return false; }
  void setVideoSource(std::shared_ptr<VideoSource>) override {}
  void setVideoFrameSink(VideoFrameSink) override {}
  std::string connectionState() const override { return "connected"; }
  void close() override {}
};

class MediaNegotiationTest : public ::testing::Test {
 protected:
  // Hands over the peer held at this moment, so a test that replaces peer must do so before
  // calling this.
  std::shared_ptr<MediaNegotiation> make(bool polite) {
    return std::make_shared<MediaNegotiation>(peer, polite, "closed here");
  }
  // Runs the work on the test's own thread and returns its value or rethrows its exception. The
  // work must be able to finish with what is queued on io, because value is read as soon as run()
  // has nothing left to do.
  template <typename T>
  T run(asio::awaitable<T> work) {
    std::optional<T> value;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T v) {
      failure = e;
      if (!e) value = std::move(v);
    });
    // An io_context that ran out of work stays stopped; without the restart, a second call would
    // return before its coroutine had run.
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
  }
  // A coroutine without a result completes with just the exception pointer, hence the separate
  // overload.
  void run(asio::awaitable<void> work) {
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) { failure = e; });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
  }
  // The closure refers to the caller's list, so that list must outlive each delivery.
  MediaNegotiation::Deliver deliverTo(std::vector<std::string>& sent) {
    return [&sent](SessionDescription d) -> asio::awaitable<void> {
      sent.push_back(d.type + " " + d.sdp);
      co_return;
    };
  }

  asio::io_context io;
  std::shared_ptr<RecordingPeer> peer = std::make_shared<RecordingPeer>();
  std::vector<std::string> sent;
};

TEST_F(MediaNegotiationTest, WhenOffersCrossThePoliteSideGivesWayAndTheOtherKeepsItsOwn) {
  struct Case {
    bool polite;
    Taken taken;
    std::vector<std::string> log;
    bool laterAnswerTaken;  // the answer to this side's own offer
  };
  // The polite side drops its own offer, so its log has no "local" entry and the later answer
  // finds nothing to match. The other side never passes the foreign offer to its peer, and its own
  // offer is still open for the answer.
  const std::vector<Case> cases = {
      {true, Taken::answeredGaveWay, {"unapplied offer", "remote offer", "answer"}, false},
      {false, Taken::keptOurs, {"offer", "remote answer"}, true},
  };
  for (const Case& c : cases) {
    // The log and the offer numbers build up in the peer, so each case starts with a new one.
    peer = std::make_shared<RecordingPeer>();
    sent.clear();
    auto negotiation = make(c.polite);
    run(negotiation->offer(nullptr, deliverTo(sent)));
    // The offers cross only if this side's offer is still unanswered when theirs arrives.
    ASSERT_TRUE(negotiation->offerOut());
    const Taken taken =
        run(negotiation->takeOffer({"offer", "theirs"}, nullptr, nullptr, deliverTo(sent)));
    EXPECT_EQ(taken, c.taken) << c.polite;
    const bool answerTaken = run(negotiation->takeAnswer({"answer", "to ours"}));
    EXPECT_EQ(answerTaken, c.laterAnswerTaken) << c.polite;
    EXPECT_EQ(peer->log, c.log) << c.polite;
  }
}

TEST_F(MediaNegotiationTest, ThePoliteOfferIsAppliedWithItsAnswerAndEditsOnlyTheSentText) {
  auto negotiation = make(true);
  // The edit shows in the delivered text, while the log below has "local o1": the peer applies the
  // offer as it made it.
  run(negotiation->offer([](const std::string& sdp) { return sdp + "+b=AS"; }, deliverTo(sent)));
  EXPECT_EQ(sent, std::vector<std::string>{"offer o1+b=AS"});
  EXPECT_TRUE(run(negotiation->takeAnswer({"answer", "a"})));
  EXPECT_EQ(peer->log, (std::vector<std::string>{"unapplied offer", "local o1", "remote answer"}));
  EXPECT_TRUE(negotiation->remoteDescriptionSet());
  // The first answer used up the offer, so a second one is turned down with false, not with an
  // exception.
  EXPECT_FALSE(run(negotiation->takeAnswer({"answer", "again"})));
}

TEST_F(MediaNegotiationTest, ASecondOfferWaitsForTheAnswerToTheFirst) {
  auto negotiation = make(false);
  int done = 0;
  for (int i = 0; i < 2; ++i) {
    // The handler counts an offer as done whether it succeeded or threw; the checks on sent tell
    // the two apart.
    asio::co_spawn(io, negotiation->offer(nullptr, deliverTo(sent)),
                   [&done](std::exception_ptr) { ++done; });
  }
  // The time limit is needed because the second offer cannot finish until an answer arrives.
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent, std::vector<std::string>{"offer o1"});
  EXPECT_EQ(done, 1);
  asio::co_spawn(io, negotiation->takeAnswer({"answer", "a"}), asio::detached);
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
  // The second offer carries o2 and goes out only now, after the answer has released it.
  EXPECT_EQ(sent, (std::vector<std::string>{"offer o1", "offer o2"}));
  EXPECT_EQ(done, 2);
}

TEST_F(MediaNegotiationTest, AClosedNegotiationRefusesEveryStep) {
  auto negotiation = make(false);
  negotiation->close();
  // Written out instead of EXPECT_THROW so that the message handed to the constructor can be
  // compared.
  try {
    run(negotiation->offer(nullptr, deliverTo(sent)));
    ADD_FAILURE() << "offered after close";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "closed here");
  }
  EXPECT_THROW(run(negotiation->takeAnswer({"answer", "a"})), std::runtime_error);
  EXPECT_TRUE(sent.empty());
  // The refusal comes before the peer is asked for anything, so no offer is made and then thrown
  // away.
  EXPECT_TRUE(peer->log.empty());
}

}  // namespace
}  // namespace zt::platform::media
