#pragma once
// The device's Ed25519 signing key, its PEM forms, the checking side of a peer's public key
// (Ed25519 or RSA-PSS) and the self-signed certificate check. Every failure throws CoreError
// with the reader's, parser's or verifier's text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/key_pair.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace zt::core {

using Bytes = std::vector<std::uint8_t>;

// An Ed25519 key pair held in memory only.
class SigningKey {
 public:
  explicit SigningKey(std::shared_ptr<EVP_PKEY> key) : _key(std::move(key)) {}
  EVP_PKEY* get() const { return _key.get(); }
  // SubjectPublicKeyInfo DER: 44 bytes for Ed25519.
  Bytes publicKeyDer() const;
  Bytes sign(const std::vector<std::uint8_t>& message) const;

 private:
  std::shared_ptr<EVP_PKEY> _key;
};

// The checking side of one peer public key.
class TokenVerifier {
 public:
  virtual ~TokenVerifier() = default;
  // False when the signature does not verify for the message.
  virtual bool verify(const Bytes& message, const Bytes& signature) const = 0;
  virtual Bytes publicKeyDer() const = 0;
  virtual std::string signMethod() const = 0;
};

SigningKey generateSigningKey();
// PKCS#8 OneAsymmetricKey version 2 (private and public key), label "PRIVATE KEY".
std::string privateKeyToPem(const SigningKey& key);
// SubjectPublicKeyInfo, label "PUBLIC KEY".
std::string publicKeyToPem(const SigningKey& key);
// Only a "PRIVATE KEY" block holding PKCS#8 of an Ed25519 key is accepted.
SigningKey parsePrivateKeyPem(std::string_view pem);
// keyType "ed25519" or "rsa-pss" (exactly); anything else throws "Unsupported key type".
std::unique_ptr<TokenVerifier> verifierFromPublicKey(std::string_view pem,
                                                     std::string_view keyType);

KeyPair generateKeyPair();
// Succeeds when the certificate is current, carries `publicKeyPem` and is signed by its own key.
void verifyCert(std::string_view certificatePem, std::string_view publicKeyPem);

// PEM with line-feed line ends and lines of at most 64 characters.
std::string pemEncode(std::string_view label, const Bytes& der);

}  // namespace zt::core
