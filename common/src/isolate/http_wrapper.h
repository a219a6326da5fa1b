#pragma once
// The workers' CustomHttpClient over PeerHttpClient, without hooks. HttpWrapper::create is the
// HTTP client factory start-up puts into the settings snapshot.

#include <memory>

#include "common/src/isolate/custom_http_client.h"
#include "common/src/isolate/peer_http_client.h"

namespace zt::common {

class HttpWrapper : public CustomHttpClient {
 public:
  explicit HttpWrapper(std::shared_ptr<PeerHttpClient> client) : _client(std::move(client)) {}

  static std::shared_ptr<CustomHttpClient> create(
      asio::any_io_executor executor, std::chrono::milliseconds timeout,
      const platform::crypto::StoredSecurityContext& securityContext);

  asio::awaitable<std::string> get(std::string uri, HttpFields query,
                                   std::optional<std::string> expectedFingerprint) override;
  asio::awaitable<std::string> post(std::string uri, nlohmann::ordered_json body,
                                    std::optional<std::string> expectedFingerprint) override;
  asio::awaitable<void> postStream(PostStreamRequest request) override;

 private:
  std::shared_ptr<PeerHttpClient> _client;
};

// uri with the fields appended as a percent-encoded query ('&' after an existing one).
std::string withQuery(const std::string& uri, const HttpFields& query);

}  // namespace zt::common
