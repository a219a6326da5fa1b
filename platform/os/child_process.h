#pragma once
// Runs another program with an argument vector (never through a shell, so no argument is
// interpreted) and collects what it writes. Blocking: call it off the core loop.

#include <chrono>
#include <string>
#include <vector>

namespace zt::platform::os {

struct ProcessResult {
  bool finished = false;  // false: still running when the wait ended; it is left to run
  int exitCode = -1;      // -1 unless it finished by exiting
  std::string output;
  std::string errorOutput;
};

// Starts argv[0] (searched on PATH when it has no "/") with standard input from /dev/null and
// no descriptor of ours but its output pipes, and waits up to `wait` for it to end. A program
// still running then keeps running; its output is drained and it is reaped in the background.
// Throws std::system_error when it cannot be started (for instance, it is not installed).
ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds wait);

}  // namespace zt::platform::os
