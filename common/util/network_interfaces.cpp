/*
 * Lists the host's up interfaces with their usable addresses, drops those the address filters
 * exclude, and picks an IPv4 address of a wireless one. Filter texts are compiled to regexes
 * first, then matched against the addresses of an interface as a group, so it is kept or ignored
 * as a whole. The Wi-Fi lookup reads the unfiltered list and depends on one process-wide switch,
 * settled by the setter or, failing that, by the environment on first use.
 */
#include "common/util/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/util/logger.h"
#include "common/util/text_form.h"

namespace zt::common {

namespace {

const Logger kLog("Zentrove.NetworkInterface");

std::atomic<int> gWifiLookup{-1};  // -1: not decided yet, read the environment once

bool isUsableV4(const in_addr& address) {
  const std::uint32_t host = ntohl(address.s_addr);
  const bool loopback = (host >> 24) == 127;
  const bool linkLocal = (host >> 16) == 0xA9FE;  // 169.254.0.0/16
  return !loopback && !linkLocal;
}

bool isUsableV6(const in6_addr& address) {
  return !IN6_IS_ADDR_LOOPBACK(&address) && !IN6_IS_ADDR_LINKLOCAL(&address) &&
         !IN6_IS_ADDR_UNSPECIFIED(&address);
}

// Returns nothing for an unusable address and for families other than IPv4 and IPv6, such as the
// link-layer entries getifaddrs also lists on Linux. The buffer size for IPv6 text also holds any
// IPv4 text.
std::optional<std::string> addressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    if (!isUsableV4(v4) || !inet_ntop(AF_INET, &v4, text, sizeof text)) return std::nullopt;
    return std::string(text);
  }
  if (address->sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (!isUsableV6(v6) || !inet_ntop(AF_INET6, &v6, text, sizeof text)) return std::nullopt;
    return std::string(text);
  }
  return std::nullopt;
}

// One address matching one pattern is enough. With no addresses or no patterns the result is
// false, which is why an empty whitelist lets nothing through.
bool matchesAny(const std::vector<std::string>& addresses, const std::vector<std::regex>& filter) {
  return std::any_of(addresses.begin(), addresses.end(), [&](const std::string& address) {
    return std::any_of(filter.begin(), filter.end(), [&](const std::regex& pattern) {
      return std::regex_match(address, pattern);
    });
  });
}

}  // namespace

std::vector<NetworkInterface> listNetworkInterfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    throw std::system_error(errno, std::generic_category(), "getifaddrs");
  }
  // Frees the list on every way out, including an exception from the loop; names and addresses are
  // copied into strings before that.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, freeifaddrs);
  std::vector<NetworkInterface> interfaces;
  for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    // getifaddrs may list an entry without an address, so the pointer is checked before
    // addressText reads through it.
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP)) continue;
    std::optional<std::string> text = addressText(entry->ifa_addr);
    if (!text) continue;
    // getifaddrs gives one entry per address, so an interface with an IPv4 and an IPv6 address
    // comes up twice; both are gathered under its name.
    auto found = std::find_if(interfaces.begin(), interfaces.end(),
                              [&](const NetworkInterface& i) { return i.name == entry->ifa_name; });
    if (found == interfaces.end()) {
      interfaces.push_back(
          NetworkInterface{entry->ifa_name, {}, (entry->ifa_flags & IFF_RUNNING) != 0});
      // push_back may move the vector's storage, so the iterator is taken afresh.
      found = std::prev(interfaces.end());
    }
    found->addresses.push_back(std::move(*text));
  }
  return interfaces;
}

std::regex buildRegExpFromIpFilter(const std::string& pattern) {
  // Only the star is a wildcard: every other character, regex syntax included, is itself.
  constexpr std::string_view kSpecial = "\\^$.|?+()[]{}-/";
  std::string expression = "^";
  for (const char c : pattern) {
    if (c == '*') {
      expression += "[^.]+";
    } else {
      if (kSpecial.find(c) != std::string_view::npos) expression += '\\';
      expression += c;
    }
  }
  expression += "$";
  return std::regex(expression, std::regex::ECMAScript);
}

// An absent list stays absent and does not become an empty one: isNetworkIgnored treats the two
// differently for a whitelist.
IpFilter compileIpFilter(const IpFilterText& patterns) {
  if (!patterns) return std::nullopt;
  std::vector<std::regex> compiled;
  compiled.reserve(patterns->size());
  for (const std::string& pattern : *patterns) {
    // One mistyped pattern must not stop discovery: it matches nothing.
    try {
      compiled.push_back(buildRegExpFromIpFilter(pattern));
    } catch (const std::regex_error& e) {
      kLog.warning("Ignore invalid network pattern " + pattern, e.what());
    }
  }
  return compiled;
}

bool isNetworkIgnored(const std::vector<std::string>& addresses, const IpFilter& blacklist,
                      const IpFilter& whitelist) {
  if (whitelist && !matchesAny(addresses, *whitelist)) return true;
  if (blacklist && matchesAny(addresses, *blacklist)) return true;
  return false;
}

bool isNetworkIgnoredRaw(const std::vector<std::string>& addresses, const IpFilterText& blacklist,
                         const IpFilterText& whitelist) {
  return isNetworkIgnored(addresses, compileIpFilter(blacklist), compileIpFilter(whitelist));
}

std::vector<NetworkInterface> getNetworkInterfaces(const IpFilterText& blacklist,
                                                   const IpFilterText& whitelist,
                                                   const NetworkInterfaceSource& source) {
  const IpFilter black = compileIpFilter(blacklist);
  const IpFilter white = compileIpFilter(whitelist);
  std::vector<NetworkInterface> kept;
  // The loop keeps the vector returned by source() alive and is its only user, so a kept interface
  // can be moved out of it.
  for (NetworkInterface& candidate : source()) {
    if (isNetworkIgnored(candidate.addresses, black, white)) {
      kLog.info("Ignore network interface " + candidate.name + " (" +
                listText(candidate.addresses) + ")");
      continue;
    }
    kept.push_back(std::move(candidate));
  }
  return kept;
}

void setWifiIpLookupEnabled(bool enabled) {
  gWifiLookup.store(enabled ? 1 : 0);
}

bool wifiIpLookupEnabled() {
  int decided = gWifiLookup.load();
  if (decided < 0) {
    const char* value = std::getenv("ZENTROVE_WIFI_IP");
    // Only the exact text "off" disables the lookup; an unset variable or any other value leaves
    // it on.
    decided = (value && std::strcmp(value, "off") == 0) ? 0 : 1;
    // The exchange succeeds only while the switch is still undecided. If setWifiIpLookupEnabled
    // ran since the load above, its value stays, and the second load returns it.
    int expected = -1;
    gWifiLookup.compare_exchange_strong(expected, decided);
    decided = gWifiLookup.load();
  }
  return decided == 1;
}

std::optional<std::string> wifiIpAddress() {
  if (!wifiIpLookupEnabled()) return std::nullopt;
  for (const NetworkInterface& candidate : listNetworkInterfaces()) {
    // With an error code, a failed check counts as not wireless instead of throwing.
    std::error_code ignored;
    if (!std::filesystem::exists("/sys/class/net/" + candidate.name + "/wireless", ignored)) {
      continue;
    }
    for (const std::string& address : candidate.addresses) {
      // IPv6 text contains a colon and IPv4 text does not. A wireless interface with IPv6
      // addresses only is passed over and the search goes on.
      if (address.find(':') == std::string::npos) return address;
    }
  }
  return std::nullopt;
}

}  // namespace zt::common
