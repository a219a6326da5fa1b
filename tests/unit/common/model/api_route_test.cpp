/*
 * Checks how routes become paths, HTTP methods and device URLs, and which ports are probed or used
 * for a configured value. The route tests walk allApiRoutes() and rebuild each path from the
 * route's name with a small converter of their own, so the paths are not compared with themselves.
 * The port tests build their expected lists from inclusive ranges around the own range, 51516 to
 * 51531, whose first port is also the default. Table entries sit on both sides of each limit,
 * since that is where the rules change.
 */
#include "common/model/api_route.h"

#include <gtest/gtest.h>

#include <cctype>
#include <numeric>

#include "common/model/ports.h"

namespace zt::common {
namespace {

Device deviceAt(std::string ip, int port, bool https) {
  Device device;
  device.ip = std::move(ip);
  device.port = port;
  device.https = https;
  return device;
}

// Puts a dash before each upper-case letter and lowers it, so groupCallScreenRelease becomes
// group-call-screen-release. A name starting with a capital would get a leading dash.
std::string kebab(std::string_view name) {
  std::string out;
  for (char c : name) {
    // The cast is needed because std::isupper is undefined for negative values, which a plain char
    // can hold.
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '-';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

TEST(ApiRoute, EveryPathIsTheApiPrefixAndTheKebabCaseName) {
  const auto& routes = allApiRoutes();
  // An assertion rather than an expectation, because a shorter list would make the index 25 below
  // invalid.
  ASSERT_EQ(routes.size(), 28u);
  for (const ApiRoute route : routes) {
    EXPECT_EQ(apiRoutePath(route), "/api/zentrove/v2/" + kebab(apiRouteName(route)))
        << toString(route);
  }
  EXPECT_EQ(routes.front(), ApiRoute::info);
  EXPECT_EQ(routes[25], ApiRoute::show);
  EXPECT_EQ(routes.back(), ApiRoute::download);
  EXPECT_EQ(apiRoutePath(ApiRoute::groupCallScreenRelease),
            "/api/zentrove/v2/group-call-screen-release");
  // The enumerator ends in an underscore because register is a C++ keyword; the path must not show
  // it.
  EXPECT_EQ(apiRoutePath(ApiRoute::register_), "/api/zentrove/v2/register");
}

TEST(ApiRoute, OnlyInfoAndDownloadAreServedForGet) {
  for (const ApiRoute route : allApiRoutes()) {
    const bool get = route == ApiRoute::info || route == ApiRoute::download;
    EXPECT_EQ(apiRouteMethod(route), get ? "GET" : "POST") << toString(route);
  }
}

TEST(ApiRoute, TextFormIsTypeDotName) {
  EXPECT_EQ(toString(ApiRoute::prepareUpload), "ApiRoute.prepareUpload");
  EXPECT_EQ(toString(ApiRoute::register_), "ApiRoute.register");
}

TEST(ApiRoute, TargetBuildsAnEscapedUrlForTheDevice) {
  struct Case {
    ApiRoute route;
    Device device;
    QueryParameters query;
    const char* url;
  };
  // A port is dropped only when it is the default of the scheme in use: 80 with http, 443 with
  // https, but 443 stays with http. IPv6 addresses get brackets, and the % before a zone name
  // becomes %25. In the query a space becomes %20, and é becomes the two UTF-8 bytes %C3%A9.
  const std::vector<Case> cases = {
      {ApiRoute::info,
       deviceAt("192.168.1.20", 51516, true),
       {{"fingerprint", "ab"}},
       "https://192.168.1.20:51516/api/zentrove/v2/info?fingerprint=ab"},
      {ApiRoute::upload,
       deviceAt("10.0.0.2", 51517, false),
       {{"sessionId", "s 1"}, {"fileId", "a&b=c"}, {"token", "t/é+"}},
       "http://10.0.0.2:51517/api/zentrove/v2/upload?sessionId=s%201&fileId=a%26b%3Dc&"
       "token=t%2F%C3%A9%2B"},
      {ApiRoute::cancel,
       deviceAt("10.0.0.2", 80, false),
       {},
       "http://10.0.0.2/api/zentrove/v2/cancel"},
      {ApiRoute::cancel,
       deviceAt("10.0.0.2", 443, true),
       {},
       "https://10.0.0.2/api/zentrove/v2/cancel"},
      {ApiRoute::cancel,
       deviceAt("10.0.0.2", 443, false),
       {},
       "http://10.0.0.2:443/api/zentrove/v2/cancel"},
      {ApiRoute::register_,
       deviceAt("fe80::1", 51516, false),
       {},
       "http://[fe80::1]:51516/api/zentrove/v2/register"},
      {ApiRoute::register_,
       deviceAt("fe80::1%eth0", 51516, false),
       {},
       "http://[fe80::1%25eth0]:51516/api/zentrove/v2/register"},
  };
  for (const auto& c : cases) EXPECT_EQ(target(c.route, c.device, c.query), c.url);
}

TEST(ApiRoute, TargetRefusesDevicesItCannotAddress) {
  Device noIp = deviceAt("", 51516, false);
  // Makes the address absent, which differs from the present but empty string in the next check.
  // Both must be refused.
  noIp.ip.reset();
  EXPECT_THROW(target(ApiRoute::info, noIp), std::invalid_argument);
  EXPECT_THROW(target(ApiRoute::info, deviceAt("", 51516, false)), std::invalid_argument);
  EXPECT_THROW(target(ApiRoute::info, deviceAt("10.0.0.2", -1, false)), std::invalid_argument);
  EXPECT_THROW(target(ApiRoute::info, deviceAt("10.0.0.2", 65536, false)), std::invalid_argument);
}

TEST(ApiRoute, TargetRawConcatenatesWithoutEscaping) {
  EXPECT_EQ(targetRaw(ApiRoute::show, "127.0.0.1", 51516, false),
            "http://127.0.0.1:51516/api/zentrove/v2/show");
  // The port 443 stays in the text here, whereas target leaves it out for https.
  EXPECT_EQ(targetRaw(ApiRoute::info, "10.0.0.7", 443, true),
            "https://10.0.0.7:443/api/zentrove/v2/info");
}

// Both ends are included, so range(51516, 51531) holds 16 ports. The last port must not be more
// than one below the first, or the size turns negative and converts to a huge number.
std::vector<int> range(int first, int last) {
  std::vector<int> ports(last - first + 1);
  std::iota(ports.begin(), ports.end(), first);
  return ports;
}

std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PortProbeOrder, PreferredPortFirstThenTheOwnRangeWithoutRepeats) {
  struct Case {
    int preferred;
    bool includeOwnRange;
    std::vector<int> expected;
  };
  // With 51520 preferred, that port comes first, then 51516 to 51519 and 51521 to 51531, so each
  // of the 16 ports appears once. Preferred values outside 1 to 65535 are dropped, which leaves
  // the own range or, without it, an empty list.
  const std::vector<Case> cases = {
      {51520, true, concat(concat({51520}, range(51516, 51519)), range(51521, 51531))},
      {51516, true, range(51516, 51531)},
      {51531, true, concat({51531}, range(51516, 51530))},
      {8080, false, {8080}},
      {8080, true, concat({8080}, range(51516, 51531))},
      {70000, true, range(51516, 51531)},
      {0, true, range(51516, 51531)},
      {70000, false, {}},
      {0, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildZentrovePortProbeOrder(c.preferred, c.includeOwnRange), c.expected)
        << c.preferred << " " << c.includeOwnRange;
  }
}

TEST(PortProbeOrder, ConfiguredPortOutsideTheValidRangeProbesTheDefaultRange) {
  struct Case {
    int configured;
    std::vector<int> expected;
  };
  // Here the configured port alone decides whether the range is included: a valid port outside it,
  // such as its neighbours 51515 and 51532, is probed by itself.
  const std::vector<Case> cases = {
      {0, range(51516, 51531)},
      {-5, range(51516, 51531)},
      {65536, range(51516, 51531)},
      {51520, concat(concat({51520}, range(51516, 51519)), range(51521, 51531))},
      {8080, {8080}},
      {1, {1}},
      {65535, {65535}},
      {51515, {51515}},
      {51532, {51532}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portProbeOrderFor(c.configured), c.expected) << c.configured;
}

// 70000 must not become 70000 mod 65536 = 4464, nor 0 a port the system picks.
TEST(UsablePort, ConfiguredPortOutsideTheValidRangeIsTheDefaultPort) {
  // The input is 64 bits wide so that values beyond an int can be tested: 1 << 32 cut down to 32
  // bits would be 0.
  const std::vector<std::pair<std::int64_t, int>> cases = {
      {0, 51516}, {-1, 51516},  {70000, 51516}, {65536, 51516}, {std::int64_t{1} << 32, 51516},
      {1, 1},     {8080, 8080}, {51520, 51520}, {65535, 65535},
  };
  for (const auto& [configured, expected] : cases)
    EXPECT_EQ(usablePort(configured), expected) << configured;
}

}  // namespace
}  // namespace zt::common
