#pragma once
// ScreenCapture: the capture of a screen share, as the call services ask for it. The program's
// is a source of the capture provider (the chosen one, else the default) at the one-to-one
// quality's, or the group preset's, maximum size and frame rate.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/model/call/screen_share_quality.h"
#include "platform/media/media_peer.h"

namespace zt::platform::capture {
class CaptureProvider;
}

namespace zt::app {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The chosen source (none: the default) at the quality's size and rate. Throws when it cannot
  // capture.
  virtual std::shared_ptr<platform::media::VideoSource> open(std::optional<std::string> sourceId,
                                                             ScreenShareQuality quality) = 0;
};

// The capture provider's sources, at the one-to-one or at the group call's numbers.
class ProviderScreenCapture final : public ScreenCapture {
 public:
  enum class Numbers { oneToOne, group };
  ProviderScreenCapture(std::shared_ptr<const platform::capture::CaptureProvider> provider,
                        Numbers numbers)
      : _provider(std::move(provider)), _numbers(numbers) {}
  std::shared_ptr<platform::media::VideoSource> open(std::optional<std::string> sourceId,
                                                     ScreenShareQuality quality) override;

 private:
  std::shared_ptr<const platform::capture::CaptureProvider> _provider;
  Numbers _numbers;
};

// Throws an error whose text holds "NotSupportedError" when there is nothing to capture.
std::shared_ptr<platform::media::VideoSource> openScreenCapture(
    std::shared_ptr<const platform::capture::CaptureProvider> provider,
    const std::optional<std::string>& sourceId, ScreenShareQuality quality);
// The same for a group call's share, at the group preset's size and frame rate.
std::shared_ptr<platform::media::VideoSource> openGroupScreenCapture(
    std::shared_ptr<const platform::capture::CaptureProvider> provider,
    const std::optional<std::string>& sourceId, ScreenShareQuality quality);

}  // namespace zt::app
