#pragma once
// The upload request of one file: POST /api/zentrove/v2/upload on the target with the query
// sessionId (left out when absent), fileId and token, the headers Content-Length and
// Content-Type, and the streamed body; the answer's body is dropped. Sent through the
// worker's long-lived client.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/model/device.h"
#include "common/src/isolate/custom_http_client.h"
#include "platform/state/container.h"

namespace zt::common {

// An upload that sends nothing (and gets no answer) for this long fails.
inline constexpr std::chrono::milliseconds kUploadStallTimeout{60'000};

struct HttpUploadRequest {
  platform::CancelToken cancel{};
  std::int64_t size = 0;
  std::string mime{};
  std::string fileId{};
  std::function<void(double)> onProgress{};
  std::optional<std::string> sessionId{};
  std::shared_ptr<ChunkStream> body{};
  Device target{};
  std::string token{};
};

class HttpUploadService {
 public:
  HttpUploadService(std::shared_ptr<CustomHttpClient> client,
                    std::chrono::milliseconds stallTimeout = kUploadStallTimeout)
      : _client(std::move(client)), _stallTimeout(stallTimeout) {}

  // Fails when the request fails (connection, time-out, stall, cancel, error status).
  asio::awaitable<void> upload(HttpUploadRequest request);

 private:
  std::shared_ptr<CustomHttpClient> _client;
  std::chrono::milliseconds _stallTimeout;
};

// Over the worker's long-lived client.
inline const platform::state::Provider<std::chrono::milliseconds> uploadStallTimeoutProvider{
    [](platform::state::Ref&) { return kUploadStallTimeout; }};
std::shared_ptr<HttpUploadService> makeHttpUploadService(platform::state::Ref& ref);
inline const platform::state::Provider<std::shared_ptr<HttpUploadService>> httpUploadProvider{
    makeHttpUploadService};

}  // namespace zt::common
