/*
 * Checks the numbers a screen share is encoded with, from capture to sender. Table cases feed a
 * copy and a quality into the constraint builders and the SDP tuner and compare whole output
 * texts; the sender cases read back the parameters that were set. The same quality can give
 * different figures for the one-to-one and the group copy, so both appear in the tables.
 * RecordingTrack and RecordingSender keep what they receive and can be told to throw, which shows
 * that a failure ends in a log line and not in an exception.
 */
#include "app/provider/call/screen_share_encoding.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/log_capture.h"

namespace zt::app {
namespace {

using platform::json::Json;
using Copy = ScreenShareCopy;
using Q = ScreenShareQuality;

TEST(ScreenShareQualityTest, NamesReadBackAndUnknownNamesReadAsClear) {
  for (const Q q : {Q::smooth, Q::clear, Q::ultra}) {
    EXPECT_EQ(screenShareQualityFromName(screenShareQualityName(q)), q);
  }
  EXPECT_EQ(screenShareQualityFromName("4k"), Q::clear);
  EXPECT_EQ(screenShareQualityText(Q::ultra), "ScreenShareQuality.ultra");
}

// The expected text is compared as dumped, so member order and number form count as well as
// values: the one-to-one cases print rates as 16.0, the group cases as 8.
struct ConstraintCase {
  Copy copy;
  Q quality;
  // An empty source and an absent one both leave deviceId out; a non-empty one becomes an exact
  // match, as with "screen:1".
  std::optional<std::string> source;
  const char* expected;
};

// Quality alone doesn't fix the size range: clear allows 1280x720 up to 1920x1080 for one-to-one,
// but pins 1280x720 as both minimum and maximum for a group.
TEST(ScreenShareConstraintsTest, DisplayMediaConstraintsFollowTheCopyAndQuality) {
  const ConstraintCase cases[] = {
      {Copy::oneToOne, Q::smooth, "screen:1",
       R"({"audio":false,"video":{"deviceId":{"exact":"screen:1"},"mandatory":{"minWidth":960,)"
       R"("minHeight":540,"maxWidth":1280,"maxHeight":720,"minFrameRate":12.0,)"
       R"("maxFrameRate":20.0,"frameRate":15.0}}})"},
      {Copy::oneToOne, Q::clear, "",
       R"({"audio":false,"video":{"mandatory":{"minWidth":1280,"minHeight":720,"maxWidth":1920,)"
       R"("maxHeight":1080,"minFrameRate":16.0,"maxFrameRate":24.0,"frameRate":20.0}}})"},
      {Copy::oneToOne, Q::ultra, std::nullopt,
       R"({"audio":false,"video":{"mandatory":{"minWidth":1920,"minHeight":1080,"maxWidth":1920,)"
       R"("maxHeight":1080,"minFrameRate":16.0,"maxFrameRate":24.0,"frameRate":20.0}}})"},
      {Copy::group, Q::ultra, std::nullopt,
       R"({"audio":false,"video":{"mandatory":{"minWidth":1920,"minHeight":1080,"maxWidth":1920,)"
       R"("maxHeight":1080,"minFrameRate":8,"maxFrameRate":8,"frameRate":8}}})"},
      {Copy::group, Q::clear, "window:7",
       R"({"audio":false,"video":{"deviceId":{"exact":"window:7"},"mandatory":{"minWidth":1280,)"
       R"("minHeight":720,"maxWidth":1280,"maxHeight":720,"minFrameRate":10,"maxFrameRate":10,)"
       R"("frameRate":10}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildDisplayMediaConstraints(c.copy, c.source, c.quality).dump(), c.expected)
        << screenShareQualityText(c.quality);
  }
}

struct RecordingTrack : ScreenVideoTrack {
  void applyConstraints(const Json& constraints) override {
    applied = constraints;
    if (refuse) throw std::runtime_error("OverconstrainedError");
  }
  Json applied;
  bool refuse = false;
};

// A track gets ideal and max instead of min and max. For one-to-one smooth, the minimum width 960
// from the display constraints becomes the ideal, 1280 stays the maximum, and the rates 15.0 and
// 20.0 turn into the integers 15 and 20.
TEST(ScreenShareConstraintsTest, TrackConstraintsCutFrameRatesAndARefusalIsOnlyLogged) {
  const struct {
    Copy copy;
    Q quality;
    const char* expected;
  } cases[] = {
      {Copy::oneToOne, Q::smooth,
       R"({"width":{"ideal":960,"max":1280},"height":{"ideal":540,"max":720},)"
       R"("frameRate":{"ideal":15,"max":20}})"},
      {Copy::group, Q::ultra,
       R"({"width":{"ideal":1920,"max":1920},"height":{"ideal":1080,"max":1080},)"
       R"("frameRate":{"ideal":8,"max":8}})"},
  };
  for (const auto& c : cases) {
    RecordingTrack track;
    applyScreenTrackConstraints(c.copy, c.quality, track);
    EXPECT_EQ(track.applied.dump(), c.expected);
  }
  zt::testing::LogCapture log;
  RecordingTrack refusing;
  refusing.refuse = true;
  // Both calls must return normally although the track throws; an exception that got out would
  // fail the test. The two copies log under different tags, which the checks below tell apart.
  applyScreenTrackConstraints(Copy::oneToOne, Q::clear, refusing);
  applyScreenTrackConstraints(Copy::group, Q::clear, refusing);
  EXPECT_TRUE(
      log.contains("[CALL][SCREEN] track constraints apply failed", "Zentrove.CallService"));
  EXPECT_TRUE(
      log.contains("group call screen constraints apply failed", "Zentrove.GroupCallService"));
}

// The rule behind the cases: in a video section that has a c= line, one b=AS line follows it and
// older b=AS lines in that section go. Without c=, the first old line is rewritten in place and
// later ones go; with neither, the section stays as it was. Lines outside video sections aren't
// touched, nor is anything when sharing is false.
TEST(ScreenShareSdpTest, BandwidthLinesPerVideoSection) {
  const std::string offer =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\n";
  // b=AS counts kilobits per second, so the 4500000 bit/s that clear gives a one-to-one sender
  // appears here as 4500.
  const std::string tunedClear =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:4500\r\na=mid:1\r\n";
  const struct {
    const char* name;
    Copy copy;
    bool sharing;
    Q quality;
    // Line ends matter: the case with two video sections ends without a line break, so the tuner
    // has to put one before the added b=AS:1800, and the result again ends without one.
    std::string sdp;
    std::string expected;
  } cases[] = {
      {"audio and video", Copy::oneToOne, true, Q::clear, offer, tunedClear},
      {"not sharing", Copy::oneToOne, false, Q::clear, offer, offer},
      {"empty", Copy::oneToOne, true, Q::ultra, "", ""},
      {"group rounds the bitrate", Copy::group, true, Q::smooth,
       "m=video 9 RTP 96\r\nc=IN IP4 0.0.0.0\r\n",
       "m=video 9 RTP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:700\r\n"},
      {"two video sections", Copy::oneToOne, true, Q::smooth,
       "m=video 9 RTP 96\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\nm=video 9 RTP 97\r\nc=IN IP4 0.0.0.0",
       "m=video 9 RTP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:1800\r\na=mid:0\r\n"
       "m=video 9 RTP 97\r\nc=IN IP4 0.0.0.0\r\nb=AS:1800"},
      // The old value goes and the section keeps one line, not two.
      {"old line after c=", Copy::oneToOne, true, Q::ultra,
       "m=video 9 RTP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:300\r\na=mid:0\r\n",
       "m=video 9 RTP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:7600\r\na=mid:0\r\n"},
      {"old lines in every video section", Copy::group, true, Q::ultra,
       "m=video 9 RTP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:300\r\nb=AS:10\r\n"
       "m=video 9 RTP 97\r\nb=AS:5\r\nc=IN IP4 0.0.0.0\r\nb=AS:6\r\n",
       "m=video 9 RTP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:2500\r\n"
       "m=video 9 RTP 97\r\nc=IN IP4 0.0.0.0\r\nb=AS:2500\r\n"},
      {"no c= line keeps the old line's place", Copy::oneToOne, true, Q::clear,
       "m=video 9 RTP 96\r\nb=AS:300\r\na=mid:0\r\nb=AS:1\r\n",
       "m=video 9 RTP 96\r\nb=AS:4500\r\na=mid:0\r\n"},
      {"no c= and no old line gets nothing", Copy::oneToOne, true, Q::clear,
       "m=video 9 RTP 96\r\na=mid:0\r\n", "m=video 9 RTP 96\r\na=mid:0\r\n"},
      {"session and audio lines stay", Copy::oneToOne, true, Q::clear,
       "v=0\r\nb=AS:99\r\nm=audio 9 RTP 111\r\nc=IN IP4 0.0.0.0\r\nb=AS:64\r\n"
       "m=video 9 RTP 96\r\nc=IN IP4 0.0.0.0\r\n",
       "v=0\r\nb=AS:99\r\nm=audio 9 RTP 111\r\nc=IN IP4 0.0.0.0\r\nb=AS:64\r\n"
       "m=video 9 RTP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:4500\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tuneSdpForScreenShare(c.copy, c.sdp, c.sharing, c.quality), c.expected) << c.name;
  }
}

struct RecordingSender : ScreenSender {
  RtpSendParameters parameters() const override {
    // The failure comes from the read, before anything can be set, which is why the failure test
    // expects sets to stay 0.
    if (fail) throw std::runtime_error("sender closed");
    return current;
  }
  bool setParameters(const RtpSendParameters& p) override {
    current = p;
    ++sets;
    return true;
  }
  RtpSendParameters current;
  int sets = 0;
  bool fail = false;
};

TEST(ScreenShareSenderTest, EveryEncodingGetsTheQualitysNumbers) {
  zt::testing::LogCapture log;
  RecordingSender none;
  applyScreenSenderParameters(Copy::oneToOne, &none, Q::clear);
  // The sender had no encodings, so one has to be created before there is anywhere to put the
  // limits.
  ASSERT_EQ(none.current.encodings.size(), 1u);
  const RtpEncodingParameters& fresh = none.current.encodings[0];
  EXPECT_TRUE(fresh.active);
  EXPECT_EQ(fresh.numTemporalLayers, 1);
  EXPECT_FALSE(fresh.scaleResolutionDownBy);
  EXPECT_EQ(fresh.maxBitrate, 4500000);
  EXPECT_EQ(fresh.minBitrate, 1800000);
  EXPECT_EQ(fresh.maxFramerate, 24);
  EXPECT_EQ(fresh.priority, "high");
  EXPECT_EQ(none.current.degradationPreference, "maintain-resolution");
  EXPECT_TRUE(
      log.contains("[CALL][SCREEN] sender params applied=true "
                   "quality=ScreenShareQuality.clear maxBitrate=4500000 "
                   "minBitrate=1800000 maxFps=24 degradation=maintain-resolution"));

  RecordingSender simulcast;
  // With three encodings, each gets the full 1800000 maximum; the bitrate isn't divided among
  // them.
  simulcast.current.encodings.resize(3);
  applyScreenSenderParameters(Copy::oneToOne, &simulcast, Q::smooth);
  ASSERT_EQ(simulcast.current.encodings.size(), 3u);
  for (const auto& e : simulcast.current.encodings) {
    EXPECT_EQ(e.maxBitrate, 1800000);
    EXPECT_EQ(e.minBitrate, 900000);
    EXPECT_EQ(e.maxFramerate, 20);
    EXPECT_EQ(e.priority, "high");
  }
  EXPECT_EQ(simulcast.current.degradationPreference, "balanced");

  // Empties the capture of the one-to-one lines, so that the last check shows a successful group
  // call logs nothing.
  log.clear();
  RecordingSender group;
  group.current.encodings.resize(1);
  // A recognisable value that the group copy must leave as it is, since it sets no minimum
  // bitrate; the one-to-one copy does write this field.
  group.current.encodings[0].minBitrate = 123;
  applyScreenSenderParameters(Copy::group, &group, Q::smooth);
  EXPECT_EQ(group.current.encodings[0].maxBitrate, 700000);
  EXPECT_EQ(group.current.encodings[0].minBitrate, 123);
  EXPECT_EQ(group.current.encodings[0].maxFramerate, 12);
  EXPECT_EQ(group.current.encodings[0].priority, "high");
  EXPECT_EQ(group.current.degradationPreference, "balanced");
  EXPECT_TRUE(log.all().empty());
}

TEST(ScreenShareSenderTest, NoSenderIsLeftAloneAndAFailureIsOnlyLogged) {
  zt::testing::LogCapture log;
  // A null sender is a quiet no-op: it isn't reported as a failure, unlike the throwing sender
  // below.
  applyScreenSenderParameters(Copy::oneToOne, nullptr, Q::clear);
  EXPECT_TRUE(log.all().empty());
  RecordingSender failing;
  failing.fail = true;
  applyScreenSenderParameters(Copy::oneToOne, &failing, Q::clear);
  applyScreenSenderParameters(Copy::group, &failing, Q::clear);
  EXPECT_EQ(failing.sets, 0);
  EXPECT_TRUE(log.contains("[CALL][SCREEN] set sender parameters failed", "Zentrove.CallService"));
  EXPECT_TRUE(
      log.contains("group call screen sender parameter apply failed", "Zentrove.GroupCallService"));
}

}  // namespace
}  // namespace zt::app
