#pragma once
// This test binary replaces operator new to remember the largest single allocation, so a test
// can show that a buffer was sized by what arrived rather than by what a peer declared.

#include <cstddef>

namespace zt::platform::http::test {

void resetLargestAllocation();
std::size_t largestAllocation();

}  // namespace zt::platform::http::test
