#pragma once
// One line of an in-memory log (the HTTP log, the discovery log): when, and what.

#include <string>

#include "platform/json/codec.h"
#include "platform/json/timestamp.h"

namespace zt::app {

struct LogEntry {
  platform::json::Timestamp timestamp{};
  std::string log{};

  bool operator==(const LogEntry&) const = default;

  // "LogEntry(timestamp: <local ISO time>, log: <text>)".
  std::string toString() const;
};
ZT_JSON_RECORD(LogEntry, (timestamp, log))

}  // namespace zt::app
