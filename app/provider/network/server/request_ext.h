#pragma once
// Helpers every handler of the server uses on its request and answer.

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/http/http_error.h"
#include "platform/http/http_request.h"
#include "platform/http/http_response.h"
#include "platform/json/codec.h"

namespace zt::app {

namespace asio = boost::asio;
namespace http = platform::http;

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";

// The remote address of the request's connection, "192.168.1.23".
std::string ip(const http::HttpRequest& request);

// The body is {"message": message} when given, else body when given, else {}. Throws
// HttpError "Header already sent" when the head has gone out before.
asio::awaitable<void> respondJson(http::HttpResponse& response, int status,
                                  std::optional<platform::json::Json> body = std::nullopt,
                                  std::optional<std::string> message = std::nullopt);

// A JSON text already written.
asio::awaitable<void> respondJsonText(http::HttpResponse& response, int status, std::string text);

// {"message": message} with the status.
asio::awaitable<void> respondMessage(http::HttpResponse& response, int status,
                                     std::string_view message);
// 200 with {}.
asio::awaitable<void> respondOk(http::HttpResponse& response);

// Reads the text of a program asset by its path ("assets/web/index.html").
using AssetReader = std::function<std::string(std::string_view assetPath)>;

asio::awaitable<void> respondAsset(http::HttpResponse& response, int status,
                                   std::string_view assetPath, const AssetReader& readAsset,
                                   std::string_view contentType = kHtmlContentType);

// The whole body as text; throws std::runtime_error when it is not valid UTF-8 and
// http::BodyTooLargeError beyond limit bytes.
asio::awaitable<std::string> readAsString(
    http::HttpRequest& request, std::size_t limit = http::HttpRequest::kDefaultStringLimit);

inline constexpr std::string_view kBodyMalformed = "Request body malformed";
inline constexpr std::string_view kBodyTooLarge = "Request body too large";

// A peer's JSON body of at most limit bytes, turned into a record by read (which throws for a
// record it refuses); none after answering 413 past the limit or 400 "Request body malformed".
template <typename Read>
asio::awaitable<std::optional<std::invoke_result_t<Read&, const platform::json::Json&>>>
readPeerRecord(http::HttpRequest& request, http::HttpResponse& response, std::size_t limit,
               Read read) {
  int status = 400;
  std::optional<std::invoke_result_t<Read&, const platform::json::Json&>> record;
  try {
    auto reading = readAsString(request, limit);
    const std::string text = co_await std::move(reading);
    const platform::json::Json parsed = platform::json::Json::parse(text);
    record.emplace(read(parsed));
  } catch (const http::BodyTooLargeError&) {
    status = 413;
  } catch (const std::exception&) {
  }
  if (!record) {
    co_await respondMessage(response, status, status == 413 ? kBodyTooLarge : kBodyMalformed);
  }
  co_return record;
}

// The caller's browser: "Chrome (Windows)", one of the two alone, or "Unknown".
std::string deviceInfo(const http::HttpRequest& request);

struct UserAgentAnalyzer {
  static std::optional<std::string> getOS(std::string_view userAgent);
  static std::optional<std::string> getBrowser(std::string_view userAgent);
};

}  // namespace zt::app
