/*
 * Builds the texts a worker logs or sends; a failure reads the same in the log as in a task's
 * final item because both take it from errorText.
 */
#include "common/src/isolate/child_isolate.h"

namespace zt::common::detail {

std::string childReadyLine(const std::string& name, LogLevel level) {
  return "Child isolate is ready: " + name + " (logLevel: " + logLevelName(level) + ")";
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
