#include "platform/os/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace zt::platform::os {
namespace {

// Puts the process's limit back whatever the test did to it.
class DescriptorLimitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0); }
  void TearDown() override { ::setrlimit(RLIMIT_NOFILE, &saved); }

  void setSoft(rlim_t soft) {
    rlimit limit = saved;
    limit.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }

  rlimit saved{};
};

TEST_F(DescriptorLimitTest, RaisesADesktopSoftLimitTowardsTheHardOneAndNeverLowersIt) {
  const std::uint64_t hard = descriptorLimit().hard;
  if (hard <= 256) GTEST_SKIP() << "hard limit " << hard << " leaves nothing to raise";
  setSoft(256);
  EXPECT_EQ(descriptorLimit().soft, 256u);
  const std::uint64_t raised = raiseDescriptorLimit();
  EXPECT_EQ(raised, std::min<std::uint64_t>(hard, 65'536));
  EXPECT_EQ(descriptorLimit().soft, raised);

  // A soft limit already above the ceiling stays where it is.
  if (hard > 65'536) {
    setSoft(static_cast<rlim_t>(std::min<std::uint64_t>(hard, 100'000)));
    const std::uint64_t before = descriptorLimit().soft;
    EXPECT_EQ(raiseDescriptorLimit(), before);
  }
}

}  // namespace
}  // namespace zt::platform::os
