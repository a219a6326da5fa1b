/*
 * Answers questions about the build and the desktop from compiled-in values and constants. The
 * page transition is the only state that changes: it is chosen by setDefaultRouteTransition and
 * read by defaultRouteTransition.
 */
#include "app/util/native/app_info.h"

#include <atomic>

#include "app/util/native/platform_check.h"

// Compiled in by the build (the common library's definitions).
#define ZT_STRINGIFY_(x) #x
// The extra level expands the argument first: ZT_BUILD_NUMBER defined as 1 gives "1", whereas a
// direct # would give "ZT_BUILD_NUMBER".
#define ZT_STRINGIFY(x) ZT_STRINGIFY_(x)

namespace zt::app {
namespace {

// Atomic because it may be read on another thread than the one that sets it.
std::atomic<RouteTransition> routeTransition{RouteTransition::platformDefault};

}  // namespace

std::string appVersion() {
  return ZT_APP_VERSION;
}

std::string appBuildNumber() {
  return ZT_STRINGIFY(ZT_BUILD_NUMBER);
}

std::string appVersionWithBuildNumber() {
  return appVersion() + " (" + appBuildNumber() + ")";
}

bool checkIfTv() {
  return false;
}

bool getSystemAnimationsStatus() {
  return true;
}

void setDefaultRouteTransition() {
  routeTransition = checkPlatformIsDesktop() ? RouteTransition::slideFromTrailing
                                             : RouteTransition::platformDefault;
}

RouteTransition defaultRouteTransition() {
  return routeTransition;
}

}  // namespace zt::app
