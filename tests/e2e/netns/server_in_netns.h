#pragma once
// A loopback test signaling server whose listening socket lives in a rig's namespace.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/signaling/test_signaling_server.h"

namespace zt::testing {

// Made on a thread that entered the namespace `ns`; the socket stays in it.
inline std::unique_ptr<TestSignalingServer> serverIn(const std::string& ns) {
  std::unique_ptr<TestSignalingServer> server;
  std::string failure;
  std::thread inside([&] {
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      failure = "cannot enter " + ns;
    } else {
      server = std::make_unique<TestSignalingServer>();
    }
    if (fd >= 0) ::close(fd);
  });
  inside.join();
  if (!server) throw std::runtime_error(failure);
  return server;
}

}  // namespace zt::testing
