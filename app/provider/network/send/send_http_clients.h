#pragma once
// The two HTTP clients of the send side: the long-lived one (30 days) for transfer requests,
// which wait for the receiver without a practical limit, and the discovery one (the discovery
// time-out) for cancel notices. Both present this device's certificate. A stand-in for the
// worker machinery's HttpClientCollection with the same two accessors.

#include <chrono>
#include <optional>
#include <string>

#include "platform/http/http_client.h"

namespace zt::app {

class SendHttpClients {
 public:
  struct Options {
    std::chrono::milliseconds discoveryTimeout{500};
    std::optional<std::string> certificatePem{};
    std::optional<std::string> privateKeyPem{};
  };

  static constexpr std::chrono::hours kLongLivedTimeout{24 * 30};

  // Use on the executor's thread only.
  SendHttpClients(platform::http::asio::any_io_executor executor, const Options& options);

  platform::http::HttpClient& longLivedClient() { return _longLived; }
  platform::http::HttpClient& discoveryClient() { return _discovery; }

 private:
  platform::http::HttpClient _longLived;
  platform::http::HttpClient _discovery;
};

}  // namespace zt::app
