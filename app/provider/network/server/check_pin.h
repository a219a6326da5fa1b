#pragma once
// The PIN gate of the LAN routes and the browser share. Three wrong PINs from one address lock
// it out (429) for as long as the attempts map lives; a missing PIN is refused but not counted.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>

#include "platform/http/http_request.h"
#include "platform/http/http_response.h"

namespace zt::app {

// True when the request may proceed; when false it has been answered (401 or 429).
boost::asio::awaitable<bool> checkPin(const std::optional<std::string>& pin,
                                      std::map<std::string, int>& attempts,
                                      platform::http::HttpRequest& request,
                                      platform::http::HttpResponse& response);

}  // namespace zt::app
