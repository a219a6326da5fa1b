/*
 * Supplies the two ends of a call's audio as GStreamer bins, and measures how much of what was
 * played is one frequency. Three AudioIO variants build their bins through parseBin(): the
 * desktop's devices, a test tone, or descriptions given by the caller. With the tone variant,
 * played audio ends in an appsink whose callback feeds a shared ToneAnalyser. The analyser keeps
 * the newest window in a ring under its mutex, and level() filters a copy of it.
 */
#include "platform/media/audio_io.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "platform/media/gst_support.h"

namespace zt::platform::media {

namespace {

// Below this RMS (of 32768) the window counts as silence, whatever its spectrum.
constexpr double kSilenceRms = 30.0;

// The pulled sample belongs to this callback and is released on the way out. Sizes are in bytes,
// so a 960-byte buffer feeds 480 samples.
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
  auto& analyser = *static_cast<std::shared_ptr<ToneAnalyser>*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    analyser->feed(reinterpret_cast<const std::int16_t*>(map.data), map.size / 2);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Called by the appsink when it drops its callbacks. Each tap holds its own shared_ptr on the
// heap, so the analyser outlives the ToneAudio that made the bin.
void freeAnalyser(gpointer data) {
  delete static_cast<std::shared_ptr<ToneAnalyser>*>(data);
}

class SystemAudio final : public AudioIO {
 public:
  GstElement* makeCapture() override {
    return parseBin("autoaudiosrc ! audioconvert ! audioresample");
  }
  GstElement* makePlayback() override {
    return parseBin("audioconvert ! audioresample ! autoaudiosink");
  }
};

class ToneAudio final : public AudioIO {
 public:
  ToneAudio(double hz, std::shared_ptr<ToneAnalyser> analyser)
      : _hz(hz), _analyser(std::move(analyser)) {}

  GstElement* makeCapture() override {
    return parseBin("audiotestsrc is-live=true wave=sine volume=0.4 freq=" + std::to_string(_hz));
  }

  GstElement* makePlayback() override {
    // The caps force exactly the format feed() expects, whatever the decoder delivers.
    GstElement* bin =
        parseBin("audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=" +
                 std::to_string(ToneAnalyser::kSampleRate) + " ! appsink name=tap sync=false");
    GstElement* tap = gst_bin_get_by_name(GST_BIN(bin), "tap");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(tap), &callbacks,
                               new std::shared_ptr<ToneAnalyser>(_analyser), freeAnalyser);
    gst_object_unref(tap);
    return bin;
  }

 private:
  double _hz;
  std::shared_ptr<ToneAnalyser> _analyser;
};

class DescribedAudio final : public AudioIO {
 public:
  DescribedAudio(std::string capture, std::string playback)
      : _capture(std::move(capture)), _playback(std::move(playback)) {}
  GstElement* makeCapture() override { return parseBin(_capture); }
  GstElement* makePlayback() override { return parseBin(_playback); }

 private:
  std::string _capture, _playback;
};

}  // namespace

// _next is the next slot to write and, once the ring is full, also the oldest sample. With _next
// at 4000, 960 samples fill 4000..4799 and 0..159, leaving _next at 160.
void ToneAnalyser::feed(const std::int16_t* samples, std::size_t count) {
  std::lock_guard lock(_mutex);
  for (std::size_t i = 0; i < count; ++i) {
    _ring[_next] = samples[i];
    _next = (_next + 1) % kWindow;
  }
  _fed += count;
}

std::size_t ToneAnalyser::fed() const {
  std::lock_guard lock(_mutex);
  return _fed;
}

// Gives 0 until a whole window of 4800 samples has arrived. The lock covers only the copy, so
// feed() is not held up by the arithmetic.
double ToneAnalyser::level(double hz) const {
  std::vector<double> window;
  {
    std::lock_guard lock(_mutex);
    if (_fed < kWindow) return 0.0;
    window.reserve(kWindow);
    // Oldest first: the filter needs the samples in order.
    for (std::size_t i = 0; i < kWindow; ++i) window.push_back(_ring[(_next + i) % kWindow]);
  }
  const double n = static_cast<double>(window.size());
  double energy = 0;
  for (double x : window) energy += x * x;
  if (std::sqrt(energy / n) < kSilenceRms) return 0.0;
  const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * hz / kSampleRate);
  double s1 = 0, s2 = 0;
  for (double x : window) {
    const double s = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // Two equally loud tones that fit the window in whole cycles, such as 440 and 660 Hz, score 0.5
  // each, above kHeardLevel.
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // A pure tone at `hz` gives power = n * energy / 2.
  return std::min(1.0, power / (n * energy / 2.0));
}

std::shared_ptr<AudioIO> AudioIO::system() {
  return std::make_shared<SystemAudio>();
}

std::shared_ptr<AudioIO> AudioIO::fromDescriptions(std::string capture, std::string playback) {
  return std::make_shared<DescribedAudio>(std::move(capture), std::move(playback));
}

std::shared_ptr<AudioIO> AudioIO::tone(double hz, std::shared_ptr<ToneAnalyser> analyser) {
  return std::make_shared<ToneAudio>(hz, std::move(analyser));
}

}  // namespace zt::platform::media
