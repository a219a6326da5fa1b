/*
 * Renders a log entry as text, turning the first space of the formatted local time into the "T"
 * between date and time.
 */
#include "app/provider/network/http_client/log_entry.h"

#include <chrono>

#include "common/util/logger.h"

namespace zt::app {

std::string LogEntry::toString() const {
  const auto micros = timestamp.time_since_epoch().count();
  std::string time = common::formatLogTime(micros);
  if (const auto space = time.find(' '); space != std::string::npos) time[space] = 'T';
  return "LogEntry(timestamp: " + time + ", log: " + log + ")";
}

}  // namespace zt::app
