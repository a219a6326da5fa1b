// Screen share at 1280x720 between two call services with real media on loopback: how long
// the first frame takes to reach the peer and how many frames per second it decodes, against
// the same capture read locally (no encoding, no network) in the same run.
//
//   zt_screen_share_bench [seconds per measurement, default 5]

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/provider/call/screen_share_encoding.h"
#include "platform/capture/capture_provider.h"
#include "tests/support/call_pair_rig.h"

namespace zt::app {
namespace {

namespace media = platform::media;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "screen_share bench: %s\n", why);
  std::exit(2);
}

struct Measure {
  double firstFrameSeconds = 0;
  double framesPerSecond = 0;
};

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
  const auto source = provider.findSource("test:1280x720");
  const auto& profile = screenCaptureProfile(ScreenShareQuality::clear);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* bin = provider.createCaptureBin(*source, {profile.maxWidth, profile.maxHeight},
                                              static_cast<int>(profile.frameRate));
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), bin, sink, nullptr);
  gst_element_link(bin, sink);
  const auto start = Clock::now();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  int frames = 0;
  Clock::time_point first{};
  Clock::time_point last{};
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND);
    if (!sample) break;
    last = Clock::now();
    if (frames++ == 0) first = last;
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  if (frames < 2) fail("the local capture made no frames");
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
    std::atomic<Clock::rep> lastAt{0};
  };
  auto counter = std::make_shared<Counter>();
  rig.b.service->mediaPeer(id)->setVideoFrameSink(
      [counter](std::shared_ptr<const media::VideoFrame> frame) {
        if (frame->width != 1280 || frame->height != 720) return;
        const auto now = Clock::now().time_since_epoch().count();
        if (counter->frames.fetch_add(1) == 0) counter->firstAt = now;
        counter->lastAt = now;
      });
  const auto start = Clock::now();
  rig.run(rig.a.service->toggleCallScreenShare(true, "test:1280x720"));
  if (!Rig::session(rig.a)->localScreenSharing) fail("the share did not start");
  rig.pumpUntil([&] { return Clock::now() - start > std::chrono::duration<double>(seconds); },
                std::chrono::seconds(static_cast<int>(seconds) + 5));
  if (counter->frames < 2) fail("the peer decoded no frames");
  const Clock::time_point first{Clock::duration(counter->firstAt.load())};
  const Clock::time_point last{Clock::duration(counter->lastAt.load())};
  rig.run(rig.a.service->hangupCall());
  return {std::chrono::duration<double>(first - start).count(),
          (counter->frames - 1) / std::chrono::duration<double>(last - first).count()};
}

}  // namespace
}  // namespace zt::app

int main(int argc, char** argv) {
  using namespace zt::app;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  zt::platform::capture::CaptureProvider provider({.listX11 = false, .testSources = {{1280, 720}}});
  const Measure local = measureLocal(provider, seconds);
  const Measure share = measureShare(seconds);
  std::printf("local capture:  first frame %.3f s, %.1f frames/s\n", local.firstFrameSeconds,
              local.framesPerSecond);
  std::printf("screen share:   first frame %.3f s, %.1f frames/s (1280x720 at clear)\n",
              share.firstFrameSeconds, share.framesPerSecond);
  std::printf("share/local:    frame rate %.2f, first frame +%.3f s\n",
              share.framesPerSecond / local.framesPerSecond,
              share.firstFrameSeconds - local.firstFrameSeconds);
  return 0;
}
