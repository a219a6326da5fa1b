#pragma once
// Creating the device's identity and the fingerprint rule peers identify it by.

#include <string>
#include <string_view>

#include "platform/codec/bytes.h"
#include "platform/crypto/stored_security_context.h"

namespace zt::platform::crypto {

// A new RSA-2048 key pair (exponent 65537) and a self-signed X.509 v3 certificate for it:
// subject and issuer "CN=Zentrove User" followed by empty O, OU, L, ST and C, serial 1, valid
// from now for 3650 days, SHA-256 with RSA. Each PEM text ends with its END marker line, without
// a line feed after it. Blocking and slow (key generation takes up to a second or so): run it
// off the core loop.
StoredSecurityContext generateSecurityContext();

// Throws CryptoError (codec::DecodeError for a body that is not Base64) unless the
// certificate and the private key parse and belong together, as TLS will need them.
void checkSecurityContext(const StoredSecurityContext& context);

// The fingerprint of DER certificate bytes: SHA-256 as 64 upper-case hex digits.
std::string certificateFingerprint(ByteView certificateDer);

// The fingerprint of a PEM certificate whose lines end in LF or in CR LF. Throws
// codec::DecodeError when the body is not Base64 and CryptoError when it is empty.
std::string calculateHashOfCertificate(std::string_view certificatePem);

// The certificate's SubjectPublicKeyInfo as a public-key PEM block (64-character lines, LF).
// Throws CryptoError when the text holds no certificate.
std::string extractPublicKeyFromCertificate(std::string_view certificatePem);

}  // namespace zt::platform::crypto
