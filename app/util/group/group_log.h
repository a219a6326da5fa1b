#pragma once
// The group log: one logger, and a trace id per operation (a creation, a push) so that the
// lines of one operation can be found together.

#include <string>
#include <string_view>

#include "common/util/logger.h"

namespace zt::app {

const common::Logger& groupLogger();

// "grp-" + now in base 36 + "-" + a random number below 16,777,215 in base 36, at least 4 digits.
std::string newGroupTraceId();

// "[GROUP][<trace>] <message>".
std::string withGroupTrace(std::string_view trace, std::string_view message);

}  // namespace zt::app
