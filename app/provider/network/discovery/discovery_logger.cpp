#include "app/provider/network/discovery/discovery_logger.h"

#include <chrono>

#include "common/util/log_text.h"
#include "common/util/logger.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Discovery");
}

void DiscoveryLogger::addLog(const std::string& raw) {
  // Lines quote peers' aliases and models: an entry stays one line.
  const std::string text = common::escapeLogText(raw);
  kLog.info(text);
  std::vector<LogEntry> next;
  const std::vector<LogEntry>& current = state();
  // The oldest go first: nothing reads the list back, the newest lines matter most.
  const std::size_t keep = std::min(current.size(), kMaxEntries - 1);
  next.reserve(keep + 1);
  next.insert(next.end(), current.end() - static_cast<std::ptrdiff_t>(keep), current.end());
  next.push_back(LogEntry{
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()),
      text});
  setState(std::move(next));
}

std::string describeFoundDevice(const common::Device& device) {
  return device.alias + " (" + device.ip.value_or("null") +
         ", model: " + device.deviceModel.value_or("null") + ")";
}

}  // namespace zt::app
