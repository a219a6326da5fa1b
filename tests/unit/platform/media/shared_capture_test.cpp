// One tone captured once feeds two connections: each far end hears it, and the inner capture
// was made a single time; a microphone that cannot run sends silence. The same for one screen
// capture: each far end decodes its frames.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <thread>

#include "platform/media/media_peer.h"
#include "platform/media/shared_capture_audio.h"
#include "platform/media/shared_video_source.h"
#include "tests/support/eventually.h"

namespace zt::platform::media {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using zt::testing::eventually;

// Passes both elements through to the inner AudioIO and counts how often a capture is asked for,
// so a test can tell one shared capture from one per connection.
class CountingAudio final : public AudioIO {
 public:
  explicit CountingAudio(std::shared_ptr<AudioIO> inner) : _inner(std::move(inner)) {}
  GstElement* makeCapture() override {
    ++captures;
    return _inner->makeCapture();
  }
  GstElement* makePlayback() override { return _inner->makePlayback(); }
  // Atomic because peers are created by coroutines on the io thread while the test body reads the
  // count.
  std::atomic<int> captures{0};

 private:
  std::shared_ptr<AudioIO> _inner;
};

class SharedCaptureTest : public ::testing::Test {
 protected:
  // One thread serves the io_context for the whole test. The work guard keeps run() from returning
  // while no coroutine is pending.
  void SetUp() override {
    _thread = std::thread([this] { _io.run(); });
  }
  // The order matters: peers close while the io thread still runs, dropping the guard lets run()
  // return once pending work is done, and the peers are released only after the join, when no
  // handler can be running on that thread.
  void TearDown() override {
    for (auto& p : _peers) p->close();
    _work.reset();
    _thread.join();
    _peers.clear();
  }
  // Starts the coroutine on the io thread and blocks until it ends; an exception inside it is
  // rethrown here by get(). Calling this from the io thread would make that thread wait for
  // itself.
  template <typename T>
  T run(asio::awaitable<T> work) {
    return asio::co_spawn(_io, std::move(work), asio::use_future).get();
  }
  void run(asio::awaitable<void> work) {
    asio::co_spawn(_io, std::move(work), asio::use_future).get();
  }

  // A connected pair: `near` sends with `audio` (and `video`), `far` plays into `heard` (and
  // hands its frames to `frames`).
  void pair(std::shared_ptr<AudioIO> audio, std::shared_ptr<ToneAnalyser> heard,
            std::shared_ptr<VideoSource> video = nullptr, VideoFrameSink frames = nullptr) {
    // Each peer's callbacks need the other peer, which does not exist yet when they are built.
    // They share this array instead and look up the slot when a candidate arrives: peer 0 sends to
    // slot 1 - 0 = 1, peer 1 to slot 1 - 1 = 0.
    auto slots = std::make_shared<std::array<std::shared_ptr<MediaPeer>, 2>>();
    auto events = [this, slots](int self) {
      MediaPeerEvents e;
      e.onIceCandidate = [this, slots, self](IceCandidate c) {
        asio::co_spawn(_io, (*slots)[1 - self]->addIceCandidate(c), asio::detached);
      };
      return e;
    };
    MediaPeerOptions options;
    options.loopbackIce = true;
    (*slots)[0] = run(createMediaPeer(_io.get_executor(), audio, events(0), options));
    (*slots)[1] =
        run(createMediaPeer(_io.get_executor(), AudioIO::tone(660, heard), events(1), options));
    // Near goes in before far, so after two calls of pair() _peers[0] is the first sender, [1] its
    // listener and [2] the second sender. The tests rely on this when they stop one connection by
    // index.
    _peers.push_back((*slots)[0]);
    _peers.push_back((*slots)[1]);
    // Source and sink are set before the offer is created, so the negotiation below starts with
    // the video already in place.
    if (video) (*slots)[0]->setVideoSource(video);
    if (frames) (*slots)[1]->setVideoFrameSink(frames);
    // Offer and answer go strictly in turn, since each step uses the result of the one before.
    // Every run() blocks, so a failed step throws here, in the test thread.
    const SessionDescription offer = run((*slots)[0]->createOffer());
    run((*slots)[1]->setRemoteDescription(offer));
    const SessionDescription answer = run((*slots)[1]->createAnswer());
    run((*slots)[0]->setRemoteDescription(answer));
  }

  // Declared before _work, whose initialiser takes this context's executor.
  asio::io_context _io;
  asio::executor_work_guard<asio::io_context::executor_type> _work{_io.get_executor()};
  std::thread _thread;
  std::vector<std::shared_ptr<MediaPeer>> _peers;
};

TEST_F(SharedCaptureTest, OneCaptureFeedsEveryConnection) {
  auto counting =
      std::make_shared<CountingAudio>(AudioIO::tone(440, std::make_shared<ToneAnalyser>()));
  // Both connections get this one wrapper; wrapping the counter once per pair would defeat the
  // test. The far ends send 660 Hz, so an analyser that hears 440 must have received it from the
  // shared capture.
  const std::shared_ptr<AudioIO> shared = makeSharedCaptureAudio(counting);
  auto first = std::make_shared<ToneAnalyser>();
  auto second = std::make_shared<ToneAnalyser>();
  pair(shared, first);
  pair(shared, second);
  EXPECT_TRUE(eventually([&] { return first->hears(440) && second->hears(440); }, 20s, 100ms))
      << first->level(440) << " " << second->level(440);
  EXPECT_EQ(counting->captures, 1);
  // One connection closing leaves the other fed.
  _peers[0]->close();
  // Gives the closing time to take effect. Without the pause, audio that arrived before it could
  // satisfy the check at once.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(eventually([&] { return second->hears(440); }, 5s, 100ms));
}

// Each description goes through the same path as a working microphone. The second one delivers a
// few buffers before it fails, so the change to silence has to happen in a stream that is already
// running.
TEST_F(SharedCaptureTest, AMicrophoneThatCannotRunIsReplacedBySilence) {
  // One fails as it starts, one once it has streamed a little, one cannot be made.
  for (const char* capture :
       {"filesrc location=/nonexistent/microphone ! rawaudioparse",
        "audiotestsrc is-live=true ! identity error-after=5", "nosuchmicrophone"}) {
    // A new analyser for each capture, so that fed() starts from zero and earlier rounds cannot
    // count towards the wait.
    auto heard = std::make_shared<ToneAnalyser>();
    pair(makeSharedCaptureAudio(AudioIO::fromDescriptions(capture, "fakesink")), heard);
    // The far end receives a live stream, silent.
    EXPECT_TRUE(eventually([&] { return heard->fed() >= ToneAnalyser::kSampleRate; }, 20s, 100ms))
        << capture << ": " << heard->fed() << " samples";
    // The level is also zero while less than a window has been heard, so this says something only
    // after the wait above for a second's worth of samples.
    EXPECT_EQ(heard->level(440), 0.0) << capture;
  }
}

// The video counterpart of CountingAudio: it counts the elements made from a live test picture of
// 640x360 at 15 frames a second, the size the far ends check for.
class CountingVideo final : public VideoSource {
 public:
  GstElement* makeElement() override {
    ++made;
    return _inner->makeElement();
  }
  std::atomic<int> made{0};

 private:
  std::shared_ptr<VideoSource> _inner = VideoSource::fromDescription(
      "videotestsrc is-live=true ! capsfilter "
      "caps=video/x-raw,width=640,height=360,framerate=15/1");
};

TEST_F(SharedCaptureTest, OneScreenCaptureFeedsEveryConnectionAtItsSize) {
  auto counting = std::make_shared<CountingVideo>();
  const std::shared_ptr<VideoSource> shared = makeSharedVideoSource(counting);
  // Counts all frames for each connection, while ofSize counts those of 640x360. On failure the
  // printed totals tell missing video from video of the wrong size. Atomic because the sinks count
  // while the test thread polls.
  std::array<std::atomic<int>, 2> frames{};
  std::array<std::atomic<int>, 2> ofSize{};
  for (int i = 0; i < 2; ++i) {
    pair(AudioIO::tone(440, std::make_shared<ToneAnalyser>()), std::make_shared<ToneAnalyser>(),
         shared, [&frames, &ofSize, i](std::shared_ptr<const VideoFrame> frame) {
           ++frames[i];
           if (frame->width == 640 && frame->height == 360) ++ofSize[i];
         });
  }
  EXPECT_TRUE(eventually([&] { return ofSize[0] >= 10 && ofSize[1] >= 10; }, 20s, 100ms))
      << frames[0] << " " << frames[1];
  EXPECT_EQ(counting->made, 1);
  // One connection letting go leaves the other fed.
  _peers[0]->setVideoSource(nullptr);
  // The count only grows, so the check needs a starting point: with 40 frames by now it waits for
  // 50, which takes about 0.7 seconds at 15 frames a second.
  const int before = frames[1];
  EXPECT_TRUE(eventually([&] { return frames[1] >= before + 10; }, 10s, 100ms));
}

}  // namespace
}  // namespace zt::platform::media
