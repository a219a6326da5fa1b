/*
 * The base message is composed from status and URL first, since url is moved from afterwards.
 */
#include "platform/http/http_error.h"

namespace zt::platform::http {

HttpStatusError::HttpStatusError(int status, std::string body, std::string url)
    : HttpError("HTTP status " + std::to_string(status) + " returned by " + url),
      _status(status),
      _body(std::move(body)),
      _url(std::move(url)) {}

}  // namespace zt::platform::http
