#pragma once
// Waiting in tests for what another thread or loop does: poll the condition instead of
// sleeping a fixed time, so a test is quick when things are quick and patient under load.

#include <chrono>
#include <thread>

namespace zt::testing {

// Polls until done() holds or the limit passes; the last answer of done().
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

}  // namespace zt::testing
