#include "common/util/logger.h"

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "common/util/log_text.h"

namespace zt::common {
namespace {

constexpr int kNotInitialised = -1;
constexpr std::size_t kLevelTagWidth = 9;
constexpr int kMaxStackFrames = 64;

std::atomic<int> gRootLevel{kNotInitialised};
std::atomic<LogSink> gSink{nullptr};
std::mutex gPrintMutex;

// Lines of info and below wait in stdout's buffer until a line of warning or above, a full
// buffer, or the flusher's next turn: a write of its own for every line cost each received file
// several system calls, made under the lock that every thread logs through. A terminal, and a
// process forked from the one the flusher serves, still get every line at once.
constexpr auto kFlushDelay = std::chrono::milliseconds(200);
std::atomic<bool> gUnflushed{false};
std::atomic<pid_t> gFlusherPid{0};

bool flushesEachLine() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal || gFlusherPid.load() != ::getpid();
}

void startFlusher() {
  static std::once_flag once;
  std::call_once(once, [] {
    gFlusherPid.store(::getpid());
    // A fork while the flusher holds the lock would leave the child's copy locked for good.
    ::pthread_atfork([] { gPrintMutex.lock(); }, [] { gPrintMutex.unlock(); },
                     [] { gPrintMutex.unlock(); });
    std::thread([] {
      while (true) {
        std::this_thread::sleep_for(kFlushDelay);
        if (!gUnflushed.exchange(false)) continue;
        std::lock_guard lock(gPrintMutex);
        std::fflush(stdout);
      }
    }).detach();
  });
}

// Called with gPrintMutex held, so that lines from several threads never run into each other:
// the line and its end go into the stream's buffer without a copy.
void print(std::string_view line, bool urgent) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  if (urgent || flushesEachLine()) {
    std::fflush(stdout);
  } else {
    gUnflushed.store(true);
  }
}

// Called with gPrintMutex held.
void emit(std::string_view line, bool urgent) {
  if (auto sink = gSink.load()) {
    sink(line);
    return;
  }
  print(line, urgent);
}

std::int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::all:
      return "ALL";
    case LogLevel::fine:
      return "FINE";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::severe:
      return "SEVERE";
  }
  return "?";
}

void initLogger(LogLevel level) {
  gRootLevel.store(static_cast<int>(level));
}

void setLogSink(LogSink sink) {
  gSink.store(sink);
}

LogTime logTime(std::int64_t microsSinceEpoch, bool utc) {
  std::time_t seconds = static_cast<std::time_t>(microsSinceEpoch / 1'000'000);
  int micros = static_cast<int>(microsSinceEpoch % 1'000'000);
  if (micros < 0) {
    micros += 1'000'000;
    --seconds;
  }
  // The date and time of day once per second and thread: converting to local time takes the
  // time zone's lock, and a busy transfer writes several lines per file.
  struct Second {
    std::time_t seconds = -1;
    bool utc = false;
    char text[72] = {};
  };
  thread_local Second last;
  if (last.seconds != seconds || last.utc != utc) {
    std::tm tm{};
    if (utc) {
      gmtime_r(&seconds, &tm);
    } else {
      localtime_r(&seconds, &tm);
    }
    std::snprintf(last.text, sizeof last.text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    last.seconds = seconds;
    last.utc = utc;
  }
  LogTime time;
  const int written =
      micros % 1000 != 0
          ? std::snprintf(time.text, sizeof time.text, "%s.%06d", last.text, micros)
          : std::snprintf(time.text, sizeof time.text, "%s.%03d", last.text, micros / 1000);
  time.size = written < 0 ? 0 : std::min(static_cast<std::size_t>(written), sizeof time.text - 1);
  return time;
}

std::string formatLogTime(std::int64_t microsSinceEpoch, bool utc) {
  return std::string(logTime(microsSinceEpoch, utc).view());
}

std::string currentStackTrace() {
  void* frames[kMaxStackFrames];
  int count = backtrace(frames, kMaxStackFrames);
  char** symbols = backtrace_symbols(frames, count);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    out += "#" + std::to_string(i - 1) + "  " + (symbols ? symbols[i] : "?");
    if (i + 1 < count) out += '\n';
  }
  std::free(symbols);
  return out;
}

std::string describeException(const std::exception_ptr& e) {
  if (!e) return "null";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

bool Logger::isLoggable(LogLevel level) const {
  int root = gRootLevel.load();
  return root != kNotInitialised && static_cast<int>(level) >= root;
}

void printInfoLine(std::string_view line) {
  startFlusher();
  std::lock_guard lock(gPrintMutex);
  print(line, false);
}

void Logger::log(LogLevel level, std::string_view message, std::optional<std::string> error,
                 std::optional<std::string> stack) const {
  if (!isLoggable(level)) return;
  std::string tag = std::string("[") + logLevelName(level) + "]";
  if (tag.size() < kLevelTagWidth) tag.insert(0, kLevelTagWidth - tag.size(), ' ');

  const LogTime time = logTime(nowMicros());
  std::string line;
  line.reserve(time.size + kLevelTagWidth + _name.size() + message.size() + 8);
  line += time.view();
  line += ' ';
  line += tag;
  line += " [";
  line += _name;
  line += "] ";
  // Messages and errors quote peers' texts: one record stays one line.
  appendEscapedLogText(line, message);

  const bool urgent = level >= LogLevel::warning;
  if (!urgent) startFlusher();
  std::lock_guard lock(gPrintMutex);
  emit(line, urgent);
  if (error) emit(escapeLogText(*error), urgent);
  if (stack) emit(*stack, urgent);
}

}  // namespace zt::common
