/*
 * Splits the target into path and query once, at construction, then pulls the body from the
 * exchange on demand. Its read methods draw on the same stream, so a piece taken by one is gone
 * for the others, and _bytesRead adds up across them.
 */
#include "platform/http/http_request.h"

#include "platform/http/http_error.h"
#include "platform/http/server_exchange.h"

namespace zt::platform::http {

HttpRequest::HttpRequest(RequestHead head, detail::ServerExchange& exchange)
    : _head(std::move(head)), _exchange(exchange) {
  TargetParts parts = splitTarget(_head.target);
  _path = std::move(parts.path);
  _query = parseQuery(parts.query);
}

std::optional<std::string> HttpRequest::queryParameter(std::string_view name) const {
  const auto it = _query.find(std::string(name));
  if (it == _query.end()) return std::nullopt;
  return it->second;
}

asio::awaitable<std::string_view> HttpRequest::readSome() {
  const std::string_view chunk = co_await _exchange.readBody(false);
  _bytesRead += chunk.size();
  co_return chunk;
}

asio::awaitable<std::string> HttpRequest::readAsString(std::size_t limit) {
  const auto tooLarge = [limit] {
    return BodyTooLargeError("Request body exceeds " + std::to_string(limit) + " bytes");
  };
  if (_head.contentLength && *_head.contentLength > limit) throw tooLarge();
  // Grows with the bytes that came, never to the length a peer merely declared.
  std::string body;
  for (;;) {
    const std::string_view chunk = co_await _exchange.readBody(true);
    _bytesRead += chunk.size();
    if (chunk.empty()) break;
    // Catches chunked bodies, which declare no length. Tested before appending: with limit 10 and
    // 8 bytes held, a piece of 2 fits and one of 3 throws.
    if (body.size() + chunk.size() > limit) throw tooLarge();
    body.append(chunk);
  }
  co_return body;
}

asio::awaitable<std::uint64_t> HttpRequest::readToSink(BodySink sink) {
  std::uint64_t total = 0;
  for (;;) {
    const std::string_view chunk = co_await readSome();
    if (chunk.empty()) break;
    total += chunk.size();
    // The sink must finish before the next read, which invalidates the view.
    co_await sink(chunk);
  }
  co_return total;
}

bool HttpRequest::bodyComplete() const {
  return _exchange.bodyDone();
}

}  // namespace zt::platform::http
