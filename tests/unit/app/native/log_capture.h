/*
 * Installs a static function as the logger's sink and collects its lines in static storage. All
 * instances share that storage, so only one should be alive at a time.
 */
#pragma once
// Captures the log lines of one test (the logger writes to one global sink).

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/logger.h"

namespace zt::app::testing {

class LogCapture {
 public:
  LogCapture() {
    common::initLogger(common::LogLevel::all);
    std::lock_guard lock(mutex());
    // Empties the list before the sink is set, so lines from an earlier test cannot satisfy a
    // check in this one.
    lines().clear();
    common::setLogSink(&capture);
  }
  ~LogCapture() { common::setLogSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> all() const {
    std::lock_guard lock(mutex());
    return lines();
  }
  // Whether some line holds `part`.
  bool contains(std::string_view part) const {
    // Searches a copy, so the lock is not held during the search.
    const auto captured = all();
    return std::any_of(captured.begin(), captured.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  }

 private:
  static void capture(std::string_view line) {
    std::lock_guard lock(mutex());
    lines().emplace_back(line);
  }
  // Static because the sink is called without an object.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

}  // namespace zt::app::testing
