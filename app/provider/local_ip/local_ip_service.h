#pragma once
// This device's IPv4 addresses, best first: the address a peer on the LAN most likely reaches
// comes first (the subnet scan takes the first three, the self-description the first). The
// list is fetched when the service is made and again on request; the interface filters of
// the settings decide which interfaces count.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/util/network_interfaces.h"
#include "platform/json/codec.h"
#include "platform/state/action.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

struct NetworkState {
  std::vector<std::string> localIps{};
  bool initialized = false;

  bool operator==(const NetworkState&) const = default;
};
ZT_JSON_RECORD(NetworkState, (localIps, initialized))

// Where the addresses come from; tests give their own.
struct LocalIpSources {
  std::function<std::optional<std::string>()> wifiIp = common::wifiIpAddress;
  common::NetworkInterfaceSource interfaces = common::listNetworkInterfaces;
};

// A Wi-Fi address that does not end in ".1" first, then the others in their order, and the
// addresses ending in ".1" last; each address once when a primary is given.
std::vector<std::string> rankIpAddresses(const std::vector<std::string>& addresses,
                                         const std::optional<std::string>& primary);

class LocalIpService : public platform::state::Notifier<NetworkState> {
 public:
  explicit LocalIpService(LocalIpSources sources = {});

  // The ranked IPv4 addresses of the interfaces that pass the filters, with the Wi-Fi address
  // (which bypasses them); logs "Network state: [...]".
  std::vector<std::string> getIp(const common::IpFilterText& blacklist,
                                 const common::IpFilterText& whitelist) const;

 private:
  LocalIpSources _sources;
};

inline const platform::state::Provider<LocalIpSources> localIpSourcesProvider{
    [](platform::state::Ref&) { return LocalIpSources{}; }};

// Made with InitLocalIpAction dispatched on it.
extern const platform::state::NotifierProvider<LocalIpService> localIpProvider;

// Starts a fetch without waiting; the state stays as it is.
class InitLocalIpAction : public platform::state::Action<LocalIpService> {
 public:
  InitLocalIpAction() = default;
  NetworkState reduce();
};

// Reads the filters from the settings and replaces the list. (Every pattern compiles: its
// characters other than the star are literal.)
class FetchLocalIpAction : public platform::state::Action<LocalIpService> {
 public:
  FetchLocalIpAction() = default;
  NetworkState reduce();
};

}  // namespace zt::app
