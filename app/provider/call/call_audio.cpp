#include "app/provider/call/call_audio.h"

#include <cstdlib>
#include <string>

#include "platform/media/audio_io.h"
#include "platform/media/shared_capture_audio.h"

namespace zt::app {

namespace {

constexpr const char* kToneVariable = "ZENTROVE_CALL_TEST_TONE";
constexpr const char* kLoopbackIceVariable = "ZENTROVE_WEBRTC_LOOPBACK_ICE";

double testTone() {
  const char* value = std::getenv(kToneVariable);
  if (value == nullptr || *value == '\0') return 0;
  try {
    return std::stod(value);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

std::shared_ptr<platform::media::ToneAnalyser> callToneAnalyser() {
  static const std::shared_ptr<platform::media::ToneAnalyser> analyser =
      testTone() > 0 ? std::make_shared<platform::media::ToneAnalyser>() : nullptr;
  return analyser;
}

std::shared_ptr<platform::media::AudioIO> callAudio() {
  const double hz = testTone();
  if (hz > 0) return platform::media::AudioIO::tone(hz, callToneAnalyser());
  // In a pipeline of its own, so a microphone that cannot run stops neither the call's media
  // nor what it receives: silence goes out instead.
  return platform::media::makeSharedCaptureAudio(platform::media::AudioIO::system());
}

bool callLoopbackIce() {
  const char* value = std::getenv(kLoopbackIceVariable);
  return value != nullptr && std::string(value) == "1";
}

}  // namespace zt::app
