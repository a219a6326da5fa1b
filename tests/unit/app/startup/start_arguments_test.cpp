/*
 * Pins how the start arguments are read: flags that count at whatever position they stand, and one
 * fixed form that marks a floating window. The flag checks call the readers directly. The floating
 * forms are a table of argument lists with the expected window id, run through one parameterized
 * test.
 */
#include "app/provider/startup/start_arguments.h"

#include <gtest/gtest.h>

namespace zt::app {
namespace {

TEST(StartArgumentsTest, VerboseFlagAnywhereSelectsAllLevels) {
  EXPECT_EQ(logLevelFor({"/tmp/a.txt", "-v"}), common::LogLevel::all);
  EXPECT_EQ(logLevelFor({"--verbose", "x"}), common::LogLevel::all);
  // Flags are compared as whole entries, so -vv does not count as -v and the level stays at info.
  EXPECT_EQ(logLevelFor({"-vv", "--hidden"}), common::LogLevel::info);
  EXPECT_TRUE(hasHiddenFlag({"a", "--hidden"}));
  EXPECT_FALSE(hasHiddenFlag({"--hidden=1"}));
}

struct FloatingCase {
  const char* name;
  ProgramArguments args;
  // Empty when the arguments do not describe a floating window.
  std::optional<std::int64_t> windowId;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FloatingCase& c, std::ostream* os) {
  *os << c.name;
}

class FloatingWindowTest : public ::testing::TestWithParam<FloatingCase> {};

TEST_P(FloatingWindowTest, OnlyTheFullSecondaryFormIsAFloatingWindow) {
  EXPECT_EQ(resolveFloatingWindowId(GetParam().args), GetParam().windowId);
}

const char* kFloating = R"({"type":"desktop_floating_call"})";

// Each row after the first breaks one condition: the third entry, a numeric id, the first entry,
// or JSON that is a map with the expected text as its type.
INSTANTIATE_TEST_SUITE_P(
    Forms, FloatingWindowTest,
    ::testing::Values(
        FloatingCase{"Floating", {"multi_window", "3", kFloating}, 3},
        FloatingCase{"TwoEntriesOnly", {"multi_window", "3"}, std::nullopt},
        FloatingCase{"IdNotANumber", {"multi_window", "x", kFloating}, std::nullopt},
        FloatingCase{"OtherFirstEntry", {"window", "3", kFloating}, std::nullopt},
        FloatingCase{"EmptyJsonIsAnEmptyMap", {"multi_window", "3", ""}, std::nullopt},
        FloatingCase{"BadJson", {"multi_window", "3", "{"}, std::nullopt},
        FloatingCase{"NotAMap", {"multi_window", "3", "[1]"}, std::nullopt},
        FloatingCase{"TypeNotText", {"multi_window", "3", R"({"type":1})"}, std::nullopt},
        FloatingCase{"OtherType", {"multi_window", "3", R"({"type":"settings"})"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zt::app
