#pragma once
// The client every request to a peer goes through, configured in one place (createHttpClient):
// one overall time-out, this device's certificate as client certificate, no authority check
// (peers are self-signed; a caller that knows the peer's fingerprint pins it), statuses outside
// 200..299 failing as HttpStatusError (status, body, URL), and optional hooks that see each
// request, response and error without changing them. One client per loop.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/util/http_interceptor.h"
#include "platform/crypto/stored_security_context.h"
#include "platform/http/http_client.h"

namespace zt::common {

namespace asio = boost::asio;

class PeerHttpClient {
 public:
  PeerHttpClient(asio::any_io_executor executor, std::chrono::milliseconds timeout,
                 const platform::crypto::StoredSecurityContext& securityContext,
                 std::optional<HttpInterceptor> interceptor = std::nullopt);

  std::chrono::milliseconds timeout() const { return _timeout; }

  // The answer when its status is in 200..299; HttpStatusError otherwise; the platform
  // client's errors (RequestTimeoutError, ConnectionError, TlsError, RequestCancelledError) as they
  // come.
  asio::awaitable<platform::http::Response> request(platform::http::RequestOptions options);

 private:
  std::chrono::milliseconds _timeout;
  std::optional<HttpInterceptor> _interceptor;
  std::shared_ptr<platform::http::HttpClient> _client;
};

std::shared_ptr<PeerHttpClient> createHttpClient(
    asio::any_io_executor executor, std::chrono::milliseconds timeout,
    const platform::crypto::StoredSecurityContext& securityContext,
    std::optional<HttpInterceptor> interceptor = std::nullopt);

// Thirty days: transfers and everything else that may take long.
inline constexpr std::chrono::milliseconds kLongLivedTimeout{2'592'000LL * 1000};

}  // namespace zt::common
