/*
 * Checks how request addresses and header fields are taken apart and which ones are refused. Most
 * tests walk a table of inputs, with SCOPED_TRACE naming the row that failed. Full URLs go through
 * Url::parse, which normalises and throws HttpError on bad input, while parseQuery and splitTarget
 * are shown accepting odd input and returning a best reading of it. The header tests use one
 * container that keeps repeated fields in order and must stay unchanged when it refuses one.
 */
#include "platform/http/url.h"

#include <gtest/gtest.h>

#include "platform/http/http_error.h"
#include "platform/http/http_headers.h"

namespace zt::platform::http {
namespace {

// One URL and the parts expected from it; hostHeader is what goes into the Host field, which can
// differ from host and port.
struct UrlCase {
  std::string text;
  std::string scheme;
  std::string host;
  std::uint16_t port;
  std::string target;
  std::string hostHeader;
};

TEST(UrlTest, ParsesHostsPortsAndTargets) {
  const std::vector<UrlCase> cases = {
      {"http://192.168.1.23:53317/api/zentrove/v2/info?x=1", "http", "192.168.1.23", 53317,
       "/api/zentrove/v2/info?x=1", "192.168.1.23:53317"},
      {"https://127.0.0.1/", "https", "127.0.0.1", 443, "/", "127.0.0.1"},
      {"HTTPS://Peer.Local:443", "https", "peer.local", 443, "/", "peer.local"},
      {"http://host?q=1", "http", "host", 80, "/?q=1", "host"},
      {"http://[::1]:8080/a", "http", "::1", 8080, "/a", "[::1]:8080"},
      {"https://[fe80::1%25eth0]:51516/x#frag", "https", "fe80::1%eth0", 51516, "/x",
       "[fe80::1]:51516"},
      {"http://[2001:db8::5]", "http", "2001:db8::5", 80, "/", "[2001:db8::5]"},
      {"http://localhost:80/", "http", "localhost", 80, "/", "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Url url = Url::parse(c.text);
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.target, c.target);
    EXPECT_EQ(url.hostHeader(), c.hostHeader);
  }
}

TEST(UrlTest, RejectsWhatCannotBeRequested) {
  // Port 0 and 65536 lie just outside the usable range 1 to 65535. The last row matters most: a
  // line break let through into the target would add a header line to the request.
  const std::vector<std::string> cases = {
      "",
      "192.168.1.1:80/x",
      "ftp://host/file",
      "http://",
      "http://:80/",
      "http://user:pw@host/",
      "http://host:0/",
      "http://host:65536/",
      "http://host:12ab/",
      "http://[::1/",
      "http://[not-an-address]/",
      "http://ho st/",
      "http://host/a b",
      "http://host/a\r\nX-Injected: 1",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Url::parse(text), HttpError);
  }
}

TEST(UrlTest, TellsIpLiteralsFromNames) {
  EXPECT_TRUE(Url::parse("http://10.0.0.1/").hostIsIpLiteral());
  EXPECT_TRUE(Url::parse("http://[::1]/").hostIsIpLiteral());
  EXPECT_FALSE(Url::parse("https://peer.local/").hostIsIpLiteral());
}

struct QueryCase {
  std::string query;
  QueryMap expected;
};

TEST(UrlTest, QueryIsDecodedIntoAMap) {
  // A later duplicate wins, "+" and "%20" both become spaces, and empty pieces between "&" are
  // skipped. Only the first "=" splits, so "eq=a=b" gives "a=b". Incomplete or non-hex escapes
  // stay as written, and keys are decoded as values are: "%70in" becomes "pin".
  const std::vector<QueryCase> cases = {
      {"", {}},
      {"sessionId=abc&fileId=1&token=t", {{"sessionId", "abc"}, {"fileId", "1"}, {"token", "t"}}},
      {"name=hello%20world&plus=a+b", {{"name", "hello world"}, {"plus", "a b"}}},
      {"flag&empty=", {{"flag", ""}, {"empty", ""}}},
      {"k=1&k=2", {{"k", "2"}}},
      {"&&a=1&", {{"a", "1"}}},
      {"v=%zz&w=%4", {{"v", "%zz"}, {"w", "%4"}}},
      {"eq=a=b", {{"eq", "a=b"}}},
      {"%70in=1234", {{"pin", "1234"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(parseQuery(c.query), c.expected);
  }
}

struct TargetCase {
  std::string target;
  std::string path;
  std::string query;
};

TEST(UrlTest, TargetSplitsIntoPathAndQuery) {
  // The path is left percent-encoded, and only the first "?" splits. Absolute targets lose their
  // scheme and authority, with "/" standing in for an empty path; "*" passes through unchanged.
  const std::vector<TargetCase> cases = {
      {"/api/zentrove/v2/info?x=1", "/api/zentrove/v2/info", "x=1"},
      {"/a%20b", "/a%20b", ""},
      {"/?", "/", ""},
      {"/p?a=1?b", "/p", "a=1?b"},
      {"/p#frag", "/p", ""},
      {"http://peer:8080/abs?z=9", "/abs", "z=9"},
      {"http://peer:8080", "/", ""},
      {"*", "*", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const TargetParts parts = splitTarget(c.target);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.query, c.query);
  }
}

TEST(HttpHeadersTest, LookupIgnoresCaseAndKeepsOrder) {
  HttpHeaders headers{{"Content-Type", "text/plain"}, {"X-Multi", "1"}};
  headers.add("x-multi", "2");
  EXPECT_EQ(headers.get("content-type"), "text/plain");
  EXPECT_EQ(headers.get("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(headers.getAll("X-MULTI"), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(headers.get("content-length").has_value());

  // set() replaces both earlier values, whatever the case of their names, where add() appended
  // one.
  headers.set("X-Multi", "3");
  EXPECT_EQ(headers.getAll("x-multi"), (std::vector<std::string>{"3"}));
  headers.remove("CONTENT-type");
  EXPECT_FALSE(headers.contains("Content-Type"));
  EXPECT_EQ(headers.size(), 1u);
}

TEST(HttpHeadersTest, RejectsFieldsThatWouldBreakTheMessage) {
  // The explicit length 8 keeps the embedded NUL; built from the literal alone, the string would
  // end at "nul".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "v"},
      {"Bad Name", "v"},
      {"Bad:Name", "v"},
      {"X-Ok", "line\r\nX-Injected: 1"},
      {"X-Ok", "line\nbreak"},
      {"X-Ok", std::string("nul\0byte", 8)},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name + " / " + value);
    HttpHeaders headers;
    EXPECT_THROW(headers.add(name, value), HttpError);
    EXPECT_THROW(headers.set(name, value), HttpError);
    // A refused field must leave nothing behind, not even its name.
    EXPECT_TRUE(headers.empty());
  }
}

}  // namespace
}  // namespace zt::platform::http
