/*
 * Answers each platform question from the compile-time kTargetPlatform, mostly by looking it up in
 * a fixed list, so nothing is probed at run time and an answer cannot change while the program
 * runs.
 */
#include "app/util/native/platform_check.h"

#include <algorithm>

namespace zt::app {

// An empty list answers false, as the search then ends where it starts.
bool checkPlatform(std::initializer_list<TargetPlatform> platforms) {
  return std::find(platforms.begin(), platforms.end(), kTargetPlatform) != platforms.end();
}

bool checkPlatformIsDesktop() {
  return checkPlatform({TargetPlatform::linux, TargetPlatform::windows, TargetPlatform::macOS});
}

bool checkPlatformHasTray() {
  return checkPlatform({TargetPlatform::windows, TargetPlatform::macOS, TargetPlatform::linux});
}

bool checkPlatformWithFileSystem() {
  return checkPlatform({TargetPlatform::linux, TargetPlatform::windows, TargetPlatform::android,
                        TargetPlatform::macOS});
}

bool checkPlatformWithFolderSelect() {
  return checkPlatform({TargetPlatform::android, TargetPlatform::iOS, TargetPlatform::linux,
                        TargetPlatform::windows, TargetPlatform::macOS});
}

// With windows as the target this is false, as is the payment test; the other list-based tests
// here are true.
bool checkPlatformCanReceiveShareIntent() {
  return checkPlatform({TargetPlatform::android, TargetPlatform::iOS});
}

bool checkPlatformSupportPayment() {
  return checkPlatform({TargetPlatform::android, TargetPlatform::iOS, TargetPlatform::macOS});
}

bool checkPlatformIsNotWaylandDesktop() {
  // The session type matters only for a Linux target.
  return kTargetPlatform != TargetPlatform::linux;
}

}  // namespace zt::app
