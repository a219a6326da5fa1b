/*
 * Turns URL text into the parts a connection and a request need, and takes received request
 * targets apart again. Url::parse works through scheme, authority, port and target in that order
 * and throws HttpError at the first part it cannot accept. splitTarget and parseQuery are lenient
 * and reject nothing. Percent-decoding is applied only to text already cut at its separators, so
 * an encoded separator cannot shift a boundary. The functions share no state.
 */
#include "platform/http/url.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "platform/http/http_error.h"

namespace zt::platform::http {
namespace {

namespace asio = boost::asio;

// Returns -1 for anything but a hex digit; callers must test for it before combining two digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Changes only A to Z, whatever the locale; other bytes pass through unchanged.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// '%' is not accepted, so a percent-encoded host name is refused.
bool isRegNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

[[noreturn]] void invalid(std::string_view text, std::string_view why) {
  throw HttpError("Invalid URL \"" + std::string(text) + "\": " + std::string(why));
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: in "a%4" the '%' is at index 1, and 1 + 2 is not below
    // 3, so it is copied as written.
    if (c == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, 'A'; the skip of 2 plus the loop's own step passes the
        // whole escape.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plusAsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

QueryMap parseQuery(std::string_view query) {
  QueryMap map;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The query advances before the empty check, so "a=1&&b=2" moves past the empty piece instead
    // of looping on it.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so %26 and %3D stay part of a key or value. Only the first
    // '=' separates: "a=1=2" gives a the value "1=2".
    std::string key = percentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
    map.insert_or_assign(std::move(key), std::move(value));
  }
  return map;
}

TargetParts splitTarget(std::string_view target) {
  const std::size_t schemeEnd = target.find("://");
  if (schemeEnd != std::string_view::npos && target.find_first_of("/?") > schemeEnd) {
    target.remove_prefix(schemeEnd + 3);
    const std::size_t pathStart = target.find_first_of("/?");
    target = pathStart == std::string_view::npos ? std::string_view() : target.substr(pathStart);
  }
  // The fragment goes first, so a '?' behind the '#' does not start a query.
  const std::size_t hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  const std::size_t question = target.find('?');
  TargetParts parts;
  parts.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) parts.query = std::string(target.substr(question + 1));
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

bool Url::hostIsIpLiteral() const {
  // With the error_code overload a host name gives a plain false instead of an exception.
  boost::system::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

std::string Url::hostHeader() const {
  std::string text;
  // A colon in the host means an IPv6 literal, as parse lets none into a name. The zone id has
  // meaning only on the local machine and is dropped: "fe80::1%eth0" is sent as "[fe80::1]".
  if (host.find(':') != std::string::npos) {
    text = "[" + host.substr(0, host.find('%')) + "]";
  } else {
    text = host;
  }
  const std::uint16_t defaultPort = tls() ? 443 : 80;
  if (port != defaultPort) text += ":" + std::to_string(port);
  return text;
}

Url Url::parse(std::string_view text) {
  Url url;
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) invalid(text, "no scheme");
  url.scheme = lowerAscii(text.substr(0, schemeEnd));
  if (url.scheme != "http" && url.scheme != "https") invalid(text, "unsupported scheme");

  std::string_view rest = text.substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) invalid(text, "user info is not supported");

  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) invalid(text, "unclosed IPv6 literal");
    // A zone's '%' is written %25 in a URL, so decoding precedes the address check:
    // "fe80::1%25eth0" becomes "fe80::1%eth0".
    url.host = percentDecode(authority.substr(1, close - 1), false);
    boost::system::error_code error;
    asio::ip::make_address_v6(url.host, error);
    if (error) invalid(text, "bad IPv6 literal");
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') invalid(text, "bad port");
      portText = after.substr(1);
    }
  } else {
    // Without brackets the first colon ends the host, so a bare "::1" leaves an empty host and
    // fails.
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), isRegNameChar)) {
      invalid(text, "bad host");
    }
    url.host = lowerAscii(host);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }

  url.port = url.tls() ? 443 : 80;
  // An empty port, as in "host:", keeps the default. from_chars stops at the first non-digit, so
  // the end pointer is compared too: "80a" reads as 80 but is refused.
  if (!portText.empty()) {
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (error != std::errc() || end != portText.data() + portText.size() || value == 0 ||
        value > 65535) {
      invalid(text, "bad port");
    }
    url.port = static_cast<std::uint16_t>(value);
  }

  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and be
  // refused as control characters.
  if (std::any_of(rest.begin(), rest.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    invalid(text, "blank or control character in the path");
  }
  if (rest.empty()) {
    url.target = "/";
  } else if (rest.front() == '?') {
    url.target = "/" + std::string(rest);
  } else {
    url.target = std::string(rest);
  }
  return url;
}

}  // namespace zt::platform::http
