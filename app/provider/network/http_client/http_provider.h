#pragma once
// The UI side's pair of HTTP clients: discoveryClient with the discovery time-out setting for
// short requests (avatar refresh, cancel notices), longLivedClient with 30 days for transfers,
// group and call requests; the long-lived one writes the HTTP log. Rebuilt when the discovery
// time-out changes; read the pair at each request (a request under way keeps its client).
//
//   HttpClientCollection clients = ref.read(httpProvider);
//   http::RequestOptions options{.method = "POST", .url = url, .body = json};
//   http::Response answer = co_await clients.longLivedClient->request(std::move(options));

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "app/provider/network/http_client/http_logs_service.h"
#include "common/util/http_interceptor.h"
#include "platform/crypto/stored_security_context.h"
#include "platform/state/container.h"

namespace zt::common {
class PeerHttpClient;
}

namespace zt::app {

struct HttpClientCollection {
  std::shared_ptr<common::PeerHttpClient> discoveryClient{};
  std::shared_ptr<common::PeerHttpClient> longLivedClient{};

  bool operator==(const HttpClientCollection&) const = default;
};

// The three hooks of the HTTP log, writing into service (which must outlive the client).
common::HttpInterceptor httpLogInterceptor(HttpLogsService& service);

// The pair on one executor for one identity; longLivedHooks go to the long-lived client only.
HttpClientCollection makeHttpClients(boost::asio::any_io_executor executor,
                                     std::chrono::milliseconds discoveryTimeout,
                                     const platform::crypto::StoredSecurityContext& identity,
                                     std::optional<common::HttpInterceptor> longLivedHooks = {});

// Built from the stored security context and the settings' discovery time-out.
HttpClientCollection computeHttpClients(platform::state::ViewRef& ref);

inline const platform::state::ViewProvider<HttpClientCollection> httpProvider{computeHttpClients};

}  // namespace zt::app
