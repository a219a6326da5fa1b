#pragma once
// The answer to one request: either whole with send(), or streamed (head, pieces, end) for
// downloads. Whatever a handler leaves undone, the server completes: a 500 when nothing was
// sent, a closed connection when a stream was left open.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_headers.h"

namespace zt::platform::http {

namespace asio = boost::asio;

namespace detail {
class ServerExchange;
}

class HttpResponse {
 public:
  explicit HttpResponse(detail::ServerExchange& exchange) : _exchange(exchange) {}

  int status() const { return _status; }
  void setStatus(int status);
  HttpHeaders& headers() { return _headers; }
  const HttpHeaders& headers() const { return _headers; }

  // Sends status, headers, Content-Type and the body in one go. HttpError "Header already sent"
  // when the head has gone out before.
  asio::awaitable<void> send(int status, std::string_view contentType, std::string body);

  // Sends the head with status() and headers(): with a length the body must have exactly that
  // many bytes, without one it goes chunked.
  asio::awaitable<void> beginStream(std::optional<std::uint64_t> contentLength = std::nullopt);
  asio::awaitable<void> write(std::string_view data);
  asio::awaitable<void> end();

  bool headersSent() const { return _state != State::pending; }
  bool finished() const { return _state == State::finished; }

 private:
  enum class State { pending, streaming, finished };

  detail::ServerExchange& _exchange;
  int _status = 200;
  HttpHeaders _headers;
  State _state = State::pending;
  std::optional<std::uint64_t> _declaredLength;
  std::uint64_t _written = 0;
};

}  // namespace zt::platform::http
