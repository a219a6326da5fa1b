#include "app/provider/network/http_client/http_logs_service.h"

#include <chrono>

#include "common/src/isolate/redact.h"
#include "common/util/log_text.h"
#include "common/util/logger.h"

namespace zt::app {

void HttpLogsService::addLog(std::string raw) {
  static const common::Logger logger("Zentrove.HTTP");
  // Lines quote peers' answers and errors: an entry stays one line.
  std::string text = common::escapeLogText(raw);
  logger.info(text);
  std::vector<LogEntry> next = state();
  next.push_back(LogEntry{
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()),
      std::move(text)});
  // The newest ones stay.
  if (next.size() > kMaxHttpLogEntries) {
    next.erase(next.begin(), next.end() - static_cast<std::ptrdiff_t>(kMaxHttpLogEntries));
  }
  setState(std::move(next));
}

std::string redactUrl(std::string_view url) {
  return common::redactSecrets(url);
}

}  // namespace zt::app
