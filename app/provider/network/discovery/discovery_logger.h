#pragma once
// The discovery log: how peers were found and lost, in words. Every line goes to the logger
// "Zentrove.Discovery" at once and is kept in memory, the newest 200.

#include <cstddef>
#include <string>
#include <vector>

#include "app/provider/network/http_client/log_entry.h"
#include "common/model/device.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

class DiscoveryLogger : public platform::state::Notifier<std::vector<LogEntry>> {
 public:
  static constexpr std::size_t kMaxEntries = 200;

  DiscoveryLogger() : Notifier(std::vector<LogEntry>{}) {}

  void addLog(const std::string& text);
};

inline const platform::state::NotifierProvider<DiscoveryLogger> discoveryLoggerProvider{
    [](platform::state::Ref&) { return std::make_unique<DiscoveryLogger>(); }};

// "<alias> (<ip>, model: <model or null>)", the tail of the TCP and UDP discovery lines.
std::string describeFoundDevice(const common::Device& device);

}  // namespace zt::app
