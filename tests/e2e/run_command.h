#pragma once
// The README's run command as the end-to-end tests start the program: told that the test
// command has built everything (so it runs the program of ZT_BUILD_DIR and builds nothing),
// offscreen and without a display. `environment` gives the instance its home and settings
// folders ("HOME=...", ...). The test program defines ZT_SOURCE_DIR and ZT_BUILD_DIR.

#include <string>
#include <vector>

namespace zt::testing {

inline std::vector<std::string> runCommand(const std::vector<std::string>& environment,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"env",     "-u", "APPDATA",         "-u",
                                   "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.push_back(std::string("ZT_BUILD_DIR=") + ZT_BUILD_DIR);
  argv.push_back("ZT_RUN_SKIP_BUILD=1");
  argv.push_back(ZT_SOURCE_DIR "/scripts/run");
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace zt::testing
