// Two media peers in one process, on loopback ICE: the fixed layout, tones both ways through
// the analysers, mute, candidates, the video seam and our own presence signals.

#include "platform/media/media_peer.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/media/audio_io.h"
#include "tests/support/eventually.h"
#include "tests/support/gst/webrtc_faults.h"

namespace zt::platform::media {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using zt::testing::eventually;

// Each side plays one tone and listens for the other's, so a side that hears its own tone is easy
// to tell from one that hears its partner.
constexpr double kToneA = 440;
constexpr double kToneB = 660;

// Reduces an SDP to one entry for each media section, its kind and its direction: "m=audio 9 ..."
// gives "audio", and a following "a=sendrecv" makes it "audio sendrecv". A direction line ahead of
// the first m= line is ignored, as there is no entry to add it to.
std::vector<std::string> mediaLines(const std::string& sdp) {
  std::vector<std::string> lines;
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    // SDP lines end in CR LF and getline removes just the LF; the CR left behind would make the
    // direction comparisons fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) lines.push_back(line.substr(2, line.find(' ') - 2));
    if (!lines.empty() && (line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" ||
                           line == "a=inactive")) {
      lines.back() += " " + line.substr(2);
    }
  }
  return lines;
}

// Gathers what one peer reports while the test thread looks on. The mutex guards the lists; the
// frame counters are atomic, so the video sink needs no lock.
struct Side {
  std::shared_ptr<ToneAnalyser> heard = std::make_shared<ToneAnalyser>();
  std::shared_ptr<MediaPeer> peer;
  std::mutex mutex;
  std::vector<IceCandidate> candidates;
  std::vector<std::string> states;
  std::vector<std::string> errors;
  std::vector<std::string> trackEvents;  // "+audio", "-video", ...
  std::atomic<int> frames{0};
  std::atomic<int> frameWidth{0};

  // Searches the whole history, not the current state: "connected" is still found after a later
  // "failed".
  bool sawState(const std::string& name) {
    std::lock_guard lock(mutex);
    return std::find(states.begin(), states.end(), name) != states.end();
  }
  bool sawError(const std::string& text) {
    std::lock_guard lock(mutex);
    return std::find(errors.begin(), errors.end(), text) != errors.end();
  }
  bool sawTrack(const std::string& event) {
    std::lock_guard lock(mutex);
    return std::find(trackEvents.begin(), trackEvents.end(), event) != trackEvents.end();
  }
};

// The io_context runs on a thread of its own while the test body stays on the main thread. Tests
// hand coroutines over through run() and watch the results through the two Side objects.
class MediaPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _thread = std::thread([this] { _io.run(); });
  }
  // The order matters. The peers close while the io thread can still serve them, dropping the work
  // guard lets run() return, and the peers are released only after the join, when no handler can
  // use them any more.
  void TearDown() override {
    for (Side* side : {&a, &b}) {
      if (side->peer) side->peer->close();
    }
    _work.reset();
    _thread.join();
    a.peer.reset();
    b.peer.reset();
  }

  // Blocks the calling thread until the io thread has finished the work, and get() rethrows what
  // the work threw. Called from a handler on the io thread, it would wait for itself forever.
  template <typename T>
  T run(asio::awaitable<T> work) {
    return asio::co_spawn(_io, std::move(work), asio::use_future).get();
  }
  void run(asio::awaitable<void> work) {
    asio::co_spawn(_io, std::move(work), asio::use_future).get();
  }

  // The short limits let the tests on silent tracks and vanished peers finish within seconds.
  // Tests also call this to derive their waiting times from the same values.
  MediaPeerOptions options() {
    MediaPeerOptions chosen;
    chosen.loopbackIce = true;
    chosen.trackIdleLimit = 600ms;
    chosen.deadPeerLimit = 1500ms;
    return chosen;
  }

  // The callbacks keep references to both sides, which live as long as the fixture. The other
  // side's peer may not exist yet when this returns.
  std::shared_ptr<MediaPeer> open(Side& side, double tone, Side& other) {
    MediaPeerEvents events;
    events.onIceCandidate = [this, &side, &other](IceCandidate candidate) {
      std::lock_guard lock(side.mutex);
      side.candidates.push_back(candidate);
      // Until negotiate() has set this, candidates are just stored: other.peer may still be null,
      // or may not have its remote description.
      if (_trickling) {
        asio::co_spawn(_io, other.peer->addIceCandidate(candidate), asio::detached);
      }
    };
    events.onConnectionState = [&side](std::string state) {
      std::lock_guard lock(side.mutex);
      side.states.push_back(state);
    };
    events.onError = [&side](std::string text) {
      std::lock_guard lock(side.mutex);
      side.errors.push_back(text);
    };
    events.onRemoteTrack = [&side](RemoteTrack track) {
      std::lock_guard lock(side.mutex);
      side.trackEvents.push_back((track.kind == MediaKind::audio ? "+audio" : "+video"));
    };
    events.onRemoteTrackRemoved = [&side](RemoteTrack track) {
      std::lock_guard lock(side.mutex);
      side.trackEvents.push_back((track.kind == MediaKind::audio ? "-audio" : "-video"));
    };
    side.peer = run(createMediaPeer(_io.get_executor(), AudioIO::tone(tone, side.heard),
                                    std::move(events), options()));
    side.peer->setVideoFrameSink([&side](std::shared_ptr<const VideoFrame> frame) {
      // Stored before the counter goes up, so a test that has seen a frame counted also sees a
      // width.
      side.frameWidth = frame->width;
      ++side.frames;
    });
    return side.peer;
  }

  // Offer from `from`, answer from `to`; then every candidate so far, and later ones as they come.
  void negotiate(Side& from, Side& to) {
    // Each step needs the one before it: the answer can be made only once the other side knows the
    // offer, and the offering side can take only a finished answer.
    const SessionDescription offer = run(from.peer->createOffer());
    run(to.peer->setRemoteDescription(offer));
    const SessionDescription answer = run(to.peer->createAnswer());
    run(from.peer->setRemoteDescription(answer));
    lastOffer = offer;
    lastAnswer = answer;
    // Posted so that the flag changes on the io thread. Switching it on and sending the stored
    // candidates in one handler leaves no gap there: a candidate is either in the list already or
    // forwarded by its own callback.
    asio::post(_io, [this] {
      _trickling = true;
      for (auto [side, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        std::lock_guard lock(side->mutex);
        // The list is not emptied, so a second negotiate() sends the earlier candidates again, and
        // the peers have to put up with repeats.
        for (const IceCandidate& c : side->candidates) {
          asio::co_spawn(_io, other->peer->addIceCandidate(c), asio::detached);
        }
      }
    });
  }

  // The ASSERT leaves just this function; the calling test carries on with its next statement.
  void connect() {
    open(a, kToneA, b);
    open(b, kToneB, a);
    negotiate(a, b);
    ASSERT_TRUE(eventually([&] { return a.sawState("connected") && b.sawState("connected"); }))
        << "the peers did not connect";
  }

  asio::io_context _io;
  // Keeps run() from returning while nothing is queued between two steps of a test.
  asio::executor_work_guard<asio::io_context::executor_type> _work{_io.get_executor()};
  std::thread _thread;
  bool _trickling = false;  // the io thread's
  Side a, b;
  SessionDescription lastOffer, lastAnswer;
};

TEST_F(MediaPeerTest, OfferAndAnswerCarryAudioThenVideoBothSendAndReceive) {
  open(a, kToneA, b);
  open(b, kToneB, a);
  negotiate(a, b);
  EXPECT_EQ(lastOffer.type, "offer");
  EXPECT_EQ(lastAnswer.type, "answer");
  // Video is listed as sendrecv although neither side has a source, so a source set later fits
  // into a section that is already there.
  const std::vector<std::string> layout{"audio sendrecv", "video sendrecv"};
  EXPECT_EQ(mediaLines(lastOffer.sdp), layout);
  EXPECT_EQ(mediaLines(lastAnswer.sdp), layout);
  // Nothing gathered off loopback.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(a.mutex);
    return !a.candidates.empty();
  }));
  // Locked only after the wait, because the lambda above takes the same non-recursive mutex. More
  // candidates may arrive while the loop reads the list.
  std::lock_guard lock(a.mutex);
  for (const IceCandidate& c : a.candidates) {
    EXPECT_NE(c.candidate.find("127.0.0.1"), std::string::npos) << c.candidate;
    ASSERT_TRUE(c.sdpMLineIndex.has_value());
    EXPECT_FALSE(c.candidate.empty());
  }
}

TEST_F(MediaPeerTest, TonesCrossBothWaysAndMutingSilencesTheCallerWithinASecond) {
  connect();
  EXPECT_TRUE(eventually([&] { return b.heard->hears(kToneA) && a.heard->hears(kToneB); }))
      << "B hears 440 Hz: " << b.heard->level(kToneA)
      << ", A hears 660 Hz: " << a.heard->level(kToneB);
  // Rules out that the tone found above was a side's own sound coming back.
  EXPECT_FALSE(b.heard->hears(kToneB)) << "B hears its own tone";
  EXPECT_FALSE(a.heard->hears(kToneA)) << "A hears its own tone";
  EXPECT_TRUE(eventually([&] { return a.sawTrack("+audio") && b.sawTrack("+audio"); }));

  a.peer->setAudioMuted(true);
  EXPECT_TRUE(a.peer->audioMuted());
  // The analyser has to lose the tone within the second, so audio already under way when the mute
  // is set must have drained by then.
  EXPECT_TRUE(eventually([&] { return !b.heard->hears(kToneA); }, 1s))
      << "B still hears A 1 s after the mute: " << b.heard->level(kToneA);
  EXPECT_TRUE(a.heard->hears(kToneB)) << "muting A silenced B";
  // Muted audio keeps flowing: the track stays and the peer is not taken for gone.
  std::this_thread::sleep_for(options().deadPeerLimit + 300ms);
  // The 1.8 s pause is longer than both the 600 ms track limit and the 1.5 s dead-peer limit, so
  // either would have struck if muting had stopped the stream.
  EXPECT_FALSE(b.sawTrack("-audio"));
  EXPECT_FALSE(b.sawState("failed"));

  a.peer->setAudioMuted(false);
  EXPECT_TRUE(eventually([&] { return b.heard->hears(kToneA); }, 3s));
}

TEST_F(MediaPeerTest, CandidateLineIndexOutsideTheByteRangeIsRefused) {
  open(a, kToneA, b);
  open(b, kToneB, a);
  negotiate(a, b);
  struct Case {
    std::optional<int> line;
    bool accepted;
  };
  const std::string text = "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host";
  // The cases sit on both edges of 0 to 255. The index 255 is accepted although the call has just
  // two media sections, so the check concerns the range and not the sections that exist. A missing
  // index is refused like one out of range.
  for (const Case& c : std::vector<Case>{{0, true},
                                         {1, true},
                                         {255, true},
                                         {256, false},
                                         {-1, false},
                                         {1000, false},
                                         {std::nullopt, false}}) {
    // sdpMid stays "0" in every case, so the line index alone decides the outcome.
    IceCandidate candidate{.candidate = text, .sdpMid = "0", .sdpMLineIndex = c.line};
    if (c.accepted) {
      EXPECT_NO_THROW(run(b.peer->addIceCandidate(candidate))) << c.line.value_or(-999);
    } else {
      EXPECT_THROW(run(b.peer->addIceCandidate(candidate)), std::invalid_argument)
          << c.line.value_or(-999);
    }
  }
  // The end-of-candidates marker is no candidate.
  EXPECT_NO_THROW(run(b.peer->addIceCandidate(IceCandidate{.sdpMLineIndex = 0})));
}

TEST_F(MediaPeerTest, VideoSourceLinkedOnRenegotiationArrivesAndLeavesAsARemoteTrack) {
  connect();
  // The caps fix the width at 320, which is compared with the frames that arrive at b.
  a.peer->setVideoSource(VideoSource::fromDescription(
      "videotestsrc is-live=true ! capsfilter caps=video/x-raw,width=320,height=240"));
  // The new source reaches the other side as a track through this second offer and answer; the
  // section layout stays as it was.
  negotiate(a, b);
  EXPECT_EQ(mediaLines(lastOffer.sdp),
            (std::vector<std::string>{"audio sendrecv", "video sendrecv"}));
  EXPECT_TRUE(eventually([&] { return b.frames > 5 && b.sawTrack("+video"); }))
      << "frames at B: " << b.frames;
  EXPECT_EQ(b.frameWidth, 320);
  // b shares nothing, so a must not report a video track even though its video section can
  // receive.
  EXPECT_FALSE(a.sawTrack("+video"));

  // The encoding follows the share's quality without a renegotiation.
  const int before = b.frames;
  std::this_thread::sleep_for(1s);
  const int atFull = b.frames - before;
  a.peer->setVideoEncoding({.maxBitrate = 300'000, .maxFramerate = 5});
  EXPECT_EQ(a.peer->videoEncoding(), (VideoEncoding{.maxBitrate = 300'000, .maxFramerate = 5}));
  // Gives frames sent at the old rate time to drain, so that they are not counted against the new
  // limit.
  std::this_thread::sleep_for(500ms);
  const int slowStart = b.frames;
  std::this_thread::sleep_for(1s);
  const int atFive = b.frames - slowStart;
  // Both bounds leave room for a busy machine: 15 is half the source's rate, and 8 allows a few
  // frames over the 5 asked for.
  EXPECT_GT(atFull, 15) << "frames in a second at the source's 30 fps";
  EXPECT_LE(atFive, 8) << "frames in a second at most 5 fps";

  a.peer->setVideoSource(nullptr);
  negotiate(a, b);
  EXPECT_TRUE(eventually([&] { return b.sawTrack("-video"); }, 5s));
  // Removing the source must end the video track alone, as audio and video share one connection.
  EXPECT_FALSE(b.sawTrack("-audio"));
  EXPECT_TRUE(eventually([&] { return b.heard->hears(kToneA); }, 3s)) << "the audio stopped";
}

TEST_F(MediaPeerTest, APeerThatVanishesIsReportedAsFailed) {
  connect();
  // Waits for the track first, so that its removal below is a real change.
  ASSERT_TRUE(eventually([&] { return a.sawTrack("+audio"); }));
  b.peer->close();
  // The dead-peer limit is 1.5 s here, so 5 s leaves ample time for the report.
  EXPECT_TRUE(eventually([&] { return a.sawState("failed"); }, 5s));
  EXPECT_TRUE(eventually([&] { return a.sawTrack("-audio"); }, 1s));
  // A closed peer reports nothing more and refuses further steps.
  std::size_t statesAtClose;
  {
    // Held just for the count: the event callbacks take the same mutex and must not be blocked
    // during the pause below.
    std::lock_guard lock(b.mutex);
    statesAtClose = b.states.size();
  }
  EXPECT_THROW(run(b.peer->createOffer()), std::runtime_error);
  // Gives a late report time to arrive before the count is compared.
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(b.mutex);
  EXPECT_EQ(b.states.size(), statesAtClose);
}

TEST_F(MediaPeerTest, SetUpFailureThrowsAndTheToneAnalyserStaysQuiet) {
  // A capture without a source pad cannot be linked; an unknown element cannot be made.
  for (const char* capture : {"fakesink", "nosuchelement"}) {
    // The exception is raised on the io thread and reaches the test through the future inside
    // run().
    EXPECT_THROW(
        run(createMediaPeer(_io.get_executor(), AudioIO::fromDescriptions(capture, "fakesink"), {},
                            options())),
        std::runtime_error)
        << capture;
  }
  // It was never attached to a stream, and without input the level is exactly 0, so the doubles
  // can be compared directly.
  ToneAnalyser silent;
  EXPECT_EQ(silent.level(kToneA), 0.0);
}

// A failing element ends the call's media at once: its text, then "failed", and every later
// step throws that text. Without it the media would go on (the audio still flows) and nothing
// would be reported.
TEST_F(MediaPeerTest, AnElementErrorFailsThePeerWithinASecondWithItsText) {
  // Pairs a way to break side a with the text that must come back, both as the reported error and
  // as the exception of the next step.
  struct Case {
    const char* name;
    std::function<void(zt::testing::WebrtcFaults&)> breakIt;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"webrtcbin posts an error",
       [](zt::testing::WebrtcFaults& faults) { faults.fail(0, "Simulated element failure"); },
       "Simulated element failure"},
      {"the screen source cannot open its file",
       [this](zt::testing::WebrtcFaults&) {
         a.peer->setVideoSource(VideoSource::fromDescription(
             "filesrc location=/nonexistent/zentrove-screen.raw ! rawvideoparse width=320 "
             "height=240 format=i420"));
       },
       "Resource not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created before connect() so that it notices both peers being built; the count of 2 confirms
    // that before anything is broken.
    zt::testing::WebrtcFaults faults;
    connect();
    ASSERT_EQ(faults.count(), 2u);
    c.breakIt(faults);
    // One second is less than the 1.5 s dead-peer limit, so the failure must come from the error
    // itself and not from that timer.
    EXPECT_TRUE(eventually([&] { return a.sawState("failed"); }, 1s));
    // Not waited for: the text has to be reported by the time "failed" is seen.
    EXPECT_TRUE(a.sawError(c.text));
    {
      std::lock_guard lock(a.mutex);
      // The error must be reported once, even if the broken element causes further messages.
      EXPECT_EQ(a.errors.size(), 1u);
    }
    try {
      run(a.peer->createOffer());
      ADD_FAILURE() << "a step after the error went on";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.text);
    }
    EXPECT_FALSE(b.sawState("failed"));
    for (Side* side : {&a, &b}) {
      // Closed before the lists are cleared, and outside the lock that the callbacks need. The
      // sides are reused by the next case, where a leftover "connected" or "failed" would satisfy
      // a wait too early.
      side->peer->close();
      std::lock_guard lock(side->mutex);
      side->states.clear();
      side->errors.clear();
      side->candidates.clear();
    }
    // Candidates of the next pair are sent on once both are there.
    asio::post(_io, [this] { _trickling = false; });
  }
}

}  // namespace
}  // namespace zt::platform::media
