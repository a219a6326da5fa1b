#include "platform/os/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace zt::platform::os {
namespace {

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// Ownership moves with the holder: the descriptor is closed once, by its last owner.
TEST(UniqueFdTest, MovesHandOwnershipOnAndAssignmentClosesTheOldDescriptor) {
  const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    UniqueFd a(first);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    UniqueFd c(second);
    c = std::move(b);
    EXPECT_FALSE(isOpen(second));
    EXPECT_TRUE(isOpen(first));
    EXPECT_EQ(c.get(), first);
  }
  EXPECT_FALSE(isOpen(first));
}

}  // namespace
}  // namespace zt::platform::os
