#pragma once
// Hooks that see each request, response and error of a peer HTTP client without changing them
// (the HTTP log is one).

#include <exception>
#include <functional>
#include <string>

#include "platform/http/http_client.h"

namespace zt::common {

struct HttpInterceptor {
  std::function<void(const platform::http::RequestOptions&)> onRequest{};
  // Every answer that arrived (with the request's method; the answer holds the URL), before a
  // status outside 200..299 fails the request.
  std::function<void(const std::string& method, const platform::http::Response&)> onResponse{};
  std::function<void(const std::exception_ptr&)> onError{};
};

}  // namespace zt::common
