/*
 * Sends one HTTP/1.1 request and collects its answer on a stream that is already connected. run()
 * starts write() and read() together; each catches its own exceptions and returns a bool, so a
 * failure on one side does not cancel the other. They influence each other only through the shared
 * flags and by closing the socket. run() then turns the flags into an Outcome: the answer and
 * whether the connection can be kept, or the error and whether the request may be sent again.
 */
#pragma once
// Internal to this folder: one exchange of HttpClient, written once for both stream types and
// instantiated in client_exchange_plain.cpp and client_exchange_tls.cpp.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/client_parts.h"
#include "platform/http/http_error.h"
#include "platform/http/io_support.h"

namespace zt::platform::http::detail {

namespace bhttp = beast::http;

// Answers are small JSON documents; the bound keeps a misbehaving peer from filling memory.
constexpr std::uint64_t kMaxResponseBody = 64 * 1024 * 1024;

// Errors come back as the first tuple element instead of being thrown, so each caller can choose
// the exception type itself.
inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// One request and its answer on an open connection. The body is written while the answer is
// read, so that an early answer (a refusal before the body was read) reaches the caller even
// when the server stops reading.
template <class Stream>
class Exchange {
 public:
  // Only references are kept, so the arguments must outlive run(). An object serves a single
  // exchange, since its flags are never reset.
  Exchange(Stream& stream, ClientConnection& connection, const Url& url,
           const RequestOptions& options, BodyReader& body, RequestState& state)
      : _stream(stream),
        _connection(connection),
        _url(url),
        _options(options),
        _body(body),
        _state(state) {}

  asio::awaitable<Outcome> run() {
    using namespace asio::experimental::awaitable_operators;
    // Both sides have ended here, so the flags read below are final. An answer counts even when
    // writing failed.
    const auto [written, answered] = co_await (write() && read());
    Outcome outcome;
    if (answered) {
      const auto& message = _parser->get();
      Response response;
      response.status = static_cast<int>(message.result_int());
      for (const auto& field : message) {
        response.headers.add(std::string(field.name_string()), std::string(field.value()));
      }
      response.body = std::move(_parser->get().body());
      response.url = _options.url;
      // A connection can be kept only if the whole request went out and both sides agreed to keep
      // it open; otherwise the next request could meet unsent body bytes or a closed socket.
      outcome.reusable = written && !_earlyAnswer && _requestKeepAlive && message.keep_alive() &&
                         !_state.aborted();
      outcome.response = std::move(response);
      co_return outcome;
    }
    // When the body source fails, write() closes the socket and read() fails as a consequence, so
    // the writer's error is the real cause.
    outcome.error = (_sourceFailed || !_readError) ? _writeError : _readError;
    // Once a byte of an answer was seen, the server has the request; a failed body source would
    // not be cured by another connection.
    outcome.retryable = !_received && !_sourceFailed;
    co_return outcome;
  }

 private:
  template <class Body>
  void fillHead(bhttp::request<Body>& request) {
    const bhttp::verb verb = bhttp::string_to_verb(_options.method);
    // Methods the library has no verb for are sent by their text.
    if (verb == bhttp::verb::unknown) {
      request.method_string(_options.method);
    } else {
      request.method(verb);
    }
    request.target(_url.target);
    request.version(11);
    for (const auto& [name, value] : _options.headers) {
      // These three are derived from the URL and the body; a second, differing value would give
      // the request conflicting framing or hosts.
      if (equalsIgnoreCase(name, "content-length") || equalsIgnoreCase(name, "transfer-encoding") ||
          equalsIgnoreCase(name, "host")) {
        continue;
      }
      request.insert(name, value);
    }
    request.set(bhttp::field::host, _url.hostHeader());
    if (_body.present()) request.content_length(_body.length());
    // Read after the caller's headers went in, so a "Connection: close" among them counts.
    _requestKeepAlive = request.keep_alive();
  }

  void progress(std::uint64_t sent) {
    if (_options.onProgress) _options.onProgress(sent, _body.length());
  }

  // Ends a pending operation in either direction: write() uses it to release the reader, read() to
  // release the writer.
  void stopReader() {
    boost::system::error_code ignored;
    _connection.lowest().socket().close(ignored);
  }

  ConnectionError socketFailure(std::string_view step, const boost::system::error_code& error) {
    return ConnectionError("Request to " + _options.url + " failed while " + std::string(step) +
                           ": " + error.message());
  }

  asio::awaitable<bool> write() {
    try {
      // A text body, or none, goes out in one write straight from the caller's string. File and
      // stream bodies take the other branch, head first and then piece by piece.
      if (const std::string* text = _body.text(); text || !_body.present()) {
        bhttp::request<bhttp::span_body<const char>> request;
        fillHead(request);
        if (text) request.body() = {text->data(), text->size()};
        auto [error, n] = co_await bhttp::async_write(_stream, request, kNoThrow);
        if (error) throw socketFailure("sending", error);
        if (text) progress(text->size());
      } else {
        bhttp::request<bhttp::empty_body> request;
        fillHead(request);
        bhttp::request_serializer<bhttp::empty_body> serializer{request};
        auto [error, n] = co_await bhttp::async_write_header(_stream, serializer, kNoThrow);
        if (error) throw socketFailure("sending", error);
        std::uint64_t sent = 0;
        // The loop does not run for an empty body, so its single progress report is made here.
        if (_body.length() == 0) progress(0);
        while (sent < _body.length() && !_earlyAnswer) {
          std::string_view piece;
          try {
            piece = co_await _body.next();
          } catch (...) {
            _sourceFailed = true;
            throw;
          }
          // The answer may have come while next() was waiting; the socket is closed by then.
          if (_earlyAnswer) break;
          auto [writeError, written] = co_await asio::async_write(
              _stream, asio::buffer(piece.data(), piece.size()), TransferWhole(), kNoThrow);
          if (writeError) throw socketFailure("sending", writeError);
          sent += piece.size();
          try {
            // An exception from the progress callback ends the request like a failed source: the
            // body stays incomplete, so no answer can be awaited.
            progress(sent);
          } catch (...) {
            _sourceFailed = true;
            throw;
          }
        }
      }
      _writeDone = true;
      co_return true;
    } catch (...) {
      _writeError = std::current_exception();
      // The server waits for the rest of the body; without a socket the reader gives up too.
      if (_sourceFailed) stopReader();
      co_return false;
    }
  }

  asio::awaitable<bool> read() {
    try {
      for (;;) {
        // A parser takes one message only, so each interim answer needs a fresh one. Bytes read
        // past that message stay in the connection's buffer for the next round.
        _parser.emplace();
        _parser->body_limit(kMaxResponseBody);
        // An answer to HEAD may declare a Content-Length without sending a body; the parser would
        // otherwise wait for it.
        if (_options.method == "HEAD") _parser->skip(true);
        auto [error, n] =
            co_await bhttp::async_read(_stream, _connection.buffer, *_parser, kNoThrow);
        if (n > 0 || _parser->got_some()) _received = true;
        if (error == bhttp::error::body_limit) {
          throw HttpError("Answer of " + _options.url + " exceeds " +
                          std::to_string(kMaxResponseBody) + " bytes");
        }
        if (error == bhttp::error::end_of_stream || error == asio::error::eof) {
          throw ConnectionError("Connection closed by " + _url.hostHeader() +
                                " before it answered " + _options.url);
        }
        // The category covers the parser's errors as a whole, including body_limit and
        // end_of_stream, so those must be tested first.
        if (error &&
            error.category() == bhttp::make_error_code(bhttp::error::bad_target).category()) {
          throw HttpError("Malformed answer of " + _options.url + ": " + error.message());
        }
        if (error) throw socketFailure("reading the answer", error);
        const unsigned status = _parser->get().result_int();
        // A 100 followed by a 200 takes two rounds and returns the 200. A 101 ends HTTP on the
        // connection, so it is final.
        if (status >= 100 && status < 200 && status != 101) continue;  // interim
        break;
      }
      // Closing the socket makes a write under way fail, which lets the writer end although the
      // server no longer reads.
      if (!_writeDone) {
        // Answered before the body was taken: the rest is not wanted, the connection is spent.
        _earlyAnswer = true;
        stopReader();
      }
      co_return true;
    } catch (...) {
      _readError = std::current_exception();
      co_return false;
    }
  }

  Stream& _stream;
  ClientConnection& _connection;
  const Url& _url;
  const RequestOptions& _options;
  BodyReader& _body;
  RequestState& _state;
  std::optional<bhttp::response_parser<bhttp::string_body>> _parser;
  bool _requestKeepAlive = true;
  bool _writeDone = false;
  bool _earlyAnswer = false;
  bool _sourceFailed = false;
  bool _received = false;
  std::exception_ptr _writeError;
  std::exception_ptr _readError;
};

}  // namespace zt::platform::http::detail
