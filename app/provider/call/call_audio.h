#pragma once
// The audio of the program's calls: the desktop's sound server, or, when
// ZENTROVE_CALL_TEST_TONE names a frequency in Hz, that tone as the microphone and an analyser
// of what the peer sends (the end-to-end instance host reads it). ZENTROVE_WEBRTC_LOOPBACK_ICE
// keeps the call's ICE on 127.0.0.1.

#include <memory>

namespace zt::platform::media {
class AudioIO;
class ToneAnalyser;
}  // namespace zt::platform::media

namespace zt::app {

std::shared_ptr<platform::media::AudioIO> callAudio();
// Null unless the test tone is on.
std::shared_ptr<platform::media::ToneAnalyser> callToneAnalyser();
bool callLoopbackIce();

}  // namespace zt::app
