#pragma once
// AudioIO: where a call's audio comes from and goes to. The program uses the desktop's sound
// server (autoaudiosrc / autoaudiosink: PulseAudio or PipeWire); tests use a tone of their own
// and an analyser that tells whether a frequency is heard, so two peers can check each other
// without sound hardware.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace zt::platform::media {

// Goertzel power of one frequency over the newest samples, relative to the window's energy.
class ToneAnalyser {
 public:
  static constexpr int kSampleRate = 48000;
  // 100 ms: long enough to tell 440 Hz from 660 Hz, short enough to notice a mute at once.
  static constexpr std::size_t kWindow = kSampleRate / 10;

  // Mono 16-bit samples at kSampleRate, from any thread.
  void feed(const std::int16_t* samples, std::size_t count);
  // Share of the window's energy at `hz` (0..1); 0 without samples or in silence.
  double level(double hz) const;
  bool hears(double hz) const { return level(hz) > kHeardLevel; }
  // Samples seen in total.
  std::size_t fed() const;

 private:
  static constexpr double kHeardLevel = 0.25;
  mutable std::mutex _mutex;
  std::vector<std::int16_t> _ring = std::vector<std::int16_t>(kWindow);
  std::size_t _next = 0;
  std::size_t _fed = 0;
};

class AudioIO {
 public:
  virtual ~AudioIO() = default;
  // A source bin with one "src" pad of raw audio.
  virtual GstElement* makeCapture() = 0;
  // A sink bin with one "sink" pad taking raw audio; one per remote audio track.
  virtual GstElement* makePlayback() = 0;

  // The desktop's microphone and speakers.
  static std::shared_ptr<AudioIO> system();
  // A sine tone of `hz` as the microphone; playback goes into `analyser`.
  static std::shared_ptr<AudioIO> tone(double hz, std::shared_ptr<ToneAnalyser> analyser);
  // Both ends from pipeline descriptions ("audiotestsrc", "fakesink").
  static std::shared_ptr<AudioIO> fromDescriptions(std::string capture, std::string playback);
};

}  // namespace zt::platform::media
