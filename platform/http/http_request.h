#pragma once
// One request as a handler sees it: the head is parsed, the body is still on the wire and is
// read in pieces, so a body of any size passes through a handler with constant memory.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_headers.h"
#include "platform/http/peer_certificate.h"
#include "platform/http/url.h"

namespace zt::platform::http {

namespace asio = boost::asio;

namespace detail {
class ServerExchange;
}

struct RequestHead {
  std::string method;  // as sent, for example "GET"
  std::string target;  // as sent, path and query
  HttpHeaders headers;
  std::string remoteAddress;  // "192.168.1.23"; an IPv4-mapped IPv6 address in its IPv4 form
  std::uint16_t remotePort = 0;
  std::optional<PeerCertificate> peerCertificate;  // TLS only, when the client presented one
  std::optional<std::uint64_t> contentLength;      // absent for a chunked body
};

class HttpRequest {
 public:
  // Enough for any JSON body of the API; larger bodies are streamed instead.
  static constexpr std::size_t kDefaultStringLimit = 32 * 1024 * 1024;

  using BodySink = std::function<asio::awaitable<void>(std::string_view chunk)>;

  HttpRequest(RequestHead head, detail::ServerExchange& exchange);

  const std::string& method() const { return _head.method; }
  const std::string& target() const { return _head.target; }
  const std::string& path() const { return _path; }
  const QueryMap& query() const { return _query; }
  std::optional<std::string> queryParameter(std::string_view name) const;
  const HttpHeaders& headers() const { return _head.headers; }
  const std::string& remoteAddress() const { return _head.remoteAddress; }
  std::uint16_t remotePort() const { return _head.remotePort; }
  const std::optional<PeerCertificate>& peerCertificate() const { return _head.peerCertificate; }
  std::optional<std::uint64_t> contentLength() const { return _head.contentLength; }

  // The next piece of the body (at most about 1 MiB), empty once the body has ended; the view
  // stays valid until the next read. Throws ConnectionError when the connection breaks or the
  // body falls silent for the idle limit, MalformedBodyError when its chunked framing is broken.
  asio::awaitable<std::string_view> readSome();
  // The whole body; BodyTooLargeError beyond limit bytes (checked against Content-Length
  // before anything is read). It must have arrived by the request's deadline, however steadily
  // it trickles. After a failed read the handler can still answer.
  asio::awaitable<std::string> readAsString(std::size_t limit = kDefaultStringLimit);
  // Hands every piece to sink in order, waiting for it; returns the body's size.
  asio::awaitable<std::uint64_t> readToSink(BodySink sink);

  bool bodyComplete() const;
  std::uint64_t bodyBytesRead() const { return _bytesRead; }

 private:
  RequestHead _head;
  detail::ServerExchange& _exchange;
  std::string _path;
  QueryMap _query;
  std::uint64_t _bytesRead = 0;
};

}  // namespace zt::platform::http
