#pragma once
// The native core's own log: silent until enable_debug_logging installs the writer, then one
// line per event on standard output (time stamp, level, target, message), coloured unless
// NO_COLOR is set to a non-empty value.

#include <string_view>

namespace zt::core {

enum class DebugLogLevel { Error, Warn, Info, Debug, Trace };

// Fails with the installed writer's text when called a second time.
void enableDebugLogging();
bool debugLoggingEnabled();

void logEvent(DebugLogLevel level, std::string_view target, std::string_view message);
// A warning that must be seen even before logging is on (a reply that could not be posted).
void warnLine(std::string_view target, std::string_view message);

}  // namespace zt::core
