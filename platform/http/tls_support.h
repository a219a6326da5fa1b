#pragma once
// OpenSSL helpers shared by the server and the client of this folder. Internal: include only
// from .cpp files here, it pulls in the SSL headers.

#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <string>
#include <string_view>

#include "platform/http/peer_certificate.h"

namespace zt::platform::http::detail {

std::string fingerprintOf(X509* certificate);
PeerCertificate describeCertificate(X509* certificate);

// Installs a PEM certificate (chain) and its PEM private key; TlsError when either is unusable
// or they do not belong together.
void useIdentity(boost::asio::ssl::context& context, std::string_view certificatePem,
                 std::string_view privateKeyPem);

}  // namespace zt::platform::http::detail
