#pragma once
// Errors of the HTTP server and client. Every failure of a request reaches the caller as one of
// these, so callers tell a time-out, a cancel, a bad certificate and a refused connection apart
// by type; the message is meant for logs and the error text of a failed transfer.

#include <stdexcept>
#include <string>
#include <system_error>

namespace zt::platform::http {

class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A socket call failed (bind, listen). The message carries the system's text, for example
// "... Address already in use", which callers match to fall back to another port.
class SocketError : public HttpError {
 public:
  SocketError(const std::string& message, std::error_code code) : HttpError(message), _code(code) {}
  std::error_code code() const { return _code; }

 private:
  std::error_code _code;
};

// The peer could not be reached, or the connection broke during the exchange.
class ConnectionError : public HttpError {
 public:
  using HttpError::HttpError;
};

// The TLS handshake failed, including a peer certificate that does not match the expected
// fingerprint (then no byte of the request has been sent).
class TlsError : public HttpError {
 public:
  using HttpError::HttpError;
};

// The overall time-out of a request, or its connect limit, ran out.
class RequestTimeoutError : public HttpError {
 public:
  using HttpError::HttpError;
};

// The request was cancelled through its cancel token.
class RequestCancelledError : public HttpError {
 public:
  using HttpError::HttpError;
};

// A request body broke its own framing (a bad chunk size, say). The connection can still carry
// an answer, unlike with ConnectionError.
class MalformedBodyError : public HttpError {
 public:
  using HttpError::HttpError;
};

// A request body exceeded the limit its reader set.
class BodyTooLargeError : public HttpError {
 public:
  using HttpError::HttpError;
};

// An answer outside 200..299, raised by Response::ensureSuccess for callers that treat it as a
// failure.
class HttpStatusError : public HttpError {
 public:
  HttpStatusError(int status, std::string body, std::string url);
  int status() const { return _status; }
  const std::string& body() const { return _body; }
  const std::string& url() const { return _url; }

 private:
  int _status;
  std::string _body;
  std::string _url;
};

}  // namespace zt::platform::http
