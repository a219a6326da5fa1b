/*
 * Guards the order of an answer with _state: pending until send or beginStream, then streaming
 * until end, or finished at once for send. Calls out of order throw before reaching the exchange.
 * A declared length is enforced twice, against excess in write and against a shortfall in end.
 */
#include "platform/http/http_response.h"

#include "platform/http/http_error.h"
#include "platform/http/server_exchange.h"

namespace zt::platform::http {
namespace {

// A 1xx answer is interim and would leave the request open; the server sends 100 itself.
bool isFinalStatus(int status) {
  return status >= 200 && status <= 999;
}

}  // namespace

void HttpResponse::setStatus(int status) {
  if (!isFinalStatus(status)) throw HttpError("Invalid status " + std::to_string(status));
  _status = status;
}

asio::awaitable<void> HttpResponse::send(int status, std::string_view contentType,
                                         std::string body) {
  if (headersSent()) throw HttpError("Header already sent");
  setStatus(status);
  _headers.set("Content-Type", std::string(contentType));
  // Set before the await, so a second send is refused even if this write fails. A bad status or
  // content type throws earlier and leaves the response pending.
  _state = State::finished;
  co_await _exchange.writeWhole(_status, _headers, std::move(body));
}

asio::awaitable<void> HttpResponse::beginStream(std::optional<std::uint64_t> contentLength) {
  if (headersSent()) throw HttpError("Header already sent");
  _state = State::streaming;
  _declaredLength = contentLength;
  co_await _exchange.writeHead(_status, _headers, contentLength);
}

asio::awaitable<void> HttpResponse::write(std::string_view data) {
  if (_state != State::streaming) throw HttpError("Response stream is not open");
  if (_declaredLength && _written + data.size() > *_declaredLength) {
    throw HttpError("Response body exceeds its declared length of " +
                    std::to_string(*_declaredLength) + " bytes");
  }
  // In chunked framing a zero-length chunk ends the body, so empty pieces are dropped here.
  if (data.empty()) co_return;
  _written += data.size();
  co_await _exchange.writeBody(data);
}

asio::awaitable<void> HttpResponse::end() {
  if (_state != State::streaming) throw HttpError("Response stream is not open");
  if (_declaredLength && _written != *_declaredLength) {
    throw HttpError("Response body ended after " + std::to_string(_written) + " of " +
                    std::to_string(*_declaredLength) + " bytes");
  }
  co_await _exchange.writeEnd();
  // Reached only once writeEnd succeeds; a failure leaves the stream open and finished() false.
  _state = State::finished;
}

}  // namespace zt::platform::http
