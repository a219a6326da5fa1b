#include "core/src/crypto/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/src/crypto/core_error.h"
#include "platform/codec/base64.h"

namespace zt::core {
namespace {

using ::testing::HasSubstr;

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(ZT_CORE_CRYPTO_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::shared_ptr<EVP_PKEY> newKey(const char* type) {
  EVP_PKEY* key = std::string(type) == "RSA"
                      ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                      : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  return {key, EVP_PKEY_free};
}

std::string pemOf(const std::function<int(BIO*)>& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

std::string publicPem(EVP_PKEY* key) {
  return pemOf([key](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key); });
}

// A certificate for `subject`'s key, valid from now+notBefore to now+notAfter seconds, signed
// by `signer`.
std::string certificate(EVP_PKEY* subject, EVP_PKEY* signer, long notBefore, long notAfter) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert), notAfter);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, subject);
  const bool ed = EVP_PKEY_get_base_id(signer) == EVP_PKEY_ED25519;
  X509_sign(cert, signer, ed ? nullptr : EVP_sha256());
  const std::string pem = pemOf([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
  X509_free(cert);
  return pem;
}

TEST(KeyPair, PrivateKeyIsPkcs8V2AndPublicKeyOneLine) {
  const KeyPair pair = generateKeyPair();
  EXPECT_EQ(pair.privateKey.find('\r'), std::string::npos);
  EXPECT_EQ(pair.publicKey.find('\r'), std::string::npos);
  EXPECT_EQ(pair.privateKey.back(), '\n');
  EXPECT_EQ(pair.publicKey.back(), '\n');

  const auto privateLines = lines(pair.privateKey);
  ASSERT_EQ(privateLines.size(), 4u);
  EXPECT_EQ(privateLines.front(), "-----BEGIN PRIVATE KEY-----");
  EXPECT_EQ(privateLines.back(), "-----END PRIVATE KEY-----");
  EXPECT_EQ(privateLines[1].size(), 64u);
  const Bytes der = platform::codec::base64Decode(privateLines[1] + privateLines[2]);
  ASSERT_EQ(der.size(), 83u);
  // SEQUENCE, version INTEGER 1 (v2), Ed25519 algorithm; the public key in [1] at the end.
  EXPECT_EQ(Bytes(der.begin(), der.begin() + 12),
            (Bytes{0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70}));
  EXPECT_EQ(Bytes(der.begin() + 48, der.begin() + 51), (Bytes{0x81, 0x21, 0x00}));

  const auto publicLines = lines(pair.publicKey);
  ASSERT_EQ(publicLines.size(), 3u);
  EXPECT_EQ(publicLines.front(), "-----BEGIN PUBLIC KEY-----");
  EXPECT_EQ(publicLines.back(), "-----END PUBLIC KEY-----");
  const Bytes spki = platform::codec::base64Decode(publicLines[1]);
  EXPECT_EQ(Bytes(spki.begin(), spki.begin() + 12),
            (Bytes{0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00}));
  // The public key inside the private key is the one of the public PEM.
  EXPECT_EQ(Bytes(der.begin() + 51, der.end()), Bytes(spki.begin() + 12, spki.end()));
}

TEST(KeyPair, EachCallMakesANewKeyThatReadsBack) {
  const KeyPair first = generateKeyPair();
  const KeyPair second = generateKeyPair();
  EXPECT_NE(first.privateKey, second.privateKey);
  EXPECT_NE(first.publicKey, second.publicKey);
  EXPECT_EQ(publicKeyToPem(parsePrivateKeyPem(first.privateKey)), first.publicKey);
}

TEST(ParsePrivateKeyPem, AcceptsOpenSslsVersion1Form) {
  const auto key = newKey("ED25519");
  const std::string v1 = pemOf([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  EXPECT_EQ(publicKeyToPem(parsePrivateKeyPem(v1)), publicPem(key.get()));
}

Bytes pemBody(const std::string& pem) {
  const auto l = lines(pem);
  std::string body;
  for (std::size_t i = 1; i + 1 < l.size(); ++i) body += l[i];
  return platform::codec::base64Decode(body);
}

TEST(ParsePrivateKeyPem, RejectsAnythingButEd25519Pkcs8) {
  const auto rsa = newKey("RSA");
  const auto ed = newKey("ED25519");
  // A version 2 key whose public key belongs to another seed.
  Bytes mixed = pemBody(generateKeyPair().privateKey);
  const Bytes foreign = pemBody(generateKeyPair().privateKey);
  std::copy(foreign.end() - 32, foreign.end(), mixed.end() - 32);
  const struct {
    std::string name;
    std::string pem;
  } cases[] = {
      {"RsaPkcs8", pemOf([&](BIO* bio) {
         return PEM_write_bio_PrivateKey(bio, rsa.get(), nullptr, nullptr, 0, nullptr, nullptr);
       })},
      {"RsaPkcs1", pemOf([&](BIO* bio) {
         return PEM_write_bio_PrivateKey_traditional(bio, rsa.get(), nullptr, nullptr, 0, nullptr,
                                                     nullptr);
       })},
      {"PublicKey", publicPem(ed.get())},
      {"Version2WithForeignPublicKey", pemEncode("PRIVATE KEY", mixed)},
      {"Version2UnderOtherLabel",
       pemEncode("ED25519 PRIVATE KEY", pemBody(generateKeyPair().privateKey))},
      {"NotPem", "MC4CAQAwBQYDK2VwBCIEIA=="},
      {"Empty", ""},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(parsePrivateKeyPem(c.pem), CoreError) << c.name;
  }
}

TEST(VerifierFromPublicKey, ChecksKeyTypeAndLabel) {
  const auto ed = newKey("ED25519");
  const std::string rsaSpki = readFixture("rsa_public.pem");
  const struct {
    std::string name;
    std::string pem;
    std::string keyType;
    std::string error;  // empty: builds
  } cases[] = {
      {"Ed25519", publicPem(ed.get()), "ed25519", ""},
      {"RsaPss", rsaSpki, "rsa-pss", ""},
      {"CapitalE", publicPem(ed.get()), "Ed25519", "Unsupported key type"},
      {"UnknownTypeDoesNotReadPem", "garbage", "rsa", "Unsupported key type"},
      {"RsaPkcs1Label", readFixture("rsa_public_pkcs1.pem"), "rsa-pss", "PUBLIC KEY"},
      {"RsaKeyAsEd25519", rsaSpki, "ed25519", "not an Ed25519 key"},
      {"Ed25519KeyAsRsa", publicPem(ed.get()), "rsa-pss", "not an RSA key"},
      {"NotPem", "nothing", "ed25519", "PEM"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      const auto verifier = verifierFromPublicKey(c.pem, c.keyType);
      EXPECT_EQ(verifier->signMethod(), c.keyType) << c.name;
      continue;
    }
    try {
      verifierFromPublicKey(c.pem, c.keyType);
      ADD_FAILURE() << c.name << " built a verifier";
    } catch (const CoreError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error)) << c.name;
    }
  }
}

TEST(VerifyCert, ChecksTimeThenKeyThenSelfSignature) {
  const auto key = newKey("ED25519");
  const auto other = newKey("ED25519");
  const auto rsa = newKey("RSA");
  const std::string keyPem = publicPem(key.get());
  const struct {
    std::string name;
    std::string cert;
    std::string publicKey;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"Current", certificate(key.get(), key.get(), -60, 3600), keyPem, ""},
      {"CurrentRsa", certificate(rsa.get(), rsa.get(), -60, 3600), publicPem(rsa.get()), ""},
      {"ExpiredOneSecondAgo", certificate(key.get(), key.get(), -3600, -1), keyPem,
       "Time validity error"},
      {"NotYetValid", certificate(key.get(), key.get(), 60, 3600), keyPem, "Time validity error"},
      {"ExpiredWithWrongKeyStillTime", certificate(key.get(), key.get(), -3600, -1),
       publicPem(other.get()), "Time validity error"},
      {"AnotherKey", certificate(key.get(), key.get(), -60, 3600), publicPem(other.get()),
       "Public key mismatch"},
      {"RsaAgainstEd25519", certificate(rsa.get(), rsa.get(), -60, 3600), keyPem,
       "Public key mismatch"},
      {"SignedByAnotherKey", certificate(key.get(), other.get(), -60, 3600), keyPem, "signature"},
      {"CertificateNotPem", "not a certificate", keyPem, "PEM"},
      {"KeyNotPem", certificate(key.get(), key.get(), -60, 3600), "not a key", "PEM"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_NO_THROW(verifyCert(c.cert, c.publicKey)) << c.name;
      continue;
    }
    try {
      verifyCert(c.cert, c.publicKey);
      ADD_FAILURE() << c.name << " passed";
    } catch (const CoreError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error)) << c.name;
    }
  }
}

}  // namespace
}  // namespace zt::core
