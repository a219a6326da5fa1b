/*
 * Turns Ed25519 key pairs into PEM text and back, signs with them, verifies Ed25519 and RSA-PSS
 * signatures, and checks a self-signed certificate against an expected public key. Incoming text
 * goes through readPem to DER and from there to an OpenSSL parser; outgoing keys take the reverse
 * path through pemEncode. Bad input and failed operations are thrown as CoreError, while a
 * verifier reports a bad signature as false. Because fail() adds OpenSSL's per-thread error queue
 * to its text, several functions clear that queue so that old errors do not show up in a later
 * message.
 */
#include "core/src/crypto/keys.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "core/src/crypto/core_error.h"
#include "platform/codec/base64.h"

namespace zt::core {
namespace {

constexpr std::size_t kEd25519KeySize = 32;
constexpr std::size_t kEd25519SignatureSize = 64;
constexpr int kRsaPssSaltLength = 32;
constexpr std::size_t kPemLineLength = 64;

// PKCS#8 v2 of an Ed25519 key: SEQUENCE, version 1, algorithm 1.3.101.112, the seed as an
// OCTET STRING inside an OCTET STRING, then [1] with the public key as a BIT STRING.
constexpr std::array<std::uint8_t, 16> kPkcs8V2Prefix = {
    0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
// Tag [1], then length 0x21 = 33: one byte for the count of unused bits (0) and the 32 key bytes
// that follow.
constexpr std::array<std::uint8_t, 3> kPkcs8V2PublicTag = {0x81, 0x21, 0x00};
constexpr std::size_t kPkcs8V2PublicTagAt = kPkcs8V2Prefix.size() + kEd25519KeySize;
// 16 + 32 + 3 + 32 = 83 bytes. The 0x51 in the prefix is 81, the length after the two header
// bytes, so the layout is fixed and can be recognised by comparing bytes.
constexpr std::size_t kPkcs8V2Size =
    kPkcs8V2PublicTagAt + kPkcs8V2PublicTag.size() + kEd25519KeySize;

// The free function is part of the type, so an Owned pointer stores no deleter of its own. A
// result such as BIO_free's int is ignored.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;
using Bio = Owned<BIO, BIO_free>;
using PKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using MdContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using X509Owned = Owned<X509, X509_free>;

// Empties the calling thread's error queue, oldest entry first, and joins the entries with "; ".
// Reading removes them, so a second call returns an empty string.
std::string openSslErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

[[noreturn]] void fail(const std::string& what) {
  const std::string errors = openSslErrors();
  throw CoreError(errors.empty() ? what : what + ": " + errors);
}

// Wipes its bytes when released: key material passes through these.
struct SecretBytes {
  Bytes bytes;
  // Also runs when an exception unwinds the scope. OPENSSL_cleanse is used because a compiler may
  // drop a plain memset of memory that is about to be freed.
  ~SecretBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

struct PemBlock {
  std::string label;
  Bytes der;
};

// The first PEM block of the text, any label.
PemBlock readPem(std::string_view text) {
  // Errors left by earlier calls on this thread would otherwise be appended to the message of
  // fail() below.
  ERR_clear_error();
  // The BIO reads the caller's text in place without copying it, so the text must outlive the BIO.
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
    fail("not a PEM block");
  }
  PemBlock block{name, Bytes(data, data + length)};
  OPENSSL_free(name);
  OPENSSL_free(header);
  // The block may hold a private key, so OpenSSL's buffer is wiped before it is freed; the label
  // and header are not secret.
  OPENSSL_clear_free(data, static_cast<std::size_t>(length));
  return block;
}

PKey readPublicKeyDer(const Bytes& der) {
  const unsigned char* p = der.data();
  PKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key) fail("invalid SubjectPublicKeyInfo");
  // d2i_PUBKEY moves p past what it consumed. Stopping short of the end means extra bytes follow
  // the key, and such input is refused.
  if (p != der.data() + der.size()) throw CoreError("trailing bytes after SubjectPublicKeyInfo");
  return key;
}

Bytes spkiDer(EVP_PKEY* key) {
  // With a null output pointer i2d_PUBKEY allocates the buffer itself, and it must be released
  // with OPENSSL_free.
  unsigned char* out = nullptr;
  const int length = i2d_PUBKEY(key, &out);
  if (length <= 0) fail("cannot encode the public key");
  Bytes der(out, out + length);
  OPENSSL_free(out);
  return der;
}

class Ed25519Verifier final : public TokenVerifier {
 public:
  explicit Ed25519Verifier(PKey key) : _key(std::move(key)) {}
  bool verify(const Bytes& message, const Bytes& signature) const override {
    if (signature.size() != kEd25519SignatureSize) return false;
    MdContext ctx(EVP_MD_CTX_new());
    // The digest name stays null because Ed25519 does its own hashing; it also takes the message
    // in one call, not in updates. A failure at any step, even allocating the context, gives
    // false.
    const bool ok = ctx &&
                    EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr,
                                            _key.get(), nullptr) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                     message.size()) == 1;
    // A rejected signature can leave entries in the queue; they are dropped here since the caller
    // only sees false.
    ERR_clear_error();
    return ok;
  }
  Bytes publicKeyDer() const override { return spkiDer(_key.get()); }
  std::string signMethod() const override { return "ed25519"; }

 private:
  PKey _key;
};

// RSASSA-PSS with SHA-256, MGF1-SHA-256 and a 32-byte salt.
class RsaPssVerifier final : public TokenVerifier {
 public:
  explicit RsaPssVerifier(PKey key) : _key(std::move(key)) {}
  bool verify(const Bytes& message, const Bytes& signature) const override {
    MdContext ctx(EVP_MD_CTX_new());
    // Set by the init call and owned by ctx, so it is not freed separately. The padding mode comes
    // first because OpenSSL accepts the MGF1 digest and salt length only for a fitting padding. A
    // signature made with another salt length is rejected.
    EVP_PKEY_CTX* pctx = nullptr;
    const bool ok = ctx &&
                    EVP_DigestVerifyInit_ex(ctx.get(), &pctx, "SHA256", nullptr, nullptr,
                                            _key.get(), nullptr) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, "SHA256", nullptr) == 1 &&
                    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, kRsaPssSaltLength) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                     message.size()) == 1;
    ERR_clear_error();
    return ok;
  }
  Bytes publicKeyDer() const override { return spkiDer(_key.get()); }
  std::string signMethod() const override { return "rsa-pss"; }

 private:
  PKey _key;
};

PKey readLabelledPublicKey(std::string_view pem, int expectedType) {
  const PemBlock block = readPem(pem);
  if (block.label != "PUBLIC KEY") {
    throw CoreError("expected a PEM block labelled PUBLIC KEY, found " + block.label);
  }
  PKey key = readPublicKeyDer(block.der);
  // The label only says that some public key is inside; the type comes from the parsed key. A key
  // whose own algorithm is RSASSA-PSS has a different id from EVP_PKEY_RSA and is refused.
  if (EVP_PKEY_get_base_id(key.get()) != expectedType) {
    throw CoreError(expectedType == EVP_PKEY_RSA ? "the public key is not an RSA key"
                                                 : "the public key is not an Ed25519 key");
  }
  return key;
}

bool isCurrent(const X509* cert) {
  // Read once, so both bounds are compared with the same instant.
  const std::time_t now = std::time(nullptr);
  // notBefore <= now <= notAfter, both ends included.
  return ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert), now) <= 0 &&
         ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert), now) >= 0;
}

}  // namespace

Bytes SigningKey::publicKeyDer() const {
  return spkiDer(_key.get());
}

Bytes SigningKey::sign(const Bytes& message) const {
  MdContext ctx(EVP_MD_CTX_new());
  Bytes signature(kEd25519SignatureSize);
  // In: the room in the buffer. Out: the bytes written, to which the result is then resized.
  std::size_t length = signature.size();
  if (!ctx ||
      EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, _key.get(), nullptr) !=
          1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
    fail("Ed25519 signing failed");
  }
  signature.resize(length);
  return signature;
}

std::string pemEncode(std::string_view label, const Bytes& der) {
  const std::string body = platform::codec::base64Encode(der);
  std::string pem = "-----BEGIN " + std::string(label) + "-----\n";
  // The last line may be shorter, as append stops at the end of body: 83 DER bytes give 112 base64
  // characters, written as lines of 64 and 48. Empty input gives only the BEGIN and END lines.
  for (std::size_t i = 0; i < body.size(); i += kPemLineLength) {
    pem.append(body, i, kPemLineLength);
    pem += '\n';
  }
  pem += "-----END " + std::string(label) + "-----\n";
  return pem;
}

SigningKey generateSigningKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) fail("Ed25519 key generation failed");
  // Copies of a SigningKey made from this pointer share one OpenSSL key, freed with the last of
  // them.
  return SigningKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
}

// Builds the 83 bytes by hand: prefix, seed, public tag, public key. parsePrivateKeyPem recognises
// exactly this layout, so the two must change together.
std::string privateKeyToPem(const SigningKey& key) {
  SecretBytes seed{Bytes(kEd25519KeySize)};
  Bytes publicKey(kEd25519KeySize);
  std::size_t seedLength = seed.bytes.size();
  std::size_t publicLength = publicKey.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), seed.bytes.data(), &seedLength) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &publicLength) != 1 ||
      seedLength != kEd25519KeySize || publicLength != kEd25519KeySize) {
    fail("cannot encode the private key");
  }
  // OneAsymmetricKey v2 (RFC 5958) with the public key in [1]; OpenSSL writes only v1.
  SecretBytes der{Bytes(kPkcs8V2Prefix.begin(), kPkcs8V2Prefix.end())};
  der.bytes.insert(der.bytes.end(), seed.bytes.begin(), seed.bytes.end());
  der.bytes.insert(der.bytes.end(), kPkcs8V2PublicTag.begin(), kPkcs8V2PublicTag.end());
  der.bytes.insert(der.bytes.end(), publicKey.begin(), publicKey.end());
  return pemEncode("PRIVATE KEY", der.bytes);
}

std::string publicKeyToPem(const SigningKey& key) {
  return pemEncode("PUBLIC KEY", key.publicKeyDer());
}

SigningKey parsePrivateKeyPem(std::string_view pem) {
  PemBlock block = readPem(pem);
  // Taken over before the label check, so that the bytes are wiped even when the label is refused.
  SecretBytes der{std::move(block.der)};
  if (block.label != "PRIVATE KEY") {
    throw CoreError("expected a PEM block labelled PRIVATE KEY, found " + block.label);
  }
  // OpenSSL reads only version 1; version 2 adds the public key, checked against the seed.
  if (der.bytes.size() == kPkcs8V2Size &&
      std::equal(kPkcs8V2Prefix.begin(), kPkcs8V2Prefix.end(), der.bytes.begin()) &&
      std::equal(kPkcs8V2PublicTag.begin(), kPkcs8V2PublicTag.end(),
                 der.bytes.begin() + kPkcs8V2PublicTagAt)) {
    // Only the seed, bytes 16 to 47, goes into the key; OpenSSL derives the public half from it.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, der.bytes.data() + kPkcs8V2Prefix.size(), kEd25519KeySize);
    if (!key) fail("invalid Ed25519 private key");
    SigningKey signingKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
    // The encoded public key ends with its 32 raw bytes, which are compared with bytes 51 to 82 of
    // the block. A mismatch means the two halves come from different pairs.
    const Bytes spki = signingKey.publicKeyDer();
    if (!std::equal(spki.end() - kEd25519KeySize, spki.end(),
                    der.bytes.begin() + kPkcs8V2PublicTagAt + kPkcs8V2PublicTag.size())) {
      throw CoreError("the public key does not belong to the private key");
    }
    return signingKey;
  }
  // Input that does not match the fixed layout, such as a version 1 key, goes to OpenSSL's general
  // parser.
  const unsigned char* p = der.bytes.data();
  Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.bytes.size())));
  if (!info) fail("invalid PKCS#8 private key");
  if (p != der.bytes.data() + der.bytes.size()) throw CoreError("trailing bytes after PKCS#8");
  EVP_PKEY* key = EVP_PKCS82PKEY(info.get());
  if (!key) fail("invalid PKCS#8 private key");
  // Owned before the type check, so the key is freed if that check throws.
  std::shared_ptr<EVP_PKEY> owned(key, EVP_PKEY_free);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
    throw CoreError("the private key is not an Ed25519 key");
  }
  return SigningKey(std::move(owned));
}

// keyType is matched exactly, case included, against the same names that signMethod() returns. The
// PEM must then hold a key of that type, or CoreError is thrown.
std::unique_ptr<TokenVerifier> verifierFromPublicKey(std::string_view pem,
                                                     std::string_view keyType) {
  if (keyType == "ed25519") {
    return std::make_unique<Ed25519Verifier>(readLabelledPublicKey(pem, EVP_PKEY_ED25519));
  }
  if (keyType == "rsa-pss") {
    return std::make_unique<RsaPssVerifier>(readLabelledPublicKey(pem, EVP_PKEY_RSA));
  }
  throw CoreError("Unsupported key type");
}

KeyPair generateKeyPair() {
  const SigningKey key = generateSigningKey();
  KeyPair pair;
  pair.privateKey = privateKeyToPem(key);
  pair.publicKey = publicKeyToPem(key);
  return pair;
}

// Returns normally only if the certificate is within its validity period, carries the given public
// key and is signed by that same key. A certificate signed by a separate issuer therefore fails at
// the last step.
void verifyCert(std::string_view certificatePem, std::string_view publicKeyPem) {
  const PemBlock certBlock = readPem(certificatePem);
  const unsigned char* p = certBlock.der.data();
  X509Owned cert(d2i_X509(nullptr, &p, static_cast<long>(certBlock.der.size())));
  if (!cert) fail("invalid X.509 certificate");
  if (!isCurrent(cert.get())) throw CoreError("Time validity error");

  // Borrowed from cert: it must not be freed and is valid only as long as cert.
  EVP_PKEY* certKey = X509_get0_pubkey(cert.get());
  if (!certKey) fail("unsupported certificate public key");
  const PKey given = readPublicKeyDer(readPem(publicKeyPem).der);
  // Compares the kind and the key values (RSA: modulus and exponent; others: key bytes).
  const int same = EVP_PKEY_eq(certKey, given.get());
  // EVP_PKEY_eq gives 1 for equal keys, 0 for different values, -1 for different kinds and -2 for
  // an unsupported comparison. Both 0 and -1 end as a mismatch.
  if (same == -2) fail("unsupported public key kind");
  if (same != 1) throw CoreError("Public key mismatch");

  ERR_clear_error();
  // Checks the signature alone; no chain, name or key usage is looked at. The result can be
  // negative on an error, hence the comparison with 1.
  if (X509_verify(cert.get(), certKey) != 1) fail("certificate signature does not verify");
}

}  // namespace zt::core
