/*
 * Sends a peer request through the platform client, turns a status outside the success range into
 * an error and shows each stage to the optional hooks.
 */
#include "common/src/isolate/peer_http_client.h"

#include <utility>

#include "platform/http/http_error.h"

namespace zt::common {

namespace http = platform::http;

PeerHttpClient::PeerHttpClient(asio::any_io_executor executor, std::chrono::milliseconds timeout,
                               const platform::crypto::StoredSecurityContext& securityContext,
                               std::optional<HttpInterceptor> interceptor)
    : _timeout(timeout), _interceptor(std::move(interceptor)) {
  http::ClientOptions options;
  options.timeout = timeout;
  // Certificate and key are only useful together; if either is empty, the client is set up without
  // a client certificate.
  if (!securityContext.certificate.empty() && !securityContext.privateKey.empty()) {
    options.certificatePem = securityContext.certificate;
    options.privateKeyPem = securityContext.privateKey;
  }
  _client = std::make_shared<http::HttpClient>(std::move(executor), std::move(options));
}

asio::awaitable<http::Response> PeerHttpClient::request(http::RequestOptions options) {
  // The client may be replaced while this runs.
  const std::shared_ptr<http::HttpClient> client = _client;
  const std::optional<HttpInterceptor> hooks = _interceptor;
  // Outside the try block: an exception from this hook goes straight to the caller and does not
  // reach onError. The hook runs before the options are moved away.
  if (hooks && hooks->onRequest) hooks->onRequest(options);
  // Copied because options is moved into the request, while onResponse still needs the method.
  const std::string method = options.method;
  std::exception_ptr failure;
  try {
    http::Response response = co_await client->request(std::move(options));
    // Runs before the status check, so a 404 reaches onResponse first and then, once ensureSuccess
    // has thrown, onError as well.
    if (hooks && hooks->onResponse) hooks->onResponse(method, response);
    co_return std::move(response).ensureSuccess();
  } catch (...) {
    failure = std::current_exception();
  }
  if (hooks && hooks->onError) hooks->onError(failure);
  std::rethrow_exception(failure);
}

std::shared_ptr<PeerHttpClient> createHttpClient(
    asio::any_io_executor executor, std::chrono::milliseconds timeout,
    const platform::crypto::StoredSecurityContext& securityContext,
    std::optional<HttpInterceptor> interceptor) {
  return std::make_shared<PeerHttpClient>(std::move(executor), timeout, securityContext,
                                          std::move(interceptor));
}

}  // namespace zt::common
