/*
 * Runs the workers' HTTP calls over one PeerHttpClient: short GET and POST calls that return the
 * answer's text, and a streamed upload. The upload pulls chunks from a ChunkStream, reports its
 * progress as a fraction and can run under a stall watch. That watch is a separate coroutine
 * sharing a StallWatch with postStream: progress moves the deadline, and a missed deadline cancels
 * the request through the same source as the caller's cancel. postStream then tells the two kinds
 * of cancel apart by the stalled flag.
 */
#include "common/src/isolate/http_wrapper.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include "platform/http/http_client.h"
#include "platform/http/http_error.h"

namespace zt::common {

namespace http = platform::http;
using Clock = std::chrono::steady_clock;

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Works byte by byte, so a UTF-8 character becomes several escapes. A space is 0x20: the high half
// gives '2', the low half '0', hence "%20" and not '+'. The bytes are read as unsigned char
// because a negative value would index outside kHex.
void percentEncode(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

// The first matching header decides. The whole value must be digits that fit 64 bits: "1048576" is
// accepted, while "12kB" (parsing stops at 'k'), "-1", an overflowing number and an empty value
// all give nullopt.
std::optional<std::uint64_t> contentLength(const HttpFields& headers) {
  for (const auto& [name, value] : headers) {
    if (!http::equalsIgnoreCase(name, "content-length")) continue;
    std::uint64_t length = 0;
    const char* end = value.data() + value.size();
    auto [ptr, error] = std::from_chars(value.data(), end, length);
    if (error != std::errc() || ptr != end || value.empty()) return std::nullopt;
    return length;
  }
  return std::nullopt;
}

// The end of the stream is turned into an empty string, so a chunk that is itself empty looks the
// same to the reader.
asio::awaitable<std::string> nextPiece(std::shared_ptr<ChunkStream> body) {
  std::optional<std::string> chunk = co_await body->next();
  co_return chunk ? std::move(*chunk) : std::string();
}

// Cancels the request when neither progress nor the answer came for `limit`.
struct StallWatch {
  explicit StallWatch(asio::any_io_executor executor) : timer(std::move(executor)) {}
  asio::steady_timer timer;
  // Starts at creation, so the first limit also covers the time before any progress is reported.
  Clock::time_point last = Clock::now();
  bool stalled = false;
  bool done = false;
};

// Progress only moves watch->last and leaves the timer alone, so each wake-up checks the deadline
// again. With a limit of 10 s and progress at 7 s, the wake-up at 10 s finds the deadline at 17 s
// and sleeps until then. The shared pointer keeps the timer alive while this detached coroutine
// still waits on it.
asio::awaitable<void> watchStall(std::shared_ptr<StallWatch> watch, std::chrono::milliseconds limit,
                                 platform::CancelSource cancel) {
  while (!watch->done) {
    watch->timer.expires_at(watch->last + limit);
    // as_tuple returns the error as a value, so cancelling the timer ends the wait without an
    // exception.
    co_await watch->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (watch->done) co_return;
    if (Clock::now() >= watch->last + limit) {
      watch->stalled = true;
      cancel.cancel();
      co_return;
    }
  }
}

}  // namespace

// An empty query leaves uri as it is, without a stray '?'. For example "/a?x=1" with y = "b c"
// gives "/a?x=1&y=b%20c"; only the added keys and values are encoded, not uri itself.
std::string withQuery(const std::string& uri, const HttpFields& query) {
  if (query.empty()) return uri;
  std::string url = uri;
  url += uri.find('?') == std::string::npos ? '?' : '&';
  bool first = true;
  for (const auto& [key, value] : query) {
    if (!first) url += '&';
    first = false;
    percentEncode(url, key);
    url += '=';
    percentEncode(url, value);
  }
  return url;
}

std::shared_ptr<CustomHttpClient> HttpWrapper::create(
    asio::any_io_executor executor, std::chrono::milliseconds timeout,
    const platform::crypto::StoredSecurityContext& securityContext) {
  return std::make_shared<HttpWrapper>(
      createHttpClient(std::move(executor), timeout, securityContext));
}

asio::awaitable<std::string> HttpWrapper::get(std::string uri, HttpFields query,
                                              std::optional<std::string> expectedFingerprint) {
  http::RequestOptions options;
  options.method = "GET";
  options.url = withQuery(uri, query);
  options.expectedFingerprint = std::move(expectedFingerprint);
  http::Response response = co_await _client->request(std::move(options));
  co_return std::move(response.body);
}

asio::awaitable<std::string> HttpWrapper::post(std::string uri, nlohmann::ordered_json body,
                                               std::optional<std::string> expectedFingerprint) {
  http::RequestOptions options;
  options.method = "POST";
  options.url = std::move(uri);
  options.headers.set("Content-Type", "application/json; charset=utf-8");
  // The keys keep their insertion order. dump throws on a string that is not valid UTF-8, before
  // the request is made.
  options.body = body.dump();
  options.expectedFingerprint = std::move(expectedFingerprint);
  http::Response response = co_await _client->request(std::move(options));
  co_return std::move(response.body);
}

asio::awaitable<void> HttpWrapper::postStream(PostStreamRequest request) {
  // Both checks come before the watch is spawned, so a rejected request leaves no coroutine
  // behind.
  const std::optional<std::uint64_t> length = contentLength(request.headers);
  if (!length) throw http::HttpError("A streamed POST needs an integer Content-Length header");
  if (!request.body) throw http::HttpError("A streamed POST needs a body");

  auto executor = co_await asio::this_coro::executor;
  // One source for the caller's cancel and the stall watch.
  platform::CancelSource cancel;
  const platform::CancelRegistration forward =
      request.cancel.onCancel([cancel]() mutable { cancel.cancel(); });

  std::shared_ptr<StallWatch> watch;
  if (request.stallTimeout) {
    watch = std::make_shared<StallWatch>(executor);
    asio::co_spawn(executor, watchStall(watch, *request.stallTimeout, cancel), asio::detached);
  }

  http::RequestOptions options;
  options.method = "POST";
  options.url = withQuery(request.uri, request.query);
  // The length travels in the StreamBody below, so the caller's Content-Length is left out here.
  for (const auto& [name, value] : request.headers) {
    if (!http::equalsIgnoreCase(name, "content-length")) options.headers.add(name, value);
  }
  // Each lambda holds its own reference to the stream, which therefore lives as long as the
  // request can call either of them. Used buffers go back to the stream through recycle.
  options.body = http::StreamBody{
      *length, [body = request.body] { return nextPiece(body); },
      [body = request.body](std::string spent) { body->recycle(std::move(spent)); }};
  options.expectedFingerprint = std::move(request.expectedFingerprint);
  // Installed even when the caller gave no onProgress, because it also feeds the stall watch.
  // 262144 of 1048576 bytes reports 0.25; a total of 0 reports 1.0 instead of dividing by zero.
  options.onProgress = [onProgress = std::move(request.onProgress), watch](std::uint64_t sent,
                                                                           std::uint64_t total) {
    if (watch) watch->last = Clock::now();
    if (onProgress) onProgress(total == 0 ? 1.0 : static_cast<double>(sent) / total);
  };
  options.cancel = cancel.token();

  // The failure is held back so that the watch is stopped on success and on error alike.
  std::exception_ptr failure;
  try {
    co_await _client->request(std::move(options));
  } catch (...) {
    failure = std::current_exception();
  }
  if (watch) {
    // The flag is set before the cancel: a timer that has already expired cannot be cancelled, and
    // the woken coroutine then leaves by the flag.
    watch->done = true;
    watch->timer.cancel();
  }
  if (!failure) co_return;
  // Only a cancel caused by the watch becomes a time-out. The caller's own cancel, or another
  // error that came first, is passed on unchanged.
  if (watch && watch->stalled) {
    try {
      std::rethrow_exception(failure);
    } catch (const http::RequestCancelledError&) {
      throw http::RequestTimeoutError(
          "Upload made no progress for " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(*request.stallTimeout).count()) +
          " s");
    }
  }
  std::rethrow_exception(failure);
}

}  // namespace zt::common
