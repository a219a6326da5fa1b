/*
 * Makes a root and a server key pair in memory, signs both certificates with the root key and
 * hands the results back as PEM strings. The order in `make` matters: a signature covers the names
 * and extensions, so these are set before signing, and the root has its subject before the server
 * copies it as issuer. Keys and certificates sit in owning pointers, so a throw halfway still
 * frees them.
 */
#include "tests/support/signaling/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

namespace zt::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// OpenSSL signals failure with 0 or, in some calls, a negative number, so both throw. X509_sign
// returns the signature's length, which passes as a positive value.
void check(int ok, const char* what) {
  if (ok <= 0) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

template <typename Write>
std::string toPem(Write write) {
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check(write(bio.get()), "PEM write");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the bytes are copied before `bio` is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) throw std::runtime_error("test CA: extension " + value);
  // X509_add_ext stores a copy at the end of the list (-1), so the local extension is still ours
  // to free.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

Cert makeCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
  Cert cert(X509_new());
  check(cert ? 1 : 0, "X509_new");
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from a minute ago, which leaves room for small clock differences, until 24 hours from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

TestCa TestCa::make(const std::vector<std::string>& dnsNames) {
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  check(caKey && serverKey ? 1 : 0, "key generation");

  std::random_device random;
  // The shift leaves 31 bits, so the serial stays positive even where `long` has 32 bits.
  Cert ca = makeCertificate(caKey.get(), "Zentrove Test CA", static_cast<long>(random() >> 1));
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), caKey.get(), EVP_sha256()), "CA signature");

  Cert server = makeCertificate(serverKey.get(), dnsNames.empty() ? "server" : dnsNames.front(),
                                static_cast<long>(random() >> 1));
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  // {"a.test", "b.test"} becomes "DNS:a.test,DNS:b.test". An empty list leaves the extension out.
  std::string names;
  for (const auto& name : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + name;
  if (!names.empty()) addExtension(server.get(), ca.get(), NID_subject_alt_name, names);
  addExtension(server.get(), ca.get(), NID_basic_constraints, "CA:FALSE");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  check(X509_sign(server.get(), caKey.get(), EVP_sha256()), "server signature");

  TestCa result;
  result.caCertificatePem = toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
  result.serverCertificatePem =
      toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
  result.serverPrivateKeyPem = toPem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return result;
}

std::filesystem::path TestCa::writeCaFile() const {
  std::random_device random;
  const auto path = std::filesystem::temp_directory_path() /
                    ("zt-test-ca-" + std::to_string(random()) + std::to_string(random()) + ".pem");
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the path is returned. Removing the file is left to the caller.
  std::ofstream(path) << caCertificatePem;
  return path;
}

}  // namespace zt::testing
