/*
 * Checks the conversions between Timestamp, ISO 8601 text and epoch milliseconds. Expected times
 * are built from std::chrono parts, so they do not depend on the functions being tested. The
 * local-time test changes the process's TZ variable and puts it back before it checks its results.
 */
#include "platform/json/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zt::platform::json {
namespace {

using namespace std::chrono;

TEST(Timestamp, FormatsUtcWithMillisAndMicrosOnlyWhenSet) {
  struct Case {
    Timestamp time;
    const char* text;
  };
  // Microseconds add three digits only when they are not zero: 42 ms gives .042, and 7 us more
  // gives .042007. Year 12345 is written with a plus sign and six digits, year -1 with a minus
  // sign and four.
  const std::vector<Case> cases = {
      {sys_days{2024y / March / 7} + 9h + 5min + 3s + 42ms, "2024-03-07T09:05:03.042Z"},
      {sys_days{2024y / March / 7} + 9h + 5min + 3s + 42ms + 7us, "2024-03-07T09:05:03.042007Z"},
      {Timestamp{}, "1970-01-01T00:00:00.000Z"},
      {Timestamp{} - 1us, "1969-12-31T23:59:59.999999Z"},
      {sys_days{year{12345} / 1 / 2}, "+012345-01-02T00:00:00.000Z"},
      {sys_days{year{-1} / 1 / 2}, "-0001-01-02T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatIso8601(c.time), c.text);
}

TEST(Timestamp, ParsesIsoTextWithZoneOrOffset) {
  const Timestamp expected = sys_days{2024y / March / 7} + 9h + 5min + 3s + 42ms;
  struct Case {
    const char* text;
    Timestamp time;
  };
  // An offset is subtracted to reach UTC: 11:05 at +02:00 and 07:35 at -0130 are both 09:05.
  // Digits past the microsecond are dropped, so .042123999 adds 123 us, not 124.
  const std::vector<Case> cases = {
      {"2024-03-07T09:05:03.042Z", expected},
      {"2024-03-07 09:05:03.042z", expected},
      {"2024-03-07T09:05:03,042Z", expected},
      {"20240307T090503.042Z", expected},
      {"2024-03-07T11:05:03.042+02:00", expected},
      {"2024-03-07T07:35:03.042-0130", expected},
      {"2024-03-07T09:05:03.042123999Z", expected + 123us},
      {"2024-03-07T09:05Z", sys_days{2024y / March / 7} + 9h + 5min},
      {"2024-03-07T09Z", sys_days{2024y / March / 7} + 9h},
      {"+012345-01-02T00:00:00Z", sys_days{year{12345} / 1 / 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIso8601(c.text), c.time) << c.text;
}

TEST(Timestamp, RejectsTextThatIsNoPointInTime) {
  for (const char* text :
       {"", "yesterday", "2024-3-7", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
        "2024-03-07T24:00:00Z", "2024-03-07T09:60Z", "2024-03-07T09:05:03.Z",
        "2024-03-07T09:05:03Zjunk", "2024-03-07T09:05:03+25:00", "2024-03-07T9:05Z", "123"}) {
    EXPECT_EQ(parseIso8601(text), std::nullopt) << text;
  }
}

TEST(Timestamp, TextWithoutZoneIsLocalTime) {
  const char* saved = std::getenv("TZ");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string previous = saved ? saved : "";
  setenv("TZ", "XYZ-2", 1);  // two hours east of UTC, no daylight saving
  tzset();
  const auto parsed = parseIso8601("2024-03-07T11:05:03.5");
  const auto dateOnly = parseIso8601("2024-03-07");
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library read the restored zone, so that later tests do not run two hours off.
  tzset();
  EXPECT_EQ(parsed, sys_days{2024y / March / 7} + 9h + 5min + 3s + 500ms);
  // A date alone means local midnight, which two hours east of UTC is 22:00 on the day before.
  EXPECT_EQ(dateOnly, sys_days{2024y / March / 6} + 22h);
}

TEST(Timestamp, EpochMillisRoundTrip) {
  EXPECT_EQ(formatIso8601(fromEpochMillis(1709802303042)), "2024-03-07T09:05:03.042Z");
  EXPECT_EQ(toEpochMillis(fromEpochMillis(-1)), -1);
  // -1 us is -0.001 ms; a plain duration_cast would cut it to 0.
  EXPECT_EQ(toEpochMillis(Timestamp{} - 1us), -1) << "rounds towards the past";
}

}  // namespace
}  // namespace zt::platform::json
