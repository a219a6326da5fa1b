#include "common/src/isolate/child_isolate.h"

namespace zt::common::detail {

namespace {

const char* levelName(LogLevel level) {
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

}  // namespace

std::string childReadyLine(const std::string& name, LogLevel level) {
  return "Child isolate is ready: " + name + " (logLevel: " + levelName(level) + ")";
}

void logHandlerError(const std::string& name, const std::exception_ptr& error) {
  const std::string text = errorText(error);
  Logger("Zentrove.Isolate.Child")
      .severe("Error in " + name + ": " + text, text, currentStackTrace());
}

std::string errorText(const std::exception_ptr& error) {
  return describeException(error);
}

}  // namespace zt::common::detail
