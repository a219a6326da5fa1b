/*
 * Checks that writeAtomically replaces a file as a whole, whether the content comes as one string
 * or in pieces from a callback. One target is written three times, and the last callback throws,
 * so each step relies on what the step before it left on disk.
 */
#include "platform/os/private_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/unit/platform/os_integration/temp_home.h"

namespace zt::platform::os {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempHome;

TEST(PrivateFileTest, ContentMadeInPiecesLandsWholeAndAFailureMidwayKeepsTheOldFile) {
  const TempHome home;
  const fs::path target = home.path() / "store" / "file";
  ASSERT_FALSE(writeAtomically(target, "old"));

  // Small pieces gathered, one larger than a write, small ones again.
  const std::string large(200'000, 'L');
  // The pieces add up to 2,000 + 200,000 + 3 = 202,003 bytes; the empty one must add nothing and
  // must not end the content.
  ASSERT_FALSE(writeAtomically(target, [&](const PieceWriter& write) {
    for (int i = 0; i < 1000; ++i) write("ab");
    write(large);
    write("");
    write("end");
  }));
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "ab";
  EXPECT_EQ(readText(target), expected + large + "end");

  EXPECT_THROW((void)writeAtomically(target,
                                     [&](const PieceWriter& write) {
                                       write(large);
                                       write("half");
                                       throw std::runtime_error("the content failed");
                                     }),
               std::runtime_error);
  EXPECT_EQ(readText(target), expected + large + "end");
  EXPECT_FALSE(fs::exists(tempPathOf(target)));
}

}  // namespace
}  // namespace zt::platform::os
