// The analyser the call tests listen with: which frequencies it hears in synthetic windows.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/media/audio_io.h"

namespace zt::platform::media {
namespace {

// Adds up one sine per part, each given as frequency in Hz and amplitude, sampled at the
// analyser's own rate. Every part starts at phase zero, so sample 0 is 0.
std::vector<std::int16_t> tones(std::vector<std::pair<double, double>> parts, std::size_t count) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    double x = 0;
    for (auto [hz, amplitude] : parts) {
      x += amplitude *
           std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / ToneAnalyser::kSampleRate);
    }
    // The cast does not clamp, so the amplitudes of a case must add up to no more than 32767; the
    // case with both tones reaches at most 16000.
    out[i] = static_cast<std::int16_t>(x);
  }
  return out;
}

TEST(ToneAnalyserTest, HearsTheFrequenciesOfTheNewestWindowOnly) {
  const struct {
    const char* name;
    std::vector<std::pair<double, double>> parts;
    bool hears440;
    bool hears660;
  } cases[] = {
      {"440 alone", {{440, 12000}}, true, false},
      {"660 alone", {{660, 12000}}, false, true},
      {"both", {{440, 8000}, {660, 8000}}, true, true},
      {"450 is not 440", {{450, 12000}}, false, false},
      {"a whisper counts as silence", {{440, 20}}, false, false},
  };
  for (const auto& c : cases) {
    ToneAnalyser analyser;
    // Two windows go in with a single call, so feed() must also cope with more samples than one
    // window holds.
    const auto samples = tones(c.parts, ToneAnalyser::kWindow * 2);
    analyser.feed(samples.data(), samples.size());
    EXPECT_EQ(analyser.hears(440), c.hears440) << c.name << ": " << analyser.level(440);
    EXPECT_EQ(analyser.hears(660), c.hears660) << c.name << ": " << analyser.level(660);
  }

  // Less than a window heard so far: nothing yet. Silence after a tone: the tone is gone.
  ToneAnalyser analyser;
  const auto tone = tones({{440, 12000}}, ToneAnalyser::kWindow);
  // One sample short of a window, which must still read as level 0. The single sample fed next
  // completes it; that sample is the zero the tone starts with, too small a break to hide the
  // tone.
  analyser.feed(tone.data(), tone.size() - 1);
  EXPECT_EQ(analyser.level(440), 0.0);
  analyser.feed(tone.data(), 1);
  EXPECT_TRUE(analyser.hears(440));
  const std::vector<std::int16_t> silence(ToneAnalyser::kWindow, 0);
  // A whole window of zeros pushes out every sample of the tone. fed() still counts them all:
  // (kWindow - 1) + 1 + kWindow = 2 * kWindow.
  analyser.feed(silence.data(), silence.size());
  EXPECT_FALSE(analyser.hears(440));
  EXPECT_EQ(analyser.fed(), 2 * ToneAnalyser::kWindow);
}

}  // namespace
}  // namespace zt::platform::media
