/*
 * Maps every ApiRoute in one constant table to its name, path and HTTP method, and builds request
 * URLs from it. The name, path and method getters go through one checked lookup that uses the enum
 * value as table index, so table order and enum order must agree. Of the two URL builders, target
 * checks the device's address and port and escapes host and query, while targetRaw joins its
 * arguments as given. Both append the path from the table and throw std::invalid_argument for a
 * route it does not hold.
 */
#include "common/model/api_route.h"

#include <array>
#include <stdexcept>

namespace zt::common {

namespace {

struct RouteEntry {
  ApiRoute route;
  std::string_view name;
  std::string_view path;
  // Last, with a default, so that entries name a method only when it is not POST; here those are
  // info and download.
  std::string_view method = "POST";
};

// Entry n must hold the route whose enum value is n. A route added in the middle of the enum needs
// its entry at the same place, or lookups from there on throw. The views point at string literals,
// so what the getters return stays valid for the whole run.
constexpr std::array kRoutes = {
    RouteEntry{ApiRoute::info, "info", "/api/zentrove/v2/info", "GET"},
    RouteEntry{ApiRoute::register_, "register", "/api/zentrove/v2/register"},
    RouteEntry{ApiRoute::prepareUpload, "prepareUpload", "/api/zentrove/v2/prepare-upload"},
    RouteEntry{ApiRoute::upload, "upload", "/api/zentrove/v2/upload"},
    RouteEntry{ApiRoute::cancel, "cancel", "/api/zentrove/v2/cancel"},
    RouteEntry{ApiRoute::callInvite, "callInvite", "/api/zentrove/v2/call-invite"},
    RouteEntry{ApiRoute::callAnswer, "callAnswer", "/api/zentrove/v2/call-answer"},
    RouteEntry{ApiRoute::callHangup, "callHangup", "/api/zentrove/v2/call-hangup"},
    RouteEntry{ApiRoute::callMediaOffer, "callMediaOffer", "/api/zentrove/v2/call-media-offer"},
    RouteEntry{ApiRoute::callMediaAnswer, "callMediaAnswer", "/api/zentrove/v2/call-media-answer"},
    RouteEntry{ApiRoute::callMediaCandidate, "callMediaCandidate",
               "/api/zentrove/v2/call-media-candidate"},
    RouteEntry{ApiRoute::groupCallInvite, "groupCallInvite", "/api/zentrove/v2/group-call-invite"},
    RouteEntry{ApiRoute::groupCallInviteAnswer, "groupCallInviteAnswer",
               "/api/zentrove/v2/group-call-invite-answer"},
    RouteEntry{ApiRoute::groupCallRoomSync, "groupCallRoomSync",
               "/api/zentrove/v2/group-call-room-sync"},
    RouteEntry{ApiRoute::groupCallLeave, "groupCallLeave", "/api/zentrove/v2/group-call-leave"},
    RouteEntry{ApiRoute::groupCallEnd, "groupCallEnd", "/api/zentrove/v2/group-call-end"},
    RouteEntry{ApiRoute::groupCallScreenClaim, "groupCallScreenClaim",
               "/api/zentrove/v2/group-call-screen-claim"},
    RouteEntry{ApiRoute::groupCallScreenRelease, "groupCallScreenRelease",
               "/api/zentrove/v2/group-call-screen-release"},
    RouteEntry{ApiRoute::groupCallMediaOffer, "groupCallMediaOffer",
               "/api/zentrove/v2/group-call-media-offer"},
    RouteEntry{ApiRoute::groupCallMediaAnswer, "groupCallMediaAnswer",
               "/api/zentrove/v2/group-call-media-answer"},
    RouteEntry{ApiRoute::groupCallMediaCandidate, "groupCallMediaCandidate",
               "/api/zentrove/v2/group-call-media-candidate"},
    RouteEntry{ApiRoute::groupUpsert, "groupUpsert", "/api/zentrove/v2/group-upsert"},
    RouteEntry{ApiRoute::groupSync, "groupSync", "/api/zentrove/v2/group-sync"},
    RouteEntry{ApiRoute::groupLeave, "groupLeave", "/api/zentrove/v2/group-leave"},
    RouteEntry{ApiRoute::groupMessage, "groupMessage", "/api/zentrove/v2/group-message"},
    RouteEntry{ApiRoute::show, "show", "/api/zentrove/v2/show"},
    RouteEntry{ApiRoute::prepareDownload, "prepareDownload", "/api/zentrove/v2/prepare-download"},
    RouteEntry{ApiRoute::download, "download", "/api/zentrove/v2/download", "GET"},
};

const RouteEntry& entryOf(ApiRoute route) {
  // A negative value turns into a huge index and fails the range check too. The second test
  // catches an entry out of order: with 28 entries, value 28 fails the first test, and value 3
  // fails the second if entry 3 holds another route.
  const auto index = static_cast<std::size_t>(route);
  if (index >= kRoutes.size() || kRoutes[index].route != route) {
    throw std::invalid_argument("unknown ApiRoute");
  }
  return kRoutes[index];
}

// The unreserved set of RFC 3986, spelled out as ASCII ranges so the result does not depend on the
// locale.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Characters that may stand unescaped in a host name but would be ambiguous in a query, where "&"
// and "=" separate parameters.
bool isSubDelimiter(unsigned char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}

void percentEncode(std::string& out, std::string_view text, bool (*keep)(unsigned char)) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would index kHex out of range.
    // Text is escaped byte by byte, so UTF-8 "é" (C3 A9) becomes "%C3%A9" and a space "%20".
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

void appendHost(std::string& out, std::string_view host) {
  // A colon without a leading bracket marks a bare IPv6 address: "fe80::1%eth0" becomes
  // "[fe80::1%25eth0]". A zone that is already escaped would be escaped twice.
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
    // IPv6; a zone id's "%" must itself be escaped inside the brackets.
    out += '[';
    for (const char c : host) {
      if (c == '%') {
        out += "%25";
      } else {
        out += c;
      }
    }
    out += ']';
    return;
  }
  // A bracketed host is copied unchanged, so its zone id must already be escaped.
  if (host.starts_with('[')) {
    out += host;
    return;
  }
  percentEncode(out, host, [](unsigned char c) { return isUnreserved(c) || isSubDelimiter(c); });
}

}  // namespace

const std::vector<ApiRoute>& allApiRoutes() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid. The
  // order is that of the table.
  static const std::vector<ApiRoute> routes = [] {
    std::vector<ApiRoute> all;
    for (const auto& entry : kRoutes) all.push_back(entry.route);
    return all;
  }();
  return routes;
}

std::string_view apiRouteName(ApiRoute route) {
  return entryOf(route).name;
}

std::string_view apiRoutePath(ApiRoute route) {
  return entryOf(route).path;
}

std::string_view apiRouteMethod(ApiRoute route) {
  return entryOf(route).method;
}

std::string toString(ApiRoute route) {
  return "ApiRoute." + std::string(apiRouteName(route));
}

// Throws std::invalid_argument for a missing or empty IP or a port outside 1 to 65535, before any
// of the URL is built.
std::string target(ApiRoute route, const Device& device, const QueryParameters& query) {
  if (!device.ip || device.ip->empty()) {
    throw std::invalid_argument("Device has no IP address to reach " + toString(route));
  }
  if (device.port < 1 || device.port > 65535) {
    throw std::invalid_argument("Device has no usable port to reach " + toString(route));
  }
  std::string url = device.https ? "https://" : "http://";
  appendHost(url, *device.ip);
  const int defaultPort = device.https ? 443 : 80;
  // The port is left out only when it is the scheme's own: https on 443 has none, while http on
  // 443 keeps ":443".
  if (device.port != defaultPort) url += ":" + std::to_string(device.port);
  url += apiRoutePath(route);
  // The first parameter gets "?" and later ones "&": a=1 and b="x y" give "?a=1&b=x%20y". An empty
  // query adds nothing.
  char separator = '?';
  for (const auto& [key, value] : query) {
    url += separator;
    separator = '&';
    percentEncode(url, key, isUnreserved);
    url += '=';
    // With just the unreserved set kept, "&", "=" and "+" inside a value become %26, %3D and %2B
    // and cannot split or alter the query.
    percentEncode(url, value, isUnreserved);
  }
  return url;
}

// Does no checking or escaping of the address and writes the port even when it is the default, so
// an IPv6 address must arrive already in brackets.
std::string targetRaw(ApiRoute route, std::string_view ip, int port, bool https) {
  std::string url = https ? "https://" : "http://";
  url += ip;
  url += ':';
  url += std::to_string(port);
  url += apiRoutePath(route);
  return url;
}

}  // namespace zt::common
