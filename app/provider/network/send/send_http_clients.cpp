/*
 * Builds two HTTP clients on one executor, with the same certificate and key, that differ only in
 * their time-out.
 */
#include "app/provider/network/send/send_http_clients.h"

namespace zt::app {

namespace http = platform::http;

namespace {
http::ClientOptions clientOptions(std::chrono::milliseconds timeout,
                                  const SendHttpClients::Options& options) {
  return http::ClientOptions{.timeout = timeout,
                             .certificatePem = options.certificatePem,
                             .privateKeyPem = options.privateKeyPem};
}
}  // namespace

// Options are read only during construction; a later change of the discovery time-out or the
// certificate needs a new object.
SendHttpClients::SendHttpClients(http::asio::any_io_executor executor, const Options& options)
    : _longLived(executor, clientOptions(kLongLivedTimeout, options)),
      _discovery(executor, clientOptions(options.discoveryTimeout, options)) {}

}  // namespace zt::app
