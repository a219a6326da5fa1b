#pragma once
// The device's identity as it is stored: RSA private key, public key and self-signed
// certificate as PEM text, and the certificate's fingerprint. Its text form never shows them.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace zt::platform::crypto {

struct StoredSecurityContext {
  std::string privateKey;       // PKCS#1 PEM
  std::string publicKey;        // SubjectPublicKeyInfo PEM
  std::string certificate;      // X.509 PEM
  std::string certificateHash;  // fingerprint: 64 upper-case hex digits

  bool operator==(const StoredSecurityContext&) const = default;

  // Always the same placeholder text, so that logging a context cannot leak the key.
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& out, const StoredSecurityContext& context);

// {"privateKey", "publicKey", "certificate", "certificateHash"} in this order.
nlohmann::ordered_json toJson(const StoredSecurityContext& context);

// Requires a JSON object holding all four keys with non-null values; a value that is not a
// string is taken in its JSON text form. Anything else throws json::MappingError naming the key.
StoredSecurityContext storedSecurityContextFromJson(const nlohmann::ordered_json& json);

}  // namespace zt::platform::crypto

template <>
struct std::hash<zt::platform::crypto::StoredSecurityContext> {
  std::size_t operator()(const zt::platform::crypto::StoredSecurityContext& c) const noexcept;
};
