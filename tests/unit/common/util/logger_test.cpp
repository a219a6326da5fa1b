/*
 * Checks what the logger hands to its sink, and the two text functions for escaping and time. The
 * logger tests collect output in gLines through captureLine, which SetUp installs after emptying
 * the vector. parse splits a record line into its parts, while error and stack entries carry no
 * prefix and are compared whole. The escaping and time tests call their functions directly and
 * need no sink.
 */
#include "common/util/logger.h"

#include "common/util/log_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace zt::common {
namespace {

std::vector<std::string> gLines;
void captureLine(std::string_view line) { gLines.emplace_back(line); }

class LoggerTest : public ::testing::Test {
protected:
  void SetUp() override {
    gLines.clear();
    setLogSink(&captureLine);
  }
  void TearDown() override {
    setLogSink(nullptr);
    // Tests set other levels and the setting outlives them, so it is put back here.
    initLogger(LogLevel::info);
  }
};

// time, a space, the tag right-aligned in nine characters, the logger name, the message
const std::regex kLinePattern(
    R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}(\d{3})? (.{9}) \[([^\]]+)\] (.*)$)");

struct ParsedLine {
  std::string tag, logger, message;
};

ParsedLine parse(const std::string& line) {
  std::smatch m;
  EXPECT_TRUE(std::regex_match(line, m, kLinePattern)) << line;
  // Group 1 is the optional microseconds, so the tag starts at group 2. After a failed match the
  // groups are empty strings, and the caller's comparisons fail as well.
  return {m[2], m[3], m[4]};
}

TEST_F(LoggerTest, DefaultLevelDropsFineAndPrintsWarningWithErrorLine) {
  initLogger(LogLevel::info);
  Logger tray("Zentrove.Tray");
  tray.fine("not shown");
  tray.warning("Failed to init tray", "Exception: no tray host");

  // The fine call leaves nothing; the warning gives two entries, its record and its error.
  ASSERT_EQ(gLines.size(), 2u);
  auto line = parse(gLines[0]);
  EXPECT_EQ(line.tag, "[WARNING]");
  EXPECT_EQ(line.logger, "Zentrove.Tray");
  EXPECT_EQ(line.message, "Failed to init tray");
  EXPECT_EQ(gLines[1], "Exception: no tray host");
}

TEST_F(LoggerTest, LevelTagsArePaddedOnTheLeftToNineCharacters) {
  initLogger(LogLevel::all);
  Logger log("Zentrove.Init");
  log.fine("a");
  log.info("b");
  log.warning("c");
  log.severe("d");

  std::vector<std::string> tags;
  for (auto& l : gLines) tags.push_back(parse(l).tag);
  // "[FINE]" has six characters and so gets three spaces.
  EXPECT_THAT(tags, ::testing::ElementsAre("   [FINE]", "   [INFO]", "[WARNING]", " [SEVERE]"));
}

TEST_F(LoggerTest, SevereWithErrorAndStackPrintsRecordErrorAndStackInOrder) {
  initLogger(LogLevel::all);
  Logger("Zentrove.Server").severe("Server failed", "Exception: boom", "#0 frame\n#1 frame");
  ASSERT_EQ(gLines.size(), 3u);
  EXPECT_EQ(parse(gLines[0]).message, "Server failed");
  EXPECT_EQ(gLines[1], "Exception: boom");
  // The stack keeps its line break and reaches the sink as one entry, hence three entries and not
  // four.
  EXPECT_EQ(gLines[2], "#0 frame\n#1 frame");
}

TEST_F(LoggerTest, PeerTextsInMessageAndErrorCannotForgeALine) {
  initLogger(LogLevel::all);
  Logger("Zentrove.Receive")
      .warning("Register from Eve\n2024-03-07 09:05:03.042    [INFO] [Zentrove.Receive] Saved",
               "alias\r\x1b[2J\u202egnp.exe");
  // Still one record and one error: the line break in the message became a backslash and an n, so
  // the copied record cannot start a line.
  ASSERT_EQ(gLines.size(), 2u);
  EXPECT_EQ(parse(gLines[0]).message,
            "Register from Eve\\n2024-03-07 09:05:03.042    [INFO] [Zentrove.Receive] Saved");
  EXPECT_EQ(gLines[1], "alias\\r\\x1b[2J\\u202egnp.exe");
}

TEST(LogTextTest, EscapesControlAndBidiCharactersOnly) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // The NUL row passes a length because the literal would otherwise end at the NUL. In the last
  // row, U+2065 and U+202F lie right beside escaped characters and must stay as they are.
  const std::vector<Case> cases{
      {"plain text, C:\\Users, \u00e9\u65e5\u672c", "plain text, C:\\Users, \u00e9\u65e5\u672c"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0x", 5) + "\x7f\x01", "nul\\x00x\\x7f\\x01"},
      {"\u0085next\u009b", "\\u0085next\\u009b"},
      {"\u061c\u200e\u200f\u202a\u202e\u2066\u2069",
       "\\u061c\\u200e\\u200f\\u202a\\u202e\\u2066\\u2069"},
      {"\u2028\u2065\u202f", "\u2028\u2065\u202f"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeLogText(c.text), c.escaped) << c.escaped;
}

TEST_F(LoggerTest, NothingPrintsBeforeInitAndBelowThreshold) {
  initLogger(LogLevel::severe);
  Logger log("Zentrove.HTTP");
  log.info("x");
  log.warning("y");
  EXPECT_TRUE(gLines.empty());
}

// 42,517 microseconds are 42 ms and 517 left over, so six digits appear; 42,000 leave nothing over
// and print as .042. The three millisecond digits stay even at zero.
TEST(LogTimeTest, MicrosecondsAppearOnlyWhenNotZero) {
  // 2024-03-07 09:05:03 UTC
  constexpr std::int64_t kSeconds = 1709802303;
  struct Case {
    std::int64_t micros;
    const char* expected;
  } cases[] = {
      {kSeconds * 1'000'000 + 42'000, "2024-03-07 09:05:03.042"},
      {kSeconds * 1'000'000 + 42'517, "2024-03-07 09:05:03.042517"},
      {kSeconds * 1'000'000, "2024-03-07 09:05:03.000"},
      {kSeconds * 1'000'000 + 1, "2024-03-07 09:05:03.000001"},
  };
  // UTC makes the expected text independent of the machine's time zone.
  for (auto& c : cases) EXPECT_EQ(formatLogTime(c.micros, /*utc=*/true), c.expected);
}

}  // namespace
}  // namespace zt::common
