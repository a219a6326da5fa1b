#pragma once
// The HTTP log of the UI side: the last 200 requests, answers and errors of the long-lived
// client, each also logged at info level on "Zentrove.HTTP". Nothing shows the list. Secrets
// stay out: pin and token query values are redacted, and answers that carry upload tokens are
// not logged.

#include <string>
#include <string_view>
#include <vector>

#include "app/provider/network/http_client/log_entry.h"
#include "platform/state/action.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

inline constexpr std::size_t kMaxHttpLogEntries = 200;

class HttpLogsService : public platform::state::Notifier<std::vector<LogEntry>> {
 public:
  HttpLogsService() : Notifier(std::vector<LogEntry>{}) {}

  // Logs the text and appends it (now, local time), keeping the newest 200.
  void addLog(std::string text);
};

inline const platform::state::NotifierProvider<HttpLogsService> httpLogsProvider{
    [](platform::state::Ref&) { return std::make_unique<HttpLogsService>(); }};

// The URL with the values of its "pin" and "token" query fields replaced by "***".
std::string redactUrl(std::string_view url);

}  // namespace zt::app
