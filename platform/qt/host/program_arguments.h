#pragma once
// The program's command line as the UI program gets it: every argument after the program name,
// in order, as UTF-8. An argument that is not valid UTF-8 becomes the empty string in its
// place, so the count and order stay.

#include <string>
#include <string_view>
#include <vector>

namespace zt::platform::qt {

std::vector<std::string> collectCommandLineArguments(int argc, const char* const* argv);

}  // namespace zt::platform::qt
