/*
 * Checks the two pure helpers behind a pasted image: one picks a type from the leading bytes, the
 * other builds a file name from a local time and that type.
 */
#include "app/provider/pick/clipboard_image.h"

#include <gtest/gtest.h>

namespace zt::app {
namespace {

using platform::Bytes;

struct TypeCase {
  const char* name;
  Bytes bytes;
  const char* type;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const TypeCase& c, std::ostream* os) {
  *os << c.name;
}

class DetermineImageTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DetermineImageTypeTest, ReadsTheFirstTwoBytes) {
  EXPECT_EQ(determineImageType(GetParam().bytes), GetParam().type);
}

// PNG is also the fallback: empty input, a single byte and the unrecognised WebP header all give
// "png". {0xFF, 0x00} shows that both bytes must match before "jpeg" is chosen.
INSTANTIATE_TEST_SUITE_P(
    Signatures, DetermineImageTypeTest,
    ::testing::Values(TypeCase{"Empty", {}, "png"}, TypeCase{"OneByte", {0xFF}, "png"},
                      TypeCase{"Jpeg", {0xFF, 0xD8}, "jpeg"}, TypeCase{"Png", {0x89, 0x50}, "png"},
                      TypeCase{"Gif", {0x47, 0x49, 0x46}, "gif"},
                      TypeCase{"Bmp", {0x42, 0x4D, 0}, "bmp"},
                      TypeCase{"Webp", {0x52, 0x49, 0x46, 0x46}, "png"},
                      TypeCase{"FirstByteOnlyMatches", {0xFF, 0x00}, "png"}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

// std::tm counts years from 1900 and months from 0, so tm_mon 2 becomes "03" and 11 becomes "12".
// The second time has two digits throughout, where padding must add nothing.
TEST(ClipboardImageNameTest, PadsMonthDayHourAndMinute) {
  std::tm at{};
  at.tm_year = 2025 - 1900;
  at.tm_mon = 2;
  at.tm_mday = 3;
  at.tm_hour = 9;
  at.tm_min = 5;
  EXPECT_EQ(clipboardImageName(at, "png"), "clipboard_2025-03-03_09-05.png");
  at.tm_mon = 11;
  at.tm_mday = 31;
  at.tm_hour = 23;
  at.tm_min = 59;
  EXPECT_EQ(clipboardImageName(at, "bmp"), "clipboard_2025-12-31_23-59.bmp");
}

}  // namespace
}  // namespace zt::app
