#pragma once
// Internal to this folder: the pieces of HttpClient its units share. One request's exchange is
// compiled once per stream type, the plain one in client_exchange_plain.cpp and the TLS one in
// client_exchange_tls.cpp, so that the heavy halves compile side by side.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/http/http_client.h"
#include "platform/http/url.h"
#include "platform/os/unique_fd.h"

namespace zt::platform::http::detail {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

struct ClientConnection {
  std::unique_ptr<PlainStream> plain;
  std::unique_ptr<TlsStream> tls;
  beast::flat_buffer buffer;
  Clock::time_point idleSince;

  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }
};

// Why a request was stopped from outside, and what to stop: the resolver or the socket of the
// step under way.
struct RequestState {
  enum class Abort { none, timeout, cancelled };

  Abort reason = Abort::none;
  tcp::resolver* resolver = nullptr;
  beast::tcp_stream* socket = nullptr;

  void abort(Abort why) {
    if (reason != Abort::none) return;
    reason = why;
    if (resolver) resolver->cancel();
    if (socket) socket->close();
  }
  bool aborted() const { return reason != Abort::none; }
};

// The request body as the writer consumes it, piece by piece, checking its declared length.
class BodyReader {
 public:
  explicit BodyReader(const RequestBody& body);

  bool present() const { return !std::holds_alternative<std::monostate>(_body); }
  const std::string* text() const { return std::get_if<std::string>(&_body); }
  std::uint64_t length() const {
    if (const auto* s = text()) return s->size();
    if (const auto* stream = std::get_if<StreamBody>(&_body)) return stream->length;
    return _fileLength;
  }
  bool replayable() const { return !_started || !std::holds_alternative<StreamBody>(_body); }
  void rewind() {
    _started = false;
    _position = 0;
  }

  // The next piece, never empty while length() bytes have not been given.
  asio::awaitable<std::string_view> next();

 private:
  void openFile(const FileBody& file);

  const RequestBody& _body;
  os::UniqueFd _fd;
  std::string _path;
  std::uint64_t _fileOffset = 0;
  std::uint64_t _fileLength = 0;
  std::uint64_t _position = 0;
  bool _started = false;
  std::string _piece;
};

struct Outcome {
  std::optional<Response> response;
  bool reusable = false;
  bool retryable = false;  // failed before anything of an answer came back
  std::exception_ptr error;
};

// One request and its answer on an open connection of either kind.
asio::awaitable<Outcome> exchange(PlainStream& stream, ClientConnection& connection,
                                  const Url& url, const RequestOptions& options, BodyReader& body,
                                  RequestState& state);
asio::awaitable<Outcome> exchange(TlsStream& stream, ClientConnection& connection, const Url& url,
                                  const RequestOptions& options, BodyReader& body,
                                  RequestState& state);

}  // namespace zt::platform::http::detail
