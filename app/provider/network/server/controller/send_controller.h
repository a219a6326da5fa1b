#pragma once
// The browser share on the server: the page, its script and texts, the request to see the
// shared files (with a PIN when one is set) and the downloads. The share is on exactly while
// the server state holds a WebSendState; without one every route refuses.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "app/provider/network/server/server_delegate.h"
#include "app/provider/network/server/server_utils.h"
#include "app/provider/network/server/simple_server.h"
#include "common/model/device_type.h"

namespace zt::app {

class SendController {
 public:
  SendController(ServerUtils utils, ServerDelegate& delegate)
      : _utils(std::move(utils)), _delegate(delegate) {}

  void installRoutes(const std::string& fingerprint, std::optional<std::string> deviceModel,
                     common::DeviceType deviceType, SimpleServerRouteBuilder& routes);

 private:
  struct Bound {
    std::string fingerprint;
    std::optional<std::string> deviceModel;
    common::DeviceType deviceType;
  };
  asio::awaitable<void> pageHandler(http::HttpRequest&, http::HttpResponse&, std::string asset,
                                    std::string contentType);
  asio::awaitable<void> textsHandler(http::HttpRequest&, http::HttpResponse&);
  asio::awaitable<void> prepareDownloadHandler(http::HttpRequest&, http::HttpResponse&,
                                               Bound bound);
  asio::awaitable<void> downloadHandler(http::HttpRequest&, http::HttpResponse&);
  platform::json::Json shareDescription(const Bound& bound, const std::string& sessionId) const;

  ServerUtils _utils;
  ServerDelegate& _delegate;
};

// "attachment; filename=\"a-b.txt\"": every "/" as "-", then percent-encoded as a URI
// component.
std::string contentDisposition(const std::string& fileName);

}  // namespace zt::app
