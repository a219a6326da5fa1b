#pragma once
// The parts of an http or https URL that a request needs, and the decoding of request targets
// and query strings that the server applies.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zt::platform::http {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;  // without the brackets of an IPv6 literal; a zone id decoded ("fe80::1%eth0")
  std::uint16_t port = 0;
  std::string target;  // path and query as written, "/" when the URL has no path

  bool tls() const { return scheme == "https"; }
  bool hostIsIpLiteral() const;
  // The Host header: brackets around an IPv6 literal, the port only when it is not the default.
  std::string hostHeader() const;

  // Throws HttpError for anything but an absolute http(s) URL without user info, or for a target
  // that holds blanks or control characters (they would break the request line).
  static Url parse(std::string_view text);
};

// %XX escapes decoded; a malformed escape stays as written. With plusAsSpace, '+' becomes ' '.
std::string percentDecode(std::string_view text, bool plusAsSpace);

using QueryMap = std::map<std::string, std::string>;

// "a=1&b=x+y&flag" -> {a: "1", b: "x y", flag: ""}; when a key repeats the last value wins.
QueryMap parseQuery(std::string_view query);

struct TargetParts {
  std::string path;   // still percent-encoded, as routes are matched on it
  std::string query;  // without the '?'
};

// Splits a request target; an absolute-form target ("http://host/p?q") loses its scheme and
// authority first.
TargetParts splitTarget(std::string_view target);

}  // namespace zt::platform::http
