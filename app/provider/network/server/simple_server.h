#pragma once
// The small dispatcher under the LAN API: one handler per method and path. A request without a
// route gets 404 "Not found"; an error that escapes a handler before it answered becomes 500
// {"message": ...}, so no request is left unanswered.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_request.h"
#include "platform/http/http_response.h"
#include "platform/http/http_server.h"

namespace zt::common {
enum class ApiRoute;
}

namespace zt::app {

namespace asio = boost::asio;
namespace http = platform::http;

enum class HttpMethod { get, post };

// "GET" / "POST".
std::string_view wireText(HttpMethod method);
// "HttpMethod.get" / "HttpMethod.post".
std::string toString(HttpMethod method);
// The method of a wire text; none for anything but exactly "GET" or "POST".
std::optional<HttpMethod> httpMethodOf(std::string_view text);

struct Route {
  HttpMethod method = HttpMethod::get;
  std::string path{};
  bool operator==(const Route&) const = default;
};

struct RouteHash {
  std::size_t operator()(const Route& route) const;
};

using RouteHandler = std::function<asio::awaitable<void>(http::HttpRequest&, http::HttpResponse&)>;

// Routes in registration order; registering a route again replaces its handler in place.
class SimpleServerRouteBuilder {
 public:
  void get(std::string path, RouteHandler handler);
  void post(std::string path, RouteHandler handler);
  void addRoute(HttpMethod method, std::string path, RouteHandler handler);
  // The route's method and path from the API's route table.
  void addRoute(common::ApiRoute route, RouteHandler handler);

  const RouteHandler* find(const Route& route) const;
  const std::vector<std::pair<Route, RouteHandler>>& routes() const { return _routes; }

 private:
  std::vector<std::pair<Route, RouteHandler>> _routes;
};

class SimpleServer {
 public:
  explicit SimpleServer(http::HttpServer server) : _server(std::move(server)) {}

  int port() const { return _server.port(); }
  bool https() const { return _server.tls(); }
  std::size_t openConnections() const { return _server.openConnections(); }

  // Starts serving with a route table that stays fixed for the life of this server.
  void listen(SimpleServerRouteBuilder routes);
  // Closes with force: open connections, uploads included, are cut at once.
  void close() { _server.close(); }

  static asio::awaitable<void> dispatch(const SimpleServerRouteBuilder& routes,
                                        http::HttpRequest& request, http::HttpResponse& response);

 private:
  static asio::awaitable<void> dispatchWith(std::shared_ptr<const SimpleServerRouteBuilder> routes,
                                            http::HttpRequest& request,
                                            http::HttpResponse& response);

  http::HttpServer _server;
  std::shared_ptr<const SimpleServerRouteBuilder> _routes;
};

}  // namespace zt::app
