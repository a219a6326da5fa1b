#pragma once
// The program's screen-share capture: a source of the capture provider (the chosen one, else
// the default) at the one-to-one quality's maximum size and frame rate, as the call's video.

#include <memory>
#include <optional>
#include <string>

#include "app/model/call/screen_share_quality.h"
#include "platform/media/media_peer.h"

namespace zt::platform::capture {
class CaptureProvider;
}

namespace zt::app {

// Throws an error whose text holds "NotSupportedError" when there is nothing to capture.
std::shared_ptr<platform::media::VideoSource> openScreenCapture(
    std::shared_ptr<const platform::capture::CaptureProvider> provider,
    const std::optional<std::string>& sourceId, ScreenShareQuality quality);
// The same for a group call's share, at the group preset's size and frame rate.
std::shared_ptr<platform::media::VideoSource> openGroupScreenCapture(
    std::shared_ptr<const platform::capture::CaptureProvider> provider,
    const std::optional<std::string>& sourceId, ScreenShareQuality quality);

}  // namespace zt::app
