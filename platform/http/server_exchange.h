#pragma once
// What HttpRequest and HttpResponse need from the connection that carries them. The server
// implements it once per stream type; the request and response keep the rules (limits, order of
// calls, "Header already sent") so that they hold for plain and TLS connections alike.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt::platform::http {

class HttpHeaders;

namespace detail {

class ServerExchange {
 public:
  virtual ~ServerExchange() = default;

  // The next piece of the request body, empty at its end; valid until the next call. Sends the
  // interim 100 Continue first when the client waits for it. A body read whole must also arrive
  // within the request's deadline; a streamed one only must not fall silent.
  virtual boost::asio::awaitable<std::string_view> readBody(bool whole) = 0;
  virtual bool bodyDone() const = 0;

  virtual boost::asio::awaitable<void> writeWhole(int status, const HttpHeaders& headers,
                                                  std::string body) = 0;
  // Sends the head of a streamed answer: with a length it is fixed, without one chunked.
  virtual boost::asio::awaitable<void> writeHead(int status, const HttpHeaders& headers,
                                                 std::optional<std::uint64_t> contentLength) = 0;
  virtual boost::asio::awaitable<void> writeBody(std::string_view data) = 0;
  virtual boost::asio::awaitable<void> writeEnd() = 0;
};

}  // namespace detail
}  // namespace zt::platform::http
