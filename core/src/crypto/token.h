#pragma once
// Tokens prove that a device holds the private key behind a public key, for one salt:
// "sha256.<digest>.<salt>.ed25519.<signature>", binary parts in unpadded base64url. The digest
// is SHA-256 over the signer's SubjectPublicKeyInfo DER followed by the salt; the signature is
// over the 32 digest bytes.

#include <optional>
#include <string>
#include <string_view>

#include "core/src/crypto/keys.h"

namespace zt::core {

std::string makeToken(const SigningKey& key, const Bytes& salt);
// Salted with the whole seconds since 1970 as 8 bytes little-endian.
std::string makeTimeToken(const SigningKey& key);
std::string makeTimeToken(const SigningKey& key, std::uint64_t unixSeconds);
// True only when every part checks; never throws.
bool verifyToken(const TokenVerifier& verifier, std::string_view token, const Bytes& salt);
// The fourth part, or nothing for fewer than four parts.
std::optional<std::string> tokenSignMethod(std::string_view token);
// Strict: URL-safe alphabet only, no "=", canonical endings; throws CoreError.
Bytes decodeBase64url(std::string_view text);

}  // namespace zt::core
