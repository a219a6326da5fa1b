/*
 * Builds a self-signed RSA identity and reads such identities back from PEM. Generation runs from
 * key to certificate request to signed certificate, encodes both results as DER and wraps them in
 * PEM. The public key and fingerprint are then derived from the finished certificate text by the
 * same functions that callers use on stored certificates. Each parser first strips PEM down to DER
 * through derFromPem.
 */
#include "platform/crypto/security_context.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>

#include "platform/codec/base64.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/openssl_util.h"

namespace zt::platform::crypto {
namespace {

using detail::Owned;
using detail::throwOpenSslError;

constexpr unsigned int kRsaBits = 2048;
constexpr unsigned long kRsaPublicExponent = 65537;
constexpr long kSerialNumber = 1;
constexpr int kValidityDays = 3650;
constexpr const char* kCommonName = "Zentrove User";
constexpr std::size_t kPemLineLength = 64;

using PKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PKeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using BigNum = Owned<BIGNUM, BN_free>;
using Name = Owned<X509_NAME, X509_NAME_free>;
using Request = Owned<X509_REQ, X509_REQ_free>;
using Certificate = Owned<X509, X509_free>;

PKey generateRsaKey() {
  PKeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  BigNum exponent(BN_new());
  // Stays null until EVP_PKEY_generate, the last step of the chain, allocates it, so a failure in
  // an earlier step leaves nothing to free.
  EVP_PKEY* key = nullptr;
  if (!ctx || !exponent || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kRsaBits) != 1 ||
      BN_set_word(exponent.get(), kRsaPublicExponent) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1 ||
      EVP_PKEY_generate(ctx.get(), &key) != 1) {
    throwOpenSslError("RSA key generation failed");
  }
  return PKey(key);
}

// CN first, then the other attributes with empty values. Empty values bypass OpenSSL's string
// table (which would refuse a country shorter than two letters), so the types are set here.
Name buildSubject() {
  struct Attribute {
    int nid;
    int type;
    const char* value;
  };
  const Attribute attributes[] = {
      {NID_commonName, V_ASN1_UTF8STRING, kCommonName},
      {NID_organizationName, V_ASN1_UTF8STRING, ""},
      {NID_organizationalUnitName, V_ASN1_UTF8STRING, ""},
      {NID_localityName, V_ASN1_UTF8STRING, ""},
      {NID_stateOrProvinceName, V_ASN1_UTF8STRING, ""},
      {NID_countryName, V_ASN1_PRINTABLESTRING, ""},
  };
  Name name(X509_NAME_new());
  if (!name) throwOpenSslError("X509_NAME_new failed");
  for (const Attribute& a : attributes) {
    // Location -1 with set 0 appends each attribute as a separate name component, so the table's
    // order is the order in the encoded subject. Changing it changes the certificate's bytes and
    // with them the fingerprint.
    if (X509_NAME_add_entry_by_NID(
            name.get(), a.nid, a.type, reinterpret_cast<const unsigned char*>(a.value),
            static_cast<int>(std::char_traits<char>::length(a.value)), -1, 0) != 1) {
      throwOpenSslError("Building the certificate subject failed");
    }
  }
  return name;
}

// The request carries the subject and public key to signRequest and is signed with the matching
// private key. Version 0 is how PKCS#10 encodes its version 1. X509_REQ_sign returns the
// signature's size, so success is any positive value rather than 1.
Request buildRequest(EVP_PKEY* key) {
  Request request(X509_REQ_new());
  const Name subject = buildSubject();
  if (!request || X509_REQ_set_version(request.get(), 0) != 1 ||
      X509_REQ_set_subject_name(request.get(), subject.get()) != 1 ||
      X509_REQ_set_pubkey(request.get(), key) != 1 ||
      X509_REQ_sign(request.get(), key, EVP_sha256()) <= 0) {
    throwOpenSslError("Building the certificate request failed");
  }
  return request;
}

// Issues the certificate from the request, whose own signature must verify first. The result is
// self-signed because `key` is also the key in the request and the subject doubles as issuer.
// X509_sign comes last since the signature covers the fields set before it.
Certificate signRequest(X509_REQ* request, EVP_PKEY* key) {
  Certificate cert(X509_new());
  // Read once, so that both validity bounds count from the same moment and lie exactly
  // kValidityDays apart.
  std::time_t now = std::time(nullptr);
  // This pointer and requestKey are borrowed from the request and must not be freed here.
  const X509_NAME* subject = X509_REQ_get_subject_name(request);
  EVP_PKEY* requestKey = X509_REQ_get0_pubkey(request);
  if (!cert || requestKey == nullptr || X509_REQ_verify(request, requestKey) != 1 ||
      X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), kSerialNumber) != 1 ||
      X509_set_subject_name(cert.get(), subject) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1 ||
      X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &now) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidityDays, 0, &now) == nullptr ||
      X509_set_pubkey(cert.get(), requestKey) != 1 ||
      X509_sign(cert.get(), key, EVP_sha256()) <= 0) {
    throwOpenSslError("Signing the certificate failed");
  }
  return cert;
}

// i2d_* functions allocate their output; this copies it into Bytes.
template <typename T, typename Encoder>
Bytes encodeDer(T* object, Encoder encoder, const char* what) {
  // A null pointer tells the encoder to allocate the buffer itself, which then has to be released
  // with OPENSSL_free.
  unsigned char* buffer = nullptr;
  const int size = encoder(object, &buffer);
  if (size <= 0) throwOpenSslError(std::string("DER encoding of the ") + what + " failed");
  Bytes out(buffer, buffer + size);
  OPENSSL_free(buffer);
  return out;
}

// bodySeparator goes only between body lines; the marker lines use LF in any case. A body of 100
// characters becomes lines of 64 and 36 with one separator, and the LF before the END marker
// closes the second line.
std::string pemBlock(std::string_view label, ByteView der, std::string_view bodySeparator) {
  const std::string body = codec::base64Encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (std::size_t i = 0; i < body.size(); i += kPemLineLength) {
    if (i > 0) out += bodySeparator;
    out += body.substr(i, kPemLineLength);
  }
  out += "\n-----END " + std::string(label) + "-----";
  return out;
}

// The DER bytes of a PEM block: every line that is neither empty nor a marker, joined.
Bytes derFromPem(std::string_view pem) {
  std::string base64;
  std::size_t start = 0;
  // A last line without LF sets end to pem.size(), so start becomes size + 1 and the loop ends.
  while (start <= pem.size()) {
    std::size_t end = pem.find('\n', start);
    if (end == std::string_view::npos) end = pem.size();
    std::string_view line = pem.substr(start, end - start);
    // A CR counts as part of the line ending only when an LF follows it.
    if (end < pem.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !line.starts_with("---")) base64 += line;
    start = end + 1;
  }
  Bytes der = codec::base64Decode(base64);
  if (der.empty()) throw CryptoError("PEM text holds no data");
  return der;
}

Certificate parseCertificate(std::string_view pem) {
  const Bytes der = derFromPem(pem);
  const unsigned char* cursor = der.data();
  Certificate cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // d2i_X509 moves the cursor past what it parsed. If it stops short of the end, bytes trail the
  // certificate and the text is refused.
  if (!cert || cursor != der.data() + der.size()) throwOpenSslError("Not an X.509 certificate");
  return cert;
}

PKey parsePrivateKey(std::string_view pem) {
  const Bytes der = derFromPem(pem);
  const unsigned char* cursor = der.data();
  // The key type is detected from the DER structure, so both the PKCS#1 form written by
  // generateSecurityContext and PKCS#8 are accepted.
  PKey key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size())));
  if (!key || cursor != der.data() + der.size()) throwOpenSslError("Not a private key");
  return key;
}

}  // namespace

// Compares the certificate's public key with the one in the private key. The stored publicKey and
// certificateHash fields are not looked at.
void checkSecurityContext(const StoredSecurityContext& context) {
  const Certificate cert = parseCertificate(context.certificate);
  const PKey key = parsePrivateKey(context.privateKey);
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    throwOpenSslError("The private key does not belong to the certificate");
  }
}

StoredSecurityContext generateSecurityContext() {
  const PKey key = generateRsaKey();
  const Request request = buildRequest(key.get());
  const Certificate cert = signRequest(request.get(), key.get());

  const Bytes certDer = encodeDer(cert.get(), i2d_X509, "certificate");
  // For an RSA key the type-specific private form is PKCS#1 RSAPrivateKey.
  const Bytes keyDer = encodeDer(key.get(), i2d_PrivateKey, "private key");
  // The body lines are joined with CR LF here, unlike the two key blocks. The fingerprint does not
  // depend on this, because derFromPem drops line endings before hashing.
  const std::string certificatePem = pemBlock("CERTIFICATE", certDer, "\r\n");
  return StoredSecurityContext{
      .privateKey = pemBlock("RSA PRIVATE KEY", keyDer, "\n"),
      .publicKey = extractPublicKeyFromCertificate(certificatePem),
      .certificate = certificatePem,
      .certificateHash = calculateHashOfCertificate(certificatePem),
  };
}

std::string certificateFingerprint(ByteView certificateDer) {
  return sha256HexUpper(certificateDer);
}

// Hashes the decoded DER rather than the text, so the same certificate with LF or CR LF lines
// gives the same fingerprint.
std::string calculateHashOfCertificate(std::string_view certificatePem) {
  return certificateFingerprint(derFromPem(certificatePem));
}

std::string extractPublicKeyFromCertificate(std::string_view certificatePem) {
  const Certificate cert = parseCertificate(certificatePem);
  // The X509_PUBKEY belongs to the certificate, so `cert` must stay alive until it is encoded. The
  // encoding includes the algorithm identifier, not just the bare RSA numbers.
  const Bytes spki = encodeDer(X509_get_X509_PUBKEY(cert.get()), i2d_X509_PUBKEY, "public key");
  return pemBlock("PUBLIC KEY", spki, "\n");
}

}  // namespace zt::platform::crypto
