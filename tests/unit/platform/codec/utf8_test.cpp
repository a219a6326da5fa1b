/*
 * Checks UTF-8 validation with well-formed sequences of one to four bytes and with ill-formed
 * ones.
 */
#include "platform/codec/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::platform {
namespace {

TEST(Utf8, OnlyWellFormedTextPasses) {
  struct Case {
    std::string text;
    bool valid;
  };
  // C0 AF is an overlong form of "/", and ED A0 80 encodes a surrogate.
  const std::vector<Case> cases{
      {"plain", true},         {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},  {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},         {"\xC0\xAF", false},
      {"\xED\xA0\x80", false}, {"\xFF", false},
      {"\xE2\x82", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid);
}

}  // namespace
}  // namespace zt::platform
