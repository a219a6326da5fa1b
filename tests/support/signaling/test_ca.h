#pragma once
// A certificate authority made for one test run, and a server certificate it signed, so a
// TLS client can be pointed at the CA file and nothing else.

#include <filesystem>
#include <string>
#include <vector>

namespace zt::testing {

struct TestCa {
  std::string caCertificatePem;
  std::string serverCertificatePem;
  std::string serverPrivateKeyPem;

  // The server certificate names `dnsNames` (subject alternative names) and nothing else.
  static TestCa make(const std::vector<std::string>& dnsNames);
  // Writes the CA certificate to a file under the temporary folder and returns its path.
  std::filesystem::path writeCaFile() const;
};

}  // namespace zt::testing
