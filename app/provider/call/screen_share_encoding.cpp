/*
 * Holds the numbers for each screen share quality and applies them at four points: the capture
 * constraints, the running track, the SDP text and the RTP sender. One-to-one and group calls take
 * their values from separate tables, chosen by ScreenShareCopy, and position() maps a quality to
 * the row in them. Failures while setting up a track or sender are logged and swallowed, so a
 * share carries on with its earlier settings. Apart from the loggers, no state is kept.
 */
#include "app/provider/call/screen_share_encoding.h"

#include <cmath>
#include <exception>

#include "common/util/logger.h"

namespace zt::app {

namespace {

using platform::json::Json;

constexpr std::string_view kBalanced = "balanced";
constexpr std::string_view kMaintainResolution = "maintain-resolution";

// Clear and ultra differ here in their first size pair alone; rates and degradation are equal. The
// bandwidth tables below set them further apart.
constexpr ScreenCaptureProfile kSmoothProfile{960, 540, 1280, 720, 12.0, 15.0, 20.0, kBalanced};
constexpr ScreenCaptureProfile kClearProfile{1280, 720,  1920, 1080,
                                             16.0, 20.0, 24.0, kMaintainResolution};
constexpr ScreenCaptureProfile kUltraProfile{1920, 1080, 1920, 1080,
                                             16.0, 20.0, 24.0, kMaintainResolution};

// One-to-one bandwidths by position: SDP kbit/s, sender minimum bit/s.
constexpr int kOneToOneSdpKbps[] = {1800, 4500, 7600};
// Rows follow position(), as in the other tables, so a new quality needs a row in each of them and
// a change there.
constexpr std::int64_t kOneToOneMinBitrate[] = {900000, 1800000, 2800000};

// Group frame rates fall as the size rises: the bitrate is spent on sharpness.
constexpr GroupCallScreenSharePreset kGroupPresets[] = {
    {960, 540, 12, 700000}, {1280, 720, 10, 1500000}, {1920, 1080, 8, 2500000}};

// Values outside the enum are pulled to the nearest end, so the result is 0, 1 or 2 and stays
// inside the three-row tables.
int position(ScreenShareQuality quality) {
  const int index = static_cast<int>(quality);
  if (index > 1) return 2;
  if (index > 0) return 1;
  return 0;
}

// Built on first use, so it does not depend on the order in which static objects of other files
// are initialised.
const common::Logger& callLogger() {
  static const common::Logger logger("Zentrove.CallService");
  return logger;
}

const common::Logger& groupCallLogger() {
  static const common::Logger logger("Zentrove.GroupCallService");
  return logger;
}

// The group preset rows carry no degradation preference, so it is derived from the quality here.
std::string_view groupDegradation(ScreenShareQuality quality) {
  return quality == ScreenShareQuality::smooth ? kBalanced : kMaintainResolution;
}

Json idealMax(const Json& ideal, const Json& max) {
  Json pair = Json::object();
  pair["ideal"] = ideal;
  pair["max"] = max;
  return pair;
}

// substr shortens to the line's length, so a line shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

}  // namespace

const ScreenCaptureProfile& screenCaptureProfile(ScreenShareQuality quality) {
  // The pointers lead to constants with static storage, so the returned reference stays valid for
  // the whole run.
  static constexpr const ScreenCaptureProfile* kProfiles[] = {&kSmoothProfile, &kClearProfile,
                                                              &kUltraProfile};
  return *kProfiles[position(quality)];
}

const GroupCallScreenSharePreset& groupCallScreenSharePreset(ScreenShareQuality quality) {
  return kGroupPresets[position(quality)];
}

int screenShareSdpBandwidth(ScreenShareCopy copy, ScreenShareQuality quality) {
  if (copy == ScreenShareCopy::oneToOne) return kOneToOneSdpKbps[position(quality)];
  // The group value is derived from the sender bitrate, so the two limits agree: 1500000 bit/s
  // gives 1500 kbit/s.
  return static_cast<int>(
      std::lround(static_cast<double>(groupCallScreenSharePreset(quality).bitrate) / 1000.0));
}

Json buildDisplayMediaConstraints(ScreenShareCopy copy, const std::optional<std::string>& sourceId,
                                  ScreenShareQuality quality) {
  Json mandatory = Json::object();
  if (copy == ScreenShareCopy::oneToOne) {
    const ScreenCaptureProfile& p = screenCaptureProfile(quality);
    mandatory["minWidth"] = p.minWidth;
    mandatory["minHeight"] = p.minHeight;
    mandatory["maxWidth"] = p.maxWidth;
    mandatory["maxHeight"] = p.maxHeight;
    mandatory["minFrameRate"] = p.minFrameRate;
    mandatory["maxFrameRate"] = p.maxFrameRate;
    mandatory["frameRate"] = p.frameRate;
  } else {
    // Minimum and maximum are the same here, which pins size and rate to the preset; the
    // one-to-one branch leaves a range.
    const GroupCallScreenSharePreset& p = groupCallScreenSharePreset(quality);
    mandatory["minWidth"] = p.width;
    mandatory["minHeight"] = p.height;
    mandatory["maxWidth"] = p.width;
    mandatory["maxHeight"] = p.height;
    mandatory["minFrameRate"] = p.frameRate;
    mandatory["maxFrameRate"] = p.frameRate;
    mandatory["frameRate"] = p.frameRate;
  }
  Json video = Json::object();
  // With no id, or an empty one, deviceId is left out altogether, so no particular source is
  // demanded.
  if (sourceId && !sourceId->empty()) {
    Json exact = Json::object();
    exact["exact"] = *sourceId;
    video["deviceId"] = std::move(exact);
  }
  video["mandatory"] = std::move(mandatory);
  Json constraints = Json::object();
  constraints["audio"] = false;
  constraints["video"] = std::move(video);
  return constraints;
}

Json screenTrackConstraints(ScreenShareCopy copy, ScreenShareQuality quality) {
  Json constraints = Json::object();
  if (copy == ScreenShareCopy::oneToOne) {
    const ScreenCaptureProfile& p = screenCaptureProfile(quality);
    // The profile's minimum size serves as the ideal and its maximum as the upper bound, so the
    // track may grow beyond the ideal.
    constraints["width"] = idealMax(p.minWidth, p.maxWidth);
    constraints["height"] = idealMax(p.minHeight, p.maxHeight);
    constraints["frameRate"] =
        idealMax(static_cast<int>(p.frameRate), static_cast<int>(p.maxFrameRate));
  } else {
    const GroupCallScreenSharePreset& p = groupCallScreenSharePreset(quality);
    constraints["width"] = idealMax(p.width, p.width);
    constraints["height"] = idealMax(p.height, p.height);
    constraints["frameRate"] = idealMax(p.frameRate, p.frameRate);
  }
  return constraints;
}

// Catches whatever the track throws and logs it under the logger of the call kind, so callers
// cannot learn of the failure from here.
void applyScreenTrackConstraints(ScreenShareCopy copy, ScreenShareQuality quality,
                                 ScreenVideoTrack& track) {
  try {
    track.applyConstraints(screenTrackConstraints(copy, quality));
  } catch (...) {
    const std::string error = common::describeException(std::current_exception());
    if (copy == ScreenShareCopy::oneToOne) {
      callLogger().warning("[CALL][SCREEN] track constraints apply failed", error);
    } else {
      groupCallLogger().warning("group call screen constraints apply failed", error);
    }
  }
}

std::string tuneSdpForScreenShare(ScreenShareCopy copy, std::string_view sdp, bool sharing,
                                  ScreenShareQuality quality) {
  if (!sharing || sdp.empty()) return std::string(sdp);
  // The output list holds views, so this string has to live until the text is joined at the end.
  const std::string bandwidth = "b=AS:" + std::to_string(screenShareSdpBandwidth(copy, quality));
  std::vector<std::string_view> lines;
  // Splits on CRLF alone. Text ending in CRLF yields an empty last line, which makes the joined
  // result end in CRLF again.
  for (std::size_t start = 0;;) {
    const std::size_t end = sdp.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(sdp.substr(start));
      break;
    }
    lines.push_back(sdp.substr(start, end - start));
    start = end + 2;
  }
  // Each video section ends up with one bandwidth line: old ones are dropped and the new one
  // goes after the first "c=" line; a section without "c=" keeps it where its first old one was.
  std::vector<std::string_view> out;
  bool video = false;
  bool placed = false;
  constexpr std::size_t kNoSlot = std::string_view::npos;
  std::size_t oldSlot = kNoSlot;
  // Handles a video section that had an old bandwidth line but no "c=" line. The slot is still
  // right at this point because lines have only been appended after it.
  const auto closeSection = [&] {
    if (video && !placed && oldSlot != kNoSlot) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(oldSlot), bandwidth);
    }
  };
  // For one-to-one clear, "m=video", "b=AS:500", "c=IN" becomes "m=video", "c=IN", "b=AS:4500".
  // Lines before the first "m=" and in other sections are copied as they are, and a video section
  // with neither "c=" nor "b=AS:" gets no bandwidth.
  for (const std::string_view line : lines) {
    if (startsWith(line, "m=")) {
      // Has to run before the flags are reset, since it reads those of the section just finished.
      closeSection();
      video = startsWith(line, "m=video");
      placed = false;
      oldSlot = kNoSlot;
    }
    if (video && startsWith(line, "b=AS:")) {
      // Remembers an index into the output, not the input, and just for the first old line; later
      // ones are dropped without a trace.
      if (!placed && oldSlot == kNoSlot) oldSlot = out.size();
      continue;
    }
    out.push_back(line);
    if (video && !placed && startsWith(line, "c=")) {
      out.push_back(bandwidth);
      placed = true;
    }
  }
  // The last section has no following "m=" line to close it.
  closeSection();
  std::string text;
  text.reserve(sdp.size() + 32);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += out[i];
  }
  return text;
}

// Reads the sender's current parameters, changes the limits and writes the whole set back, so
// fields not touched here keep their values. A null sender is ignored.
void applyScreenSenderParameters(ScreenShareCopy copy, ScreenSender* sender,
                                 ScreenShareQuality quality) {
  if (sender == nullptr) return;
  const bool oneToOne = copy == ScreenShareCopy::oneToOne;
  try {
    RtpSendParameters parameters = sender->parameters();
    // Without an entry the loop below would set nothing and the limits would be lost.
    if (parameters.encodings.empty()) parameters.encodings.emplace_back();
    std::int64_t maxBitrate = 0;
    std::optional<std::int64_t> minBitrate;
    int maxFps = 0;
    std::string_view degradation;
    if (oneToOne) {
      const ScreenCaptureProfile& p = screenCaptureProfile(quality);
      // Taken from the SDP table, so both limits match: 4500 kbit/s becomes 4500000 bit/s, with
      // 1800000 as the minimum for the same quality.
      maxBitrate = std::int64_t{kOneToOneSdpKbps[position(quality)]} * 1000;
      minBitrate = kOneToOneMinBitrate[position(quality)];
      maxFps = static_cast<int>(p.maxFrameRate);
      degradation = p.degradationPreference;
    } else {
      const GroupCallScreenSharePreset& p = groupCallScreenSharePreset(quality);
      maxBitrate = p.bitrate;
      maxFps = p.frameRate;
      degradation = groupDegradation(quality);
    }
    for (RtpEncodingParameters& encoding : parameters.encodings) {
      encoding.maxBitrate = maxBitrate;
      // Group calls set no minimum, so one already present in the encoding remains.
      if (minBitrate) encoding.minBitrate = *minBitrate;
      encoding.maxFramerate = maxFps;
      encoding.priority = "high";
    }
    parameters.degradationPreference = std::string(degradation);
    // A false result is not treated as an error; it shows up in the one-to-one log line and is
    // dropped for group calls.
    const bool applied = sender->setParameters(parameters);
    if (oneToOne) {
      // minBitrate may be dereferenced here because the one-to-one branch above has filled it.
      callLogger().info(
          "[CALL][SCREEN] sender params applied=" + std::string(applied ? "true" : "false") +
          " quality=" + screenShareQualityText(quality) + " maxBitrate=" +
          std::to_string(maxBitrate) + " minBitrate=" + std::to_string(*minBitrate) +
          " maxFps=" + std::to_string(maxFps) + " degradation=" + std::string(degradation));
    }
  } catch (...) {
    const std::string error = common::describeException(std::current_exception());
    if (oneToOne) {
      callLogger().warning("[CALL][SCREEN] set sender parameters failed", error);
    } else {
      groupCallLogger().warning("group call screen sender parameter apply failed", error);
    }
  }
}

}  // namespace zt::app
