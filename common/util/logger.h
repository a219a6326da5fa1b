#pragma once
// Named loggers sharing one root level. Records print synchronously to standard output as
// one line (plus the error and the stack trace on lines of their own).

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zt::common {

enum class LogLevel { all = 0, fine = 500, info = 800, warning = 900, severe = 1000 };

// "ALL", "FINE", "INFO", "WARNING", "SEVERE".
const char* logLevelName(LogLevel level);

// Sets the root level and starts printing; records logged before the first call are dropped.
void initLogger(LogLevel level);

// Where lines go; tests capture them. nullptr restores standard output.
using LogSink = void (*)(std::string_view line);
void setLogSink(LogSink sink);

// Prints a whole line to standard output whatever the level, as an info record goes (beside the
// records, never into one; buffered until the flusher's turn unless stdout is a terminal).
void printInfoLine(std::string_view line);

// "2024-03-07 09:05:03.042", microseconds appended only when not zero.
std::string formatLogTime(std::int64_t microsSinceEpoch, bool utc = false);

// The same text in a buffer of its own, for lines written several times per file.
struct LogTime {
  char text[96] = {};
  std::size_t size = 0;
  std::string_view view() const { return {text, size}; }
};
LogTime logTime(std::int64_t microsSinceEpoch, bool utc = false);

// The current call stack, one frame a line.
std::string currentStackTrace();

class Logger {
 public:
  explicit Logger(std::string name) : _name(std::move(name)) {}

  const std::string& name() const { return _name; }

  void fine(std::string_view message) const { log(LogLevel::fine, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void warning(std::string_view message, std::optional<std::string> error = {},
               std::optional<std::string> stack = {}) const {
    log(LogLevel::warning, message, std::move(error), std::move(stack));
  }
  void severe(std::string_view message, std::optional<std::string> error = {},
              std::optional<std::string> stack = {}) const {
    log(LogLevel::severe, message, std::move(error), std::move(stack));
  }

  void log(LogLevel level, std::string_view message, std::optional<std::string> error = {},
           std::optional<std::string> stack = {}) const;

  bool isLoggable(LogLevel level) const;

 private:
  std::string _name;
};

// The text of an exception for the error line of a record.
std::string describeException(const std::exception_ptr& e);

}  // namespace zt::common
