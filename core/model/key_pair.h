#pragma once
// A new signing key as the two PEM texts that cross the call interface.

#include <string>

namespace zt::core {

struct KeyPair {
  std::string privateKey;  // PKCS#8 v2 PEM, label "PRIVATE KEY"
  std::string publicKey;   // SubjectPublicKeyInfo PEM, label "PUBLIC KEY"
  bool operator==(const KeyPair&) const = default;
};

}  // namespace zt::core
