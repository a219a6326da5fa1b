#pragma once
// What start-up itself reads of the program arguments; everything else in them is the send
// selection's business, and the whole list travels unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/util/logger.h"

namespace zt::app {

using ProgramArguments = std::vector<std::string>;

// Everything with "-v" or "--verbose" anywhere in the list, else info and above.
common::LogLevel logLevelFor(const ProgramArguments& args);
bool hasHiddenFlag(const ProgramArguments& args);

// The window id of a secondary floating-call engine: "multi_window", an id and a JSON map
// whose "type" is "desktop_floating_call". Anything else is a main-window start.
std::optional<std::int64_t> resolveFloatingWindowId(const ProgramArguments& args);

}  // namespace zt::app
