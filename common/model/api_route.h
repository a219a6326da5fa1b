#pragma once
// The routes of the HTTP(S) API under "/api/zentrove/v2/" and the URLs of a route on a peer.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/model/device.h"

namespace zt::common {

// Served for POST except `info` and `download` (GET): see apiRouteMethod. The first 26 in the order
// the receive side registers them; the last two belong to the browser share.
enum class ApiRoute {
  info,
  register_,
  prepareUpload,
  upload,
  cancel,
  callInvite,
  callAnswer,
  callHangup,
  callMediaOffer,
  callMediaAnswer,
  callMediaCandidate,
  groupCallInvite,
  groupCallInviteAnswer,
  groupCallRoomSync,
  groupCallLeave,
  groupCallEnd,
  groupCallScreenClaim,
  groupCallScreenRelease,
  groupCallMediaOffer,
  groupCallMediaAnswer,
  groupCallMediaCandidate,
  groupUpsert,
  groupSync,
  groupLeave,
  groupMessage,
  show,
  prepareDownload,
  download,
};

// Every value in declaration order.
const std::vector<ApiRoute>& allApiRoutes();

// "info", "register", "prepareUpload", ...
std::string_view apiRouteName(ApiRoute route);

// "/api/zentrove/v2/" followed by the name in kebab case.
std::string_view apiRoutePath(ApiRoute route);

// "GET" for info and download, "POST" for every other route.
std::string_view apiRouteMethod(ApiRoute route);

// "ApiRoute.<name>".
std::string toString(ApiRoute route);

// Query parameters in the order they are written.
using QueryParameters = std::vector<std::pair<std::string, std::string>>;

// The route's URL on a device: its https flag picks the scheme, then its IP (an IPv6 address in
// brackets), its port (left out when it is the scheme's default), the path and the query with
// keys and values percent-encoded. Throws std::invalid_argument for a device without an IP or
// with a port outside 1..65535.
std::string target(ApiRoute route, const Device& device, const QueryParameters& query = {});

// Plain concatenation "<scheme>://<ip>:<port><path>", nothing escaped, for an address that has
// no Device yet.
std::string targetRaw(ApiRoute route, std::string_view ip, int port, bool https);

}  // namespace zt::common
