/*
 * Checks how a default alias is put together from an owner name and a device label, and which
 * aliases count as generated ones. The environment is passed in as a lookup function, so the
 * results do not depend on the variables of the machine that runs the tests.
 */
#include "app/util/default_alias.h"

#include <gtest/gtest.h>

#include <map>

namespace zt::app {
namespace {

// The map is captured by copy, so the lookup stays usable after this call returns. An unset name
// gives nullopt, which is not the same as a blank value.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DefaultAliasTest, OwnerNameAndDeviceLabelRules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> model;
    std::string expected;
  } cases[] = {
      {{{"USERNAME", "alice"}}, std::nullopt, "alice的Linux 电脑"},
      {{{"USERNAME", "OFFICE\\alice"}}, "Studio PC", "alice的Studio PC"},
      {{{"USERNAME", "alice@example.org"}}, std::nullopt, "alice的Linux 电脑"},
      {{{"USERNAME", "OFFICE\\"}}, std::nullopt, "我的Linux 电脑"},
      {{{"USERNAME", "   "}, {"USER", "bob"}}, std::nullopt, "bob的Linux 电脑"},
      {{}, "  Linux  ", "我的Linux 电脑"},
      {{}, "linux", "我的linux"},
      {{}, "   ", "我的Linux 电脑"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(generateDefaultAlias(c.model, envOf(c.env)), c.expected);
  }
}

TEST(DefaultAliasTest, RecognisesOnlyExactAdjectiveFruitCombinations) {
  const auto& en = englishAliasGeneratorTexts();
  struct Case {
    const char* alias;
    bool generated;
  } cases[] = {
      {"Cute Apple", true},     {"  Wise Tomato ", true}, {"Cute  Apple", false},
      {"Apple Cute", false},    {"cute apple", false},    {"", false},
      {"   ", false},           {"Alice", false},
  };
  // Outer spaces are ignored, but case, word order and the single inner space must match.
  for (const auto& c : cases) {
    EXPECT_EQ(looksLikeGeneratedRandomAlias(c.alias, en), c.generated) << c.alias;
  }
}

}  // namespace
}  // namespace zt::app
