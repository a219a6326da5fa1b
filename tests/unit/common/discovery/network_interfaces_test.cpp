// The interface filters of the settings and the host's interface list.

#include "common/util/network_interfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/logger.h"

namespace zt::common {
namespace {

// Global because the log sink is a plain function without state. Tests that install it clear the
// list first, so lines of an earlier test don't count.
std::vector<std::string> gLines;
// Copies the text, since a view need not stay valid after the call.
void capture(std::string_view line) {
  gLines.emplace_back(line);
}

TEST(NetworkInterfacesTest, FilterPatternMatchesWholeAddressWithStarForOnePart) {
  struct Case {
    std::string pattern;
    std::string address;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"192.168.*.*", "192.168.1.20", true},
      {"192.168.*.*", "192.168.1", false},
      {"192.168.*.*", "10.192.168.1", false},
      {"10.0.0.5", "10.0.0.5", true},
      {"10.0.0.5", "10.0.0.50", false},
      {"10.0.0.5", "10.0.0x5", false},
      // Regex syntax in a pattern is plain text.
      {"10.0.0.[5]", "10.0.0.5", false},
      {"10.0.0.[5]", "10.0.0.[5]", true},
      {"10.0.0.5|.*", "192.168.1.1", false},
      {"1?.0.0.5", "0.0.0.5", false},
      {"10.0.0.(5)", "10.0.0.(5)", true},
      {"10.0+.0.5", "10.00.0.5", false},
      {"^10.0.0.5$", "10.0.0.5", false},
      {"10\\.0.0.5", "10\\.0.0.5", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::regex_match(c.address, buildRegExpFromIpFilter(c.pattern)), c.matches)
        << c.pattern << " against " << c.address;
  }
}

TEST(NetworkInterfacesTest, InterfaceIgnoredByWhitelistMissOrAnyBlacklistHit) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    IpFilterText blacklist;
    IpFilterText whitelist;
    bool ignored;
  };
  // No filter and an empty filter differ for the whitelist: nullopt lets everything pass, while an
  // empty list matches nothing and so ignores every interface. For the blacklist both let
  // everything pass. One matching address is enough in either list.
  const std::vector<Case> cases = {
      {"no filters", {"10.0.0.5"}, std::nullopt, std::nullopt, false},
      {"whitelist miss", {"10.0.0.5"}, std::nullopt, std::vector<std::string>{"192.168.*.*"}, true},
      {"whitelist hit on one address",
       {"10.0.0.5", "192.168.1.20"},
       std::nullopt,
       std::vector<std::string>{"192.168.*.*"},
       false},
      {"empty whitelist", {"10.0.0.5"}, std::nullopt, std::vector<std::string>{}, true},
      {"empty blacklist", {"10.0.0.5"}, std::vector<std::string>{}, std::nullopt, false},
      {"blacklist hit on any address",
       {"192.168.1.20", "10.0.0.5"},
       std::vector<std::string>{"10.*.*.*"},
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isNetworkIgnoredRaw(c.addresses, c.blacklist, c.whitelist), c.ignored) << c.name;
  }
}

TEST(NetworkInterfacesTest, IgnoredInterfacesAreLoggedAndLeftOut) {
  initLogger(LogLevel::info);
  gLines.clear();
  setLogSink(capture);
  // Stands in for the host's interfaces, so the result doesn't depend on the machine.
  const NetworkInterfaceSource source = [] {
    return std::vector<NetworkInterface>{{"eth0", {"10.0.0.5"}},
                                         {"wlan0", {"10.0.0.6", "192.168.1.20"}}};
  };
  const auto kept =
      getNetworkInterfaces(std::nullopt, std::vector<std::string>{"192.168.*.*"}, source);
  // Removed before the first ASSERT, because a failing ASSERT leaves the test at once and would
  // keep the sink installed for later tests.
  setLogSink(nullptr);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "wlan0");
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("Ignore network interface eth0 ([10.0.0.5])"), std::string::npos)
      << gLines[0];
}

TEST(NetworkInterfacesTest, PatternWithRegexSyntaxMatchesOnlyItsOwnText) {
  initLogger(LogLevel::info);
  gLines.clear();
  setLogSink(capture);
  const NetworkInterfaceSource source = [] {
    return std::vector<NetworkInterface>{{"eth0", {"10.0.0.5"}}, {"wlan0", {"192.168.1.20"}}};
  };
  struct Case {
    const char* name;
    IpFilterText blacklist;
    IpFilterText whitelist;
    std::vector<std::string> kept;
  };
  // A pattern with odd characters must neither spoil its neighbours nor count as a wildcard. In
  // the first case "192.*.*.*" removes wlan0 while "10.0.0.(" hits nothing, so eth0 stays. In the
  // last the whitelist matches no address, so nothing is kept.
  const std::vector<Case> cases = {
      {"bracket pattern beside a good one (blacklist)",
       std::vector<std::string>{"10.0.0.(", "192.*.*.*"},
       std::nullopt,
       {"eth0"}},
      {"bracket pattern beside a good one (whitelist)",
       std::nullopt,
       std::vector<std::string>{"[", "10.*.*.*"},
       {"eth0"}},
      {"only literal patterns that match nothing",
       std::nullopt,
       std::vector<std::string>{"*("},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> kept;
    for (const auto& interface : getNetworkInterfaces(c.blacklist, c.whitelist, source)) {
      kept.push_back(interface.name);
    }
    // Compares names in order, so the filter must also keep the order in which the source lists
    // the interfaces.
    EXPECT_EQ(kept, c.kept) << c.name;
  }
  setLogSink(nullptr);
  // Nothing is invalid any more: no pattern is reported.
  for (const auto& line : gLines)
    EXPECT_EQ(line.find("Ignore invalid network pattern"), std::string::npos);
}

TEST(NetworkInterfacesTest, HostListHasNoLoopbackOrLinkLocalAddress) {
  // Reads the real host. On a machine without a network the list may be empty, and the test then
  // passes without checking an address.
  for (const NetworkInterface& interface : listNetworkInterfaces()) {
    for (const std::string& address : interface.addresses) {
      // A result of 0 from rfind with start position 0 means that the address begins with the
      // text, so anything else is wanted.
      EXPECT_NE(address.rfind("127.", 0), 0u) << interface.name << " " << address;
      EXPECT_NE(address.rfind("169.254.", 0), 0u) << interface.name << " " << address;
      EXPECT_NE(address, "::1");
      EXPECT_NE(address.rfind("fe80:", 0), 0u) << interface.name << " " << address;
    }
  }
}

TEST(NetworkInterfacesTest, WifiLookupCanBeSwitchedOff) {
  // The switch outlasts this test, so it is turned on again at the end. EXPECT rather than ASSERT
  // in between makes sure that line is reached on failure.
  setWifiIpLookupEnabled(false);
  EXPECT_EQ(wifiIpAddress(), std::nullopt);
  setWifiIpLookupEnabled(true);
}

}  // namespace
}  // namespace zt::common
