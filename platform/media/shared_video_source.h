#pragma once
// One screen capture for several connections: the inner source runs once, in a pipeline of its
// own, and every element made here is fed its frames (the pixel memory is shared, not copied).
// A connection that falls behind loses its oldest frames, never holding up the others. The
// capture starts with the first element made and stops when the last holder lets go.

#include <memory>

#include "platform/media/media_peer.h"

namespace zt::platform::media {

std::shared_ptr<VideoSource> makeSharedVideoSource(std::shared_ptr<VideoSource> inner);

}  // namespace zt::platform::media
