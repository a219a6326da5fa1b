/*
 * Gathers the device's IPv4 addresses, ranks them and publishes the list as provider state.
 * Creating the service posts an init action to the container's home, and that action posts a
 * fetch, so the first list arrives two posted steps later. The fetch reads the filters from the
 * settings, calls getIp on the notifier and replaces the whole state with the result.
 */
#include "app/provider/local_ip/local_ip_service.h"

#include <algorithm>
#include <exception>

#include "common/util/text_form.h"
#include "app/provider/settings/settings_provider.h"
#include "common/util/logger.h"
#include "platform/state/container.h"

namespace zt::app {

namespace {

const common::Logger kLog("Zentrove.NetworkInfo");

bool endsInDotOne(const std::string& address) {
  return address.size() >= 2 && address.compare(address.size() - 2, 2, ".1") == 0;
}

// Highest priority first; equal priorities keep their order.
std::vector<std::string> byPriority(std::vector<std::string> addresses,
                                    const std::optional<std::string>& boosted) {
  auto priority = [&](const std::string& address) {
    if (boosted && address == *boosted) return 10;
    return endsInDotOne(address) ? 0 : 1;
  };
  std::stable_sort(
      addresses.begin(), addresses.end(),
      [&](const std::string& a, const std::string& b) { return priority(a) > priority(b); });
  return addresses;
}

// A failure of a dispatch nobody waits for goes to the container's error handler.
template <typename F>
void runReported(platform::state::Container& container, F work) {
  try {
    work();
  } catch (...) {
    container.reportError(std::current_exception(), {});
  }
}

}  // namespace

std::vector<std::string> rankIpAddresses(const std::vector<std::string>& addresses,
                                         const std::optional<std::string>& primary) {
  // This path only sorts: an address that two interfaces share stays in the list twice.
  if (!primary) return byPriority(addresses, std::nullopt);
  if (addresses.empty()) return {*primary};
  std::vector<std::string> list{*primary};
  for (const std::string& address : addresses) {
    if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
  }
  return byPriority(std::move(list),
                    endsInDotOne(*primary) ? std::nullopt : std::optional(*primary));
}

LocalIpService::LocalIpService(LocalIpSources sources)
    : Notifier(NetworkState{}), _sources(std::move(sources)) {}

std::vector<std::string> LocalIpService::getIp(const common::IpFilterText& blacklist,
                                               const common::IpFilterText& whitelist) const {
  std::optional<std::string> wifi;
  // A failed Wi-Fi lookup is only logged; ranking then goes on without a primary.
  try {
    wifi = _sources.wifiIp();
  } catch (...) {
    kLog.warning("Failed to get wifi IP", common::describeException(std::current_exception()));
  }
  std::vector<std::string> addresses;
  for (const auto& interface :
       common::getNetworkInterfaces(blacklist, whitelist, _sources.interfaces)) {
    for (const std::string& address : interface.addresses) {
      // A colon occurs only in IPv6 text, so this keeps the IPv4 addresses.
      if (address.find(':') == std::string::npos) addresses.push_back(address);
    }
  }
  std::vector<std::string> ranked = rankIpAddresses(addresses, wifi);
  kLog.info("Network state: " + common::listText(ranked));
  return ranked;
}

const platform::state::NotifierProvider<LocalIpService> localIpProvider{
    [](platform::state::Ref& ref) {
      auto service = std::make_unique<LocalIpService>(ref.read(localIpSourcesProvider));
      // Not from inside the factory: the service is not in the container yet.
      ref.home().post([&ref] {
        // This runs after the factory has returned and uses ref by reference, so the container
        // must still exist then.
        runReported(ref, [&ref] { ref.dispatch(localIpProvider, InitLocalIpAction()); });
      });
      return service;
    },
};

NetworkState InitLocalIpAction::reduce() {
  platform::state::Container& container = ref();
  // The task captures the container and not this action, which may be gone when the task runs.
  container.home().post([&container] {
    runReported(container,
                [&container] { container.dispatch(localIpProvider, FetchLocalIpAction()); });
  });
  return state();
}

NetworkState FetchLocalIpAction::reduce() {
  const SettingsState& settings = ref().read(settingsProvider);
  // The flag turns true even for an empty list, which tells "fetched, nothing found" from "not
  // fetched yet".
  return NetworkState{notifier().getIp(settings.networkBlacklist, settings.networkWhitelist), true};
}

}  // namespace zt::app
