/*
 * Serves a fixed table of routes on an HTTP server, with one handler per method and path. The
 * table is filled through the builder, frozen by listen and shared with each request, which runs
 * dispatch to find its handler and turn an unanswered failure into a JSON error. Routes have to be
 * added before listen, since the table is const from then on.
 */
#include "app/provider/network/server/simple_server.h"

#include "app/provider/network/server/request_ext.h"
#include "common/model/api_route.h"
#include "common/util/logger.h"
#include "platform/http/http_error.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Server");
}

std::string_view wireText(HttpMethod method) {
  return method == HttpMethod::get ? "GET" : "POST";
}

std::string toString(HttpMethod method) {
  return method == HttpMethod::get ? "HttpMethod.get" : "HttpMethod.post";
}

std::optional<HttpMethod> httpMethodOf(std::string_view text) {
  if (text == "GET") return HttpMethod::get;
  if (text == "POST") return HttpMethod::post;
  return std::nullopt;
}

std::size_t RouteHash::operator()(const Route& route) const {
  return std::hash<int>{}(static_cast<int>(route.method)) ^ std::hash<std::string>{}(route.path);
}

void SimpleServerRouteBuilder::get(std::string path, RouteHandler handler) {
  addRoute(HttpMethod::get, std::move(path), std::move(handler));
}

void SimpleServerRouteBuilder::post(std::string path, RouteHandler handler) {
  addRoute(HttpMethod::post, std::move(path), std::move(handler));
}

// Expects a GET or POST route: for another method in the API table, value() throws
// std::bad_optional_access.
void SimpleServerRouteBuilder::addRoute(common::ApiRoute route, RouteHandler handler) {
  addRoute(httpMethodOf(common::apiRouteMethod(route)).value(),
           std::string(common::apiRoutePath(route)), std::move(handler));
}

void SimpleServerRouteBuilder::addRoute(HttpMethod method, std::string path, RouteHandler handler) {
  Route route{method, std::move(path)};
  for (auto& [existing, existingHandler] : _routes) {
    if (existing == route) {
      existingHandler = std::move(handler);
      return;
    }
  }
  _routes.emplace_back(std::move(route), std::move(handler));
}

// The pointer leads into the vector, so a later addRoute that makes it grow leaves the pointer
// dangling.
const RouteHandler* SimpleServerRouteBuilder::find(const Route& route) const {
  for (const auto& [existing, handler] : _routes) {
    if (existing == route) return &handler;
  }
  return nullptr;
}

void SimpleServer::listen(SimpleServerRouteBuilder routes) {
  _routes = std::make_shared<const SimpleServerRouteBuilder>(std::move(routes));
  // Not a coroutine lambda: the frame must own the table, not borrow it from the closure.
  _server.start([table = _routes](http::HttpRequest& request, http::HttpResponse& response) {
    return dispatchWith(table, request, response);
  });
}

asio::awaitable<void> SimpleServer::dispatchWith(
    std::shared_ptr<const SimpleServerRouteBuilder> routes, http::HttpRequest& request,
    http::HttpResponse& response) {
  co_await dispatch(*routes, request, response);
}

asio::awaitable<void> SimpleServer::dispatch(const SimpleServerRouteBuilder& routes,
                                             http::HttpRequest& request,
                                             http::HttpResponse& response) {
  const std::optional<HttpMethod> method = httpMethodOf(request.method());
  // Methods other than GET and POST have no HttpMethod, so HEAD on a known path also ends in the
  // 404 below.
  const RouteHandler* handler = method ? routes.find(Route{*method, request.path()}) : nullptr;
  if (!handler) {
    co_await response.send(404, "text/plain; charset=utf-8", "Not found");
    co_return;
  }
  // C++ forbids co_await inside a catch block, so the handlers only note what went wrong and the
  // answer is sent after them.
  std::optional<std::string> failure;
  bool malformed = false;
  try {
    co_await (*handler)(request, response);
  } catch (const http::MalformedBodyError& e) {
    // A body whose framing broke cannot be read, whichever route it was sent to.
    failure = e.what();
    malformed = true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown error";
  }
  if (!failure) co_return;
  // Broken framing is the client's error: it gets a 400 and, unlike other failures, no log line.
  // Once headers are out it is treated like the rest.
  if (malformed && !response.headersSent()) {
    co_await respondJson(response, 400, std::nullopt, "Request body malformed");
    co_return;
  }
  kLog.warning("Request " + request.method() + " " + request.path() + " failed", *failure);
  // With the headers sent the status can no longer change, so the failure is only logged.
  if (!response.headersSent()) {
    const std::string message = *failure;
    co_await respondJson(response, 500, std::nullopt, message);
  }
}

}  // namespace zt::app
