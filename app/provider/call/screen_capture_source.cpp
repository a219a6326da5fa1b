/*
 * Turns an optional source id and a quality into a video source for the media layer. The source is
 * looked up at once, so a missing one throws to whoever opens the share, while the GStreamer bin
 * is made later, when makeElement is called. The one-to-one and group paths share the lookup and
 * the source class and differ in the table that gives the maximum size and frame rate.
 */
#include "app/provider/call/screen_capture_source.h"

#include <stdexcept>

#include "app/provider/call/screen_share_encoding.h"
#include "platform/capture/capture_provider.h"

namespace zt::app {

namespace {

namespace capture = platform::capture;

// Keeps what the bin needs until it is asked for. It shares ownership of the provider, because
// makeElement can run long after the opening function has returned.
class CaptureVideoSource final : public platform::media::VideoSource {
 public:
  CaptureVideoSource(std::shared_ptr<const capture::CaptureProvider> provider,
                     capture::CaptureSource source, capture::CaptureSize maximum, int frameRate)
      : _provider(std::move(provider)),
        _source(std::move(source)),
        _maximum(maximum),
        _frameRate(frameRate) {}

  // Nothing is cached: a second call asks the provider for another bin with the same settings.
  GstElement* makeElement() override {
    return _provider->createCaptureBin(_source, _maximum, _frameRate);
  }

 private:
  std::shared_ptr<const capture::CaptureProvider> _provider;
  capture::CaptureSource _source;
  capture::CaptureSize _maximum;
  int _frameRate;
};

}  // namespace

namespace {

// An empty id counts as none and selects the default source. An unknown id is not replaced by the
// default: it throws with the id in the text, so the user never shares a different screen than the
// one chosen.
capture::CaptureSource findSource(const capture::CaptureProvider& provider,
                                  const std::optional<std::string>& sourceId) {
  const std::optional<capture::CaptureSource> source =
      sourceId && !sourceId->empty() ? provider.findSource(*sourceId) : provider.defaultSource();
  if (!source)
    throw std::runtime_error("NotSupportedError: no screen or window to capture" +
                             (sourceId ? " (" + *sourceId + ")" : std::string()));
  return *source;
}

}  // namespace

std::shared_ptr<platform::media::VideoSource> openScreenCapture(
    std::shared_ptr<const capture::CaptureProvider> provider,
    const std::optional<std::string>& sourceId, ScreenShareQuality quality) {
  // The lookup comes before provider is moved into the new object below; afterwards the pointer
  // would be null.
  capture::CaptureSource source = findSource(*provider, sourceId);
  // The profile's maximum is a scaling target: a smaller window is sent at its own size.
  const ScreenCaptureProfile& profile = screenCaptureProfile(quality);
  return std::make_shared<CaptureVideoSource>(
      std::move(provider), std::move(source),
      capture::CaptureSize{profile.maxWidth, profile.maxHeight},
      static_cast<int>(profile.frameRate));
}

std::shared_ptr<platform::media::VideoSource> openGroupScreenCapture(
    std::shared_ptr<const capture::CaptureProvider> provider,
    const std::optional<std::string>& sourceId, ScreenShareQuality quality) {
  capture::CaptureSource source = findSource(*provider, sourceId);
  // The preset's size is a scaling target too, not a minimum that a small window would fail.
  const GroupCallScreenSharePreset& preset = groupCallScreenSharePreset(quality);
  return std::make_shared<CaptureVideoSource>(std::move(provider), std::move(source),
                                              capture::CaptureSize{preset.width, preset.height},
                                              preset.frameRate);
}

// Passes a copy of _provider, so the same object can open one share after another. Errors from the
// lookup pass through to the caller.
std::shared_ptr<platform::media::VideoSource> ProviderScreenCapture::open(
    std::optional<std::string> sourceId, ScreenShareQuality quality) {
  return _numbers == Numbers::group ? openGroupScreenCapture(_provider, sourceId, quality)
                                    : openScreenCapture(_provider, sourceId, quality);
}

}  // namespace zt::app
