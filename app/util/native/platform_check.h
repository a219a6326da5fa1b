#pragma once
// The platform tests every part uses to choose its code path. The program behaves as the
// Windows desktop program does, so every test answers as it would there, whatever the
// machine it runs on.

#include <initializer_list>

namespace zt::app {

enum class TargetPlatform { android, fuchsia, iOS, linux, macOS, windows };

// The platform the answers are given for.
inline constexpr TargetPlatform kTargetPlatform = TargetPlatform::windows;

// Whether the current platform is one of `platforms`.
bool checkPlatform(std::initializer_list<TargetPlatform> platforms);

bool checkPlatformIsDesktop();
bool checkPlatformHasTray();
bool checkPlatformWithFileSystem();
bool checkPlatformWithFolderSelect();
bool checkPlatformCanReceiveShareIntent();
bool checkPlatformSupportPayment();
// False only on a Linux target in a Wayland session: always true here.
bool checkPlatformIsNotWaylandDesktop();

}  // namespace zt::app
