#pragma once
// The numbers a screen share's quality turns into for the WebRTC layer: capture constraints,
// track constraints, the SDP bandwidth line and the screen sender's encodings. The one-to-one
// call and the group call each have their own numbers (ScreenShareCopy picks which).
// The WebRTC objects are reached through the two small interfaces below, so all of this is
// pure code that tests drive without a media engine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/call/screen_share_quality.h"
#include "platform/json/codec.h"

namespace zt::app {

enum class ScreenShareCopy { oneToOne, group };

// One-to-one capture profile.
struct ScreenCaptureProfile {
  int minWidth = 0;
  int minHeight = 0;
  int maxWidth = 0;
  int maxHeight = 0;
  double minFrameRate = 0;
  double frameRate = 0;
  double maxFrameRate = 0;
  std::string_view degradationPreference{};
};

// Group preset: the size is both the minimum and the maximum.
struct GroupCallScreenSharePreset {
  int width = 0;
  int height = 0;
  int frameRate = 0;
  std::int64_t bitrate = 0;
};

const ScreenCaptureProfile& screenCaptureProfile(ScreenShareQuality quality);
const GroupCallScreenSharePreset& groupCallScreenSharePreset(ScreenShareQuality quality);
// kbit/s written into "b=AS:" lines.
int screenShareSdpBandwidth(ScreenShareCopy copy, ScreenShareQuality quality);

struct RtpEncodingParameters {
  bool active = true;
  int numTemporalLayers = 1;
  std::optional<double> scaleResolutionDownBy{};
  std::optional<std::int64_t> maxBitrate{};
  std::optional<std::int64_t> minBitrate{};
  std::optional<int> maxFramerate{};
  std::string priority = "low";
};

struct RtpSendParameters {
  std::vector<RtpEncodingParameters> encodings{};
  std::string degradationPreference{};
};

// The captured screen track; applyConstraints throws when the track refuses them.
class ScreenVideoTrack {
 public:
  virtual ~ScreenVideoTrack() = default;
  virtual void applyConstraints(const platform::json::Json& constraints) = 0;
};

// The RTP sender of the screen track; setParameters answers whether the layer took them.
class ScreenSender {
 public:
  virtual ~ScreenSender() = default;
  virtual RtpSendParameters parameters() const = 0;
  virtual bool setParameters(const RtpSendParameters& parameters) = 0;
};

// {"audio": false, "video": {["deviceId": {"exact": id}], "mandatory": {...}}}; an empty or
// absent source id leaves the platform's default source.
platform::json::Json buildDisplayMediaConstraints(ScreenShareCopy copy,
                                                  const std::optional<std::string>& sourceId,
                                                  ScreenShareQuality quality);

// {"width": {ideal, max}, "height": {ideal, max}, "frameRate": {ideal, max}}.
platform::json::Json screenTrackConstraints(ScreenShareCopy copy, ScreenShareQuality quality);

// Best effort: a refusal is logged and the share goes on with what the capture produced.
void applyScreenTrackConstraints(ScreenShareCopy copy, ScreenShareQuality quality,
                                 ScreenVideoTrack& track);

// While sharing, every video section carries exactly one "b=AS:<kbit/s>" line, right after its
// first "c=" line (or in place of its first old "b=AS:" line when it has no "c=" line); other
// sections and session-level lines are left alone. Lines are split at CR LF.
std::string tuneSdpForScreenShare(ScreenShareCopy copy, std::string_view sdp, bool sharing,
                                  ScreenShareQuality quality);

// Sets bitrates, frame rate and priority on every encoding of the screen sender (one default
// encoding when it lists none) and its degradation preference. No sender: nothing happens.
// Best effort: a failure is logged.
void applyScreenSenderParameters(ScreenShareCopy copy, ScreenSender* sender,
                                 ScreenShareQuality quality);

}  // namespace zt::app
