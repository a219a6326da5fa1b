// Screen share at 1280x720 on loopback: how long the first frame takes to reach the peer and
// how many frames per second it decodes, between two call services in this process and between
// two instances (zt_instance_host, in a network namespace of their own, calling each other on
// 127.0.0.1), against the same capture read locally (no encoding, no network) in the same run.
// The instances need root for the namespace; without it only the in-process figures are shown.
//
//   zt_screen_share_bench [seconds per measurement, default 5] [--host PATH]

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "app/provider/call/screen_share_encoding.h"
#include "platform/capture/capture_provider.h"
#include "tests/e2e/host/instance_node.h"
#include "tests/support/call_pair_rig.h"
#include "tests/support/eventually.h"

namespace zt::app {
namespace {

namespace media = platform::media;
using Clock = std::chrono::steady_clock;

// Ends the process with status 2, so the measuring functions return only when they have complete
// figures.
[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "screen_share bench: %s\n", why);
  std::exit(2);
}

// The frames held back until the first one arrive in a burst just after it: the rate is
// counted from this long after the first frame.
constexpr std::chrono::milliseconds kSettle{1000};

// The first-frame time counts from the request to start, so it includes all the setting up. The
// rate is taken only from frames after the first.
struct Measure {
  double firstFrameSeconds = 0;
  double framesPerSecond = 0;
};

// Runs one step of a call to its end; a step that finish() reports as not completed ends the
// bench.
class Rig : public testing::CallPairRig {
 public:
  Rig() : CallPairRig(common::LogLevel::severe) {}
  void run(asio::awaitable<void> work) {
    if (!finish(std::move(work))) fail("a step hung");
  }
};

// The capture bin alone into an appsink.
Measure measureLocal(const platform::capture::CaptureProvider& provider, double seconds) {
  gst_init(nullptr, nullptr);
  // The id has to match the test source main() gives the provider, as the result is used below
  // without a further look.
  const auto source = provider.findSource("test:1280x720");
  const auto& profile = screenCaptureProfile(ScreenShareQuality::clear);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* bin = provider.createCaptureBin(*source, {profile.maxWidth, profile.maxHeight},
                                              static_cast<int>(profile.frameRate));
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  // Without sync the sink hands over each frame as it arrives instead of holding it until its
  // timestamp is due.
  g_object_set(sink, "sync", FALSE, nullptr);
  // The pipeline takes ownership of both elements, so releasing the pipeline at the end releases
  // them too.
  gst_bin_add_many(GST_BIN(pipeline), bin, sink, nullptr);
  gst_element_link(bin, sink);
  // Taken before the state change, so the pipeline's own start-up counts towards the first frame.
  const auto start = Clock::now();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  int frames = 0;
  Clock::time_point first{};
  Clock::time_point last{};
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    // Waits at most one second. Null means that no frame came in that time or that the stream
    // ended; the measurement then stops early and the rate covers the frames seen so far.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND);
    if (!sample) break;
    last = Clock::now();
    if (frames++ == 0) first = last;
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  // A rate needs two frames: with one, first and last are the same moment and the division below
  // would be by zero.
  if (frames < 2) fail("the local capture made no frames");
  // Frames are counted by the gaps between them: 151 frames over 5 s are 150 gaps, or 30 per
  // second.
  return {std::chrono::duration<double>(first - start).count(),
          (frames - 1) / std::chrono::duration<double>(last - first).count()};
}

Measure measureShare(double seconds) {
  Rig rig;
  rig.run(rig.a.service->startOutgoingCall(Rig::bobDevice()));
  if (!rig.pumpUntil([&] { return Rig::status(rig.b, CallStatus::incomingRinging); },
                     std::chrono::seconds(5)))
    fail("no ringing");
  rig.run(rig.b.service->acceptIncomingCall());
  if (!rig.pumpUntil(
          [&] {
            return Rig::status(rig.a, CallStatus::connected) &&
                   Rig::status(rig.b, CallStatus::connected);
          },
          std::chrono::seconds(10)))
    fail("the call did not connect");
  // Both sides know the call by the same id, so A's id also finds B's media peer.
  const std::string id = Rig::session(rig.a)->sessionId;
  // The call's own offer and answer are done before the share's offer.
  if (!rig.pumpUntil(
          [&] {
            return rig.a.service->mediaPeer(id)->connectionState() == "connected" &&
                   rig.b.service->mediaPeer(id)->connectionState() == "connected";
          },
          std::chrono::seconds(10)))
    fail("the call's media did not connect");
  struct Counter {
    std::atomic<int> frames{0};
    std::atomic<Clock::rep> firstAt{0};
  };
  // Shared with the sink, which may still be called after this function has returned.
  auto counter = std::make_shared<Counter>();
  rig.b.service->mediaPeer(id)->setVideoFrameSink(
      [counter](std::shared_ptr<const media::VideoFrame> frame) {
        // Frames of any other size are not counted, so the first-frame time runs until the picture
        // arrives at full size.
        if (frame->width != 1280 || frame->height != 720) return;
        if (counter->frames.fetch_add(1) == 0)
          counter->firstAt = Clock::now().time_since_epoch().count();
      });
  // The sink is already in place, so no early frame is missed, and the time includes the share's
  // own offer and answer.
  const auto start = Clock::now();
  rig.run(rig.a.service->toggleCallScreenShare(true, "test:1280x720"));
  if (!Rig::session(rig.a)->localScreenSharing) fail("the share did not start");
  if (!rig.pumpUntil([&] { return counter->frames > 0; }, std::chrono::seconds(10)))
    fail("the peer decoded no frames");
  const Clock::time_point first{Clock::duration(counter->firstAt.load())};
  rig.pumpFor(kSettle);
  // Frames up to here are subtracted: 45 now and 195 five seconds later give 30 per second.
  const int settled = counter->frames;
  const auto from = Clock::now();
  rig.pumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(seconds)));
  // Divides by the time that really passed, since pumping can run longer than asked.
  const double rate =
      (counter->frames - settled) / std::chrono::duration<double>(Clock::now() - from).count();
  rig.run(rig.a.service->hangupCall());
  return {std::chrono::duration<double>(first - start).count(), rate};
}

// Two instances in one namespace of their own, A calling B on 127.0.0.1; B's frames are read
// through its control channel, every 5 ms until the first one.
Measure measureInstances(const std::string& host, double seconds) {
  using zt::testing::Json;
  using zt::testing::Node;
  using zt::testing::NodeOptions;
  zt::testing::NetnsRig rig(1);
  const auto options = [&](const char* port) {
    // Both instances share one address, so their ports must differ. The test source's size must
    // agree with the sourceId shared below.
    return NodeOptions{
        .env = {"ZENTROVE_WEBRTC_LOOPBACK_ICE=1", "ZENTROVE_CAPTURE_TEST_SOURCES=1280x720",
                "ZENTROVE_CALL_TEST_TONE=440"},
        .args = {"--port", port},
        .program = host};
  };
  Node a(rig, 0, "Ann", options("53401"));
  Node b(rig, 0, "Ben", options("53402"));
  const auto state = [](Node& n) { return n.call({{"cmd", "callState"}}); };
  using zt::testing::eventually;
  // The port repeats the one Ben was started with, and the fingerprint is the one his node
  // reports.
  a.call({{"cmd", "call"},
          {"ip", "127.0.0.1"},
          {"port", 53402},
          {"https", true},
          {"fingerprint", b.fingerprint},
          {"alias", "Ben"}});
  if (!eventually([&] { return state(b).value("status", "") == "incomingRinging"; },
                  std::chrono::seconds(10)))
    fail("the instances' call did not ring");
  b.call({{"cmd", "accept"}});
  if (!eventually(
          [&] {
            // A state without mediaState yields a null value, which never equals "connected", so
            // the polling goes on instead of throwing.
            return state(a).value("mediaState", Json()) == "connected" &&
                   state(b).value("mediaState", Json()) == "connected";
          },
          std::chrono::seconds(15)))
    fail("the instances' media did not connect");
  const auto frames = [&] { return state(b)["screen"]["frames"].get<int>(); };
  const auto start = Clock::now();
  a.call({{"cmd", "share"}, {"enabled", true}, {"sourceId", "test:1280x720"}});
  if (!eventually([&] { return frames() > 0; }, std::chrono::seconds(10)))
    fail("the peer instance decoded no frames");
  // Taken when a poll sees the frame, so it includes up to one polling interval and the round trip
  // to B. In measureShare the sink itself stamps the frame.
  const auto first = Clock::now();
  std::this_thread::sleep_for(kSettle);
  const int settled = frames();
  // Here and at the end the clock is read after the count, so the delay of the query shifts both
  // ends alike and nearly cancels out.
  const auto from = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const int lastCount = frames();
  const auto last = Clock::now();
  a.call({{"cmd", "hangup"}});
  return {std::chrono::duration<double>(first - start).count(),
          (lastCount - settled) / std::chrono::duration<double>(last - from).count()};
}

// The local rate can be a divisor because measureLocal ends the bench when it has fewer than two
// frames. For example, 28.5 against 30 frames per second prints as 0.95.
void print(const char* what, const Measure& m, const Measure& local) {
  std::printf(
      "%-34s first frame %.3f s, %5.1f frames/s; vs local: frame rate %.2f, first frame "
      "+%.3f s\n",
      what, m.firstFrameSeconds, m.framesPerSecond, m.framesPerSecond / local.framesPerSecond,
      m.firstFrameSeconds - local.firstFrameSeconds);
}

}  // namespace
}  // namespace zt::app

int main(int argc, char** argv) {
  using namespace zt::app;
  double seconds = 5.0;
  std::string host = ZT_INSTANCE_HOST;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else {
      // Any argument other than --host with a path is taken as the seconds, and the last one wins.
      // Text that atof cannot read gives 0, and the local measurement then ends the bench for lack
      // of frames.
      seconds = std::atof(arg.c_str());
    }
  }
  zt::platform::capture::CaptureProvider provider({.listX11 = false, .testSources = {{1280, 720}}});
  // Runs first because the other figures are printed relative to it.
  const Measure local = measureLocal(provider, seconds);
  const Measure share = measureShare(seconds);
  std::printf("local capture:                     first frame %.3f s, %5.1f frames/s\n",
              local.firstFrameSeconds, local.framesPerSecond);
  print("share, two services, one process:", share, local);
  // Lacking a namespace is not a failure: the reason is printed and the exit status stays 0.
  if (auto why = zt::testing::NetnsRig::unavailable()) {
    std::printf("share, two instances: not measured (%s)\n", why->c_str());
    return 0;
  }
  print("share, two instances on loopback:", measureInstances(host, seconds), local);
  return 0;
}
