#pragma once
// This host's network interfaces and the address filters of the settings. Interfaces come
// from getifaddrs without loopback and link-local addresses; the "Wi-Fi IP" is the first IPv4
// address of an interface the kernel marks as wireless (/sys/class/net/<name>/wireless).
// The Wi-Fi lookup can be switched off for a process (setWifiIpLookupEnabled, or the
// environment variable ZENTROVE_WIFI_IP=off), so that an instance started in a test
// advertises and scans nothing the filters do not allow.

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace zt::common {

struct NetworkInterface {
  std::string name{};
  std::vector<std::string> addresses{};  // IPv4 and IPv6, as text, in the order listed
  // Up with a link (IFF_RUNNING): an interface that is up but has no carrier yet drops what
  // is sent through it.
  bool running = true;

  bool operator==(const NetworkInterface&) const = default;
};

// The host's interfaces that hold at least one usable address, in the order getifaddrs lists
// them. Throws std::system_error when the list cannot be read.
std::vector<NetworkInterface> listNetworkInterfaces();

// What getNetworkInterfaces lists; tests pass their own.
using NetworkInterfaceSource = std::function<std::vector<NetworkInterface>()>;

// "^" + pattern + "$", where "*" stands for one dot-free part and every other character
// (regex syntax included) matches only itself; so no pattern fails to compile.
std::regex buildRegExpFromIpFilter(const std::string& pattern);

using IpFilter = std::optional<std::vector<std::regex>>;
using IpFilterText = std::optional<std::vector<std::string>>;

// Each pattern compiled as buildRegExpFromIpFilter does; should one still fail, it is logged
// and left out (a whitelist of only such patterns then matches nothing).
IpFilter compileIpFilter(const IpFilterText& patterns);

// Absent lists impose nothing; a present empty whitelist ignores every interface.
bool isNetworkIgnored(const std::vector<std::string>& addresses, const IpFilter& blacklist,
                      const IpFilter& whitelist);
bool isNetworkIgnoredRaw(const std::vector<std::string>& addresses, const IpFilterText& blacklist,
                         const IpFilterText& whitelist);

// The interfaces that pass the filters; each one ignored is logged on
// "Zentrove.NetworkInterface".
std::vector<NetworkInterface> getNetworkInterfaces(
    const IpFilterText& blacklist, const IpFilterText& whitelist,
    const NetworkInterfaceSource& source = listNetworkInterfaces);

// The first IPv4 address of a wireless interface; nothing when there is none or the lookup is
// switched off. Throws std::system_error when the interfaces cannot be read.
std::optional<std::string> wifiIpAddress();

void setWifiIpLookupEnabled(bool enabled);
bool wifiIpLookupEnabled();

}  // namespace zt::common
