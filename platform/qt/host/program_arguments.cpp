/*
 * Copies the arguments into owned strings, so the result does not depend on argv staying alive.
 */
#include "platform/qt/host/program_arguments.h"

#include "platform/codec/utf8.h"

namespace zt::platform::qt {

std::vector<std::string> collectCommandLineArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    // A null entry becomes empty text, keeping its place.
    const std::string_view arg = argv[i] ? std::string_view(argv[i]) : std::string_view();
    args.emplace_back(isValidUtf8(arg) ? std::string(arg) : std::string());
  }
  return args;
}

}  // namespace zt::platform::qt
