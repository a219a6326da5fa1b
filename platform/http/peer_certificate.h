#pragma once
// The certificate a TLS peer presented. Identity is decided by callers through the fingerprint:
// peers are self-signed, so no authority vouches for them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zt::platform::http {

struct PeerCertificate {
  std::vector<std::uint8_t> der;
  std::string pem;
  std::string fingerprint;  // SHA-256 of the DER bytes, 64 upper-case hex digits
};

// True when both name the same SHA-256, whatever the letter case of their hex digits.
bool sameFingerprint(std::string_view a, std::string_view b);

}  // namespace zt::platform::http
