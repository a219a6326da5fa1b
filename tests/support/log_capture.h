#pragma once
// The program's log lines while a LogCapture lives (the logger writes to one global sink, so
// one capture at a time). Lines from every thread are kept.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/logger.h"

namespace zt::testing {

class LogCapture {
 public:
  explicit LogCapture(common::LogLevel level = common::LogLevel::all) {
    common::initLogger(level);
    clear();
    common::setLogSink(&capture);
  }
  ~LogCapture() { common::setLogSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> all() const {
    std::lock_guard lock(mutex());
    return lines();
  }
  void clear() {
    std::lock_guard lock(mutex());
    lines().clear();
  }
  // How many lines hold `part` (and, when given, come from the logger [name]).
  std::size_t count(std::string_view part, std::string_view logger = {}) const {
    const std::string tag = logger.empty() ? std::string() : "[" + std::string(logger) + "]";
    const auto captured = all();
    return std::size_t(std::count_if(captured.begin(), captured.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos && l.find(tag) != std::string::npos;
    }));
  }
  bool contains(std::string_view part, std::string_view logger = {}) const {
    return count(part, logger) > 0;
  }

 private:
  static void capture(std::string_view line) {
    std::lock_guard lock(mutex());
    lines().emplace_back(line);
  }
  // Never destroyed: a thread may still log while the process exits.
  static std::mutex& mutex() {
    static auto* m = new std::mutex;
    return *m;
  }
  static std::vector<std::string>& lines() {
    static auto* l = new std::vector<std::string>;
    return *l;
  }
};

}  // namespace zt::testing
