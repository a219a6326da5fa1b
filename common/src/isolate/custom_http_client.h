#pragma once
// What a worker needs of an HTTP client: small GET and POST exchanges that answer with the
// body's text, and streamed POSTs for uploads. HttpWrapper is the one implementation; tests
// may bring their own. Every operation takes the fingerprint of the device it addresses, if
// known; statuses outside 200..299 fail as platform::http::HttpStatusError.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/cancel_token.h"

namespace zt::common {

namespace asio = boost::asio;

// Query and header fields in the order they are written.
using HttpFields = std::vector<std::pair<std::string, std::string>>;

// A pull stream of byte chunks: next() gives the next chunk, std::nullopt at the end, and
// throws when the source fails. close() releases the source early (the file is closed).
class ChunkStream {
 public:
  virtual ~ChunkStream() = default;
  virtual asio::awaitable<std::optional<std::string>> next() = 0;
  virtual void close() {}
  // Takes back a chunk that next() gave once its bytes are used; a stream may keep the buffer
  // for a later chunk.
  virtual void recycle(std::string spent) {}
};

struct PostStreamRequest {
  std::string uri{};
  HttpFields query{};
  // Sent unchanged; "Content-Length" is required and gives the body's length.
  HttpFields headers{};
  std::shared_ptr<ChunkStream> body{};
  // Bytes sent divided by the body's length, 0 to 1.
  std::function<void(double)> onProgress{};
  platform::CancelToken cancel{};
  std::optional<std::string> expectedFingerprint{};
  // Fails the request (RequestTimeoutError) when neither a body byte leaves nor the answer arrives
  // for this long; none: only the client's overall time-out applies.
  std::optional<std::chrono::milliseconds> stallTimeout{};
};

class CustomHttpClient {
 public:
  virtual ~CustomHttpClient() = default;

  // GET uri with the query; the answer's body as text.
  virtual asio::awaitable<std::string> get(std::string uri, HttpFields query,
                                           std::optional<std::string> expectedFingerprint) = 0;
  // POST of the JSON-encoded body (JSON content type); the answer's body as text.
  virtual asio::awaitable<std::string> post(std::string uri, nlohmann::ordered_json body,
                                            std::optional<std::string> expectedFingerprint) = 0;
  // POST of a streamed body; the answer's body is read and dropped. Fails before anything is
  // sent when "Content-Length" is missing or not an integer. A cancelled token fails the
  // request with platform::http::RequestCancelledError.
  virtual asio::awaitable<void> postStream(PostStreamRequest request) = 0;
};

}  // namespace zt::common
