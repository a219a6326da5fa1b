/*
 * Helpers the route handlers share for reading requests and writing responses. The JSON replies
 * funnel through respondJson into respondJsonText, while assets are sent directly; each path
 * refuses a response whose headers are already out. The rest reads a body as checked text and
 * derives a readable device name from the user agent.
 */
#include "app/provider/network/server/request_ext.h"

#include <stdexcept>

#include "platform/codec/utf8.h"
#include "platform/http/http_error.h"
#include "platform/json/mapper.h"

namespace zt::app {

std::string ip(const http::HttpRequest& request) {
  return request.remoteAddress();
}

// A message wins over a body when both are given, and with neither the reply is an empty object.
asio::awaitable<void> respondJson(http::HttpResponse& response, int status,
                                  std::optional<platform::json::Json> body,
                                  std::optional<std::string> message) {
  if (response.headersSent()) throw http::HttpError("Header already sent");
  platform::json::Json payload = platform::json::Json::object();
  if (message) {
    payload["message"] = *message;
  } else if (body) {
    payload = std::move(*body);
  }
  co_await respondJsonText(response, status, platform::json::detail::dumpJson(payload));
}

// Repeats the header check because it can also be called directly with ready-made text.
asio::awaitable<void> respondJsonText(http::HttpResponse& response, int status, std::string text) {
  if (response.headersSent()) throw http::HttpError("Header already sent");
  co_await response.send(status, kJsonContentType, std::move(text));
}

asio::awaitable<void> respondMessage(http::HttpResponse& response, int status,
                                     std::string_view message) {
  const std::string text(message);
  co_await respondJson(response, status, std::nullopt, text);
}

// The body is built before the await (see the coroutine pitfall).
asio::awaitable<void> respondOk(http::HttpResponse& response) {
  platform::json::Json body = platform::json::Json::object();
  co_await respondJson(response, 200, std::move(body));
}

// The path, reader and content type are views or references, so the caller must keep them alive
// until the await completes.
asio::awaitable<void> respondAsset(http::HttpResponse& response, int status,
                                   std::string_view assetPath, const AssetReader& readAsset,
                                   std::string_view contentType) {
  if (response.headersSent()) throw http::HttpError("Header already sent");
  std::string text = readAsset(assetPath);
  co_await response.send(status, contentType, std::move(text));
}

// Invalid UTF-8 throws, so callers only ever receive well-formed text.
asio::awaitable<std::string> readAsString(http::HttpRequest& request, std::size_t limit) {
  std::string text = co_await request.readAsString(limit);
  if (!platform::isValidUtf8(text)) throw std::runtime_error("Request body is not valid UTF-8");
  co_return text;
}

// Case-sensitive substring tests in which the first match wins.
std::optional<std::string> UserAgentAnalyzer::getOS(std::string_view ua) {
  auto has = [&](std::string_view part) { return ua.find(part) != std::string_view::npos; };
  if (has("Win")) return "Windows";
  if (has("Android")) return "Android";
  if (has("Macintosh")) return "macOS";
  if (has("iPhone") || has("iPad") || has("iPod")) return "iOS";
  if (has("X11")) return "Linux";
  return std::nullopt;
}

std::optional<std::string> UserAgentAnalyzer::getBrowser(std::string_view ua) {
  auto has = [&](std::string_view part) { return ua.find(part) != std::string_view::npos; };
  if (has("Firefox")) return "Firefox";
  if (has("Chrome")) return "Chrome";
  // Chrome's user agent also contains "Safari", so this test has to follow the Chrome one.
  if (has("Safari")) return "Safari";
  if (has("Opera") || has("OPR")) return "Opera";
  if (has("Edg")) return "Edge";
  if (has("MSIE") || has("Trident")) return "Internet Explorer";
  if (has("insomnia")) return "Insomnia";
  return std::nullopt;
}

// Firefox on Windows gives "Firefox (Windows)". If only one part is recognised it stands alone,
// and a missing or unrecognised header gives "Unknown".
std::string deviceInfo(const http::HttpRequest& request) {
  const std::optional<std::string> userAgent = request.headers().get("user-agent");
  if (!userAgent) return "Unknown";
  const auto browser = UserAgentAnalyzer::getBrowser(*userAgent);
  const auto system = UserAgentAnalyzer::getOS(*userAgent);
  if (browser && system) return *browser + " (" + *system + ")";
  if (browser) return *browser;
  if (system) return *system;
  return "Unknown";
}

}  // namespace zt::app
