/*
 * Builds each log line whole in memory, then writes and flushes it to standard output under one
 * lock, so that lines from different threads don't mix. One process-wide flag, which nothing here
 * switches off again, gates logEvent; warnLine goes straight to the same writer and ignores the
 * flag.
 */
#include "core/src/util/debug_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "core/src/crypto/core_error.h"

namespace zt::core {
namespace {

std::atomic<bool> gEnabled{false};
// Held only for the write and flush. Lines are stamped before the lock is taken, so under load
// they can come out slightly out of time order.
std::mutex gWriteMutex;

// Names are padded to five characters so that the targets after them line up.
const char* levelName(DebugLogLevel level) {
  switch (level) {
    case DebugLogLevel::Error:
      return "ERROR";
    case DebugLogLevel::Warn:
      return " WARN";
    case DebugLogLevel::Info:
      return " INFO";
    case DebugLogLevel::Debug:
      return "DEBUG";
    case DebugLogLevel::Trace:
      return "TRACE";
  }
  return "";
}

const char* levelColour(DebugLogLevel level) {
  switch (level) {
    case DebugLogLevel::Error:
      return "\x1b[31m";
    case DebugLogLevel::Warn:
      return "\x1b[33m";
    case DebugLogLevel::Info:
      return "\x1b[32m";
    case DebugLogLevel::Debug:
      return "\x1b[34m";
    case DebugLogLevel::Trace:
      return "\x1b[35m";
  }
  return "";
}

bool useColour() {
  // Looked up for every line, so a change to the variable shows from the next line on.
  const char* noColour = std::getenv("NO_COLOR");
  return !(noColour && *noColour);
}

void writeLine(DebugLogLevel level, std::string_view target, std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The part below a second: 1'700'000'000'250'000 microseconds leave 250'000, printed as
  // ".250000".
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1'000'000;
  std::tm utc{};
  // Fills a local struct; gmtime's shared one could be overwritten by another thread, as no lock
  // is held yet.
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long>(micros));
  std::string line(stamp);
  line += ' ';
  if (useColour()) {
    line += levelColour(level);
    line += levelName(level);
    line += "\x1b[0m";
  } else {
    line += levelName(level);
  }
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  line += '\n';
  std::lock_guard lock(gWriteMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void enableDebugLogging() {
  bool expected = false;
  // Test and set are one step, so when two threads call at once, one succeeds and the other
  // throws.
  if (!gEnabled.compare_exchange_strong(expected, true)) {
    throw CoreError("a global default trace dispatcher has already been set");
  }
}

bool debugLoggingEnabled() {
  return gEnabled.load();
}

void logEvent(DebugLogLevel level, std::string_view target, std::string_view message) {
  // Debug is the maximum level; trace events never pass.
  if (!gEnabled.load() || level == DebugLogLevel::Trace) return;
  writeLine(level, target, message);
}

void warnLine(std::string_view target, std::string_view message) {
  writeLine(DebugLogLevel::Warn, target, message);
}

}  // namespace zt::core
