#pragma once
// One microphone for several connections: the inner AudioIO's capture runs once, in a pipeline
// of its own, and every capture made here is fed copies of its samples (mono 16-bit at 48 kHz).
// Playback is the inner AudioIO's. The inner capture starts with the first capture made and
// stops when this object goes. A capture that cannot start or fails while it runs is replaced by
// silence, so the connections keep sending.

#include <memory>

#include "platform/media/audio_io.h"

namespace zt::platform::media {

std::shared_ptr<AudioIO> makeSharedCaptureAudio(std::shared_ptr<AudioIO> inner);

}  // namespace zt::platform::media
