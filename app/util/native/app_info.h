#pragma once
// Fixed facts of this build and desktop, read at start: the version and build number
// compiled in, the TV test, the system's animations and the page transition.

#include <string>

#include "platform/state/provider.h"

namespace zt::app {

std::string appVersion();      // "1.0.0"
std::string appBuildNumber();  // "1"

// The version, " (", the build number and ")".
std::string appVersionWithBuildNumber();

inline const platform::state::Provider<std::string> versionProvider{
    [](platform::state::Ref&) { return appVersionWithBuildNumber(); }};

// A desktop computer is never a TV.
bool checkIfTv();
// The system's animations count as on.
bool getSystemAnimationsStatus();

enum class RouteTransition {
  platformDefault,
  slideFromTrailing,  // pages slide in horizontally from the trailing edge
};

// On a desktop platform, pushed pages slide in from the trailing edge from now on.
void setDefaultRouteTransition();
// What setDefaultRouteTransition chose; the toolkit's default before it ran. Any thread.
RouteTransition defaultRouteTransition();

}  // namespace zt::app
