#include "app/provider/network/server/request_ext.h"

#include <stdexcept>

#include "platform/http/http_error.h"
#include "platform/json/mapper.h"

namespace zt::app {

std::string ip(const http::HttpRequest& request) {
  return request.remoteAddress();
}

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
  std::string text = platform::json::detail::dumpJson(payload);
  co_await response.send(status, kJsonContentType, std::move(text));
}

asio::awaitable<void> respondAsset(http::HttpResponse& response, int status,
                                   std::string_view assetPath, const AssetReader& readAsset,
                                   std::string_view contentType) {
  if (response.headersSent()) throw http::HttpError("Header already sent");
  std::string text = readAsset(assetPath);
  co_await response.send(status, contentType, std::move(text));
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) ||
        (extra == 3 && code < 0x10000) || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

asio::awaitable<std::string> readAsString(http::HttpRequest& request) {
  std::string text = co_await request.readAsString();
  if (!isValidUtf8(text)) throw std::runtime_error("Request body is not valid UTF-8");
  co_return text;
}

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
  if (has("Safari")) return "Safari";
  if (has("Opera") || has("OPR")) return "Opera";
  if (has("Edg")) return "Edge";
  if (has("MSIE") || has("Trident")) return "Internet Explorer";
  if (has("insomnia")) return "Insomnia";
  return std::nullopt;
}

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
