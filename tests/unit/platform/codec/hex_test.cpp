/*
 * Checks that hex text decodes in upper, lower and mixed case, and that malformed text ends in
 * DecodeError.
 */
#include "platform/codec/hex.h"

#include <gtest/gtest.h>

namespace zt::platform::codec {
namespace {

TEST(HexTest, EncodesInEitherCaseAndDecodesBoth) {
  const Bytes data = {0x00, 0x0f, 0xa5, 0xff, 0x10};
  EXPECT_EQ(toHexLower(data), "000fa5ff10");
  EXPECT_EQ(toHexUpper(data), "000FA5FF10");
  EXPECT_EQ(fromHex("000fa5ff10"), data);
  EXPECT_EQ(fromHex("000FA5ff10"), data);
  EXPECT_EQ(toHexLower({}), "");
  EXPECT_TRUE(fromHex("").empty());
}

TEST(HexTest, DecodeRejectsOddLengthAndForeignCharacters) {
  // "0x1f" has an even length and fails on its x: a prefix is not skipped.
  for (const std::string_view text : {"0", "abc", "0g", "zz", " 0", "0x1f", "ff\n"}) {
    EXPECT_THROW(fromHex(text), DecodeError) << text;
  }
}

}  // namespace
}  // namespace zt::platform::codec
