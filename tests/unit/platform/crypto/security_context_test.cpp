#include "platform/crypto/security_context.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <optional>

#include "platform/codec/base64.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/random.h"
#include "tests/unit/platform/crypto/command_line.h"

namespace zt::platform::crypto {
namespace {

using testing::CommandResult;
using testing::runCommand;
using testing::TempDir;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string trimTrailingNewline(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// "Dec 15 08:04:38 2026 GMT" as printed by openssl x509 -startdate.
std::time_t parseOpensslTime(const std::string& text) {
  std::tm tm{};
  if (strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &tm) == nullptr) return -1;
  return timegm(&tm);
}

std::string valueAfter(const std::string& output, const std::string& key) {
  const std::size_t at = output.find(key);
  if (at == std::string::npos) return {};
  const std::size_t end = output.find('\n', at);
  return output.substr(at + key.size(), end - at - key.size());
}

// Key generation is the slow part, so the suite makes its two identities once.
class SecurityContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    before = std::time(nullptr);
    context = generateSecurityContext();
    after = std::time(nullptr);
    other = generateSecurityContext();
    dir.emplace();
    dir->write("key.pem", context->privateKey);
    dir->write("pub.pem", context->publicKey);
    dir->write("cert.pem", context->certificate);
  }
  static void TearDownTestSuite() {
    dir.reset();
    context.reset();
    other.reset();
  }

  static CommandResult openssl(const std::string& arguments) {
    return runCommand("openssl " + arguments);
  }

  static inline std::optional<StoredSecurityContext> context;
  static inline std::optional<StoredSecurityContext> other;
  static inline std::optional<TempDir> dir;
  static inline std::time_t before = 0;
  static inline std::time_t after = 0;
};

TEST_F(SecurityContextTest, CertificateHashIsOpensslSha256Fingerprint) {
  const auto result = openssl("x509 -in " + dir->arg("cert.pem") + " -noout -fingerprint -sha256");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::string fingerprint = replaceAll(valueAfter(result.output, "Fingerprint="), ":", "");
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_EQ(context->certificateHash, fingerprint);
}

TEST_F(SecurityContextTest, PrivateKeyIsValidRsa2048WithExponent65537InPkcs1Form) {
  auto result = openssl("rsa -in " + dir->arg("key.pem") + " -check -noout");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("RSA key ok"), std::string::npos) << result.output;

  result = openssl("rsa -in " + dir->arg("key.pem") + " -text -noout");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Private-Key: (2048 bit"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("publicExponent: 65537 (0x10001)"), std::string::npos);

  // openssl writes PKCS#1 ("traditional") DER; ours must be the same bytes.
  result = openssl("rsa -in " + dir->arg("key.pem") + " -traditional -outform DER -out " +
                   dir->arg("key.der"));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::string body = context->privateKey;
  body = body.substr(body.find('\n') + 1);
  body = body.substr(0, body.rfind('\n'));
  EXPECT_EQ(codec::base64Decode(replaceAll(body, "\n", "")), dir->read("key.der"));
}

TEST_F(SecurityContextTest, CertificateIsSelfSignedV3WithSerialOneAndZentroveSubject) {
  auto result = openssl("x509 -in " + dir->arg("cert.pem") + " -noout -text");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (const std::string_view expected : {"Version: 3 (0x2)", "Serial Number: 1 (0x1)",
                                          "Signature Algorithm: sha256WithRSAEncryption",
                                          "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)"}) {
    EXPECT_NE(result.output.find(expected), std::string::npos) << expected;
  }

  result = openssl("x509 -in " + dir->arg("cert.pem") + " -noout -subject -issuer -serial");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::string name = "CN = Zentrove User, O = , OU = , L = , ST = , C = ";
  EXPECT_EQ(valueAfter(result.output, "subject="), name);
  EXPECT_EQ(valueAfter(result.output, "issuer="), name);
  EXPECT_EQ(valueAfter(result.output, "serial="), "01");

  // Verifying against itself checks that its own key made the signature.
  result = openssl("verify -CAfile " + dir->arg("cert.pem") + " " + dir->arg("cert.pem"));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find(": OK"), std::string::npos) << result.output;
}

TEST_F(SecurityContextTest, CertificateIsValidFromCreationFor3650Days) {
  const auto result = openssl("x509 -in " + dir->arg("cert.pem") + " -noout -startdate -enddate");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::time_t notBefore = parseOpensslTime(valueAfter(result.output, "notBefore="));
  const std::time_t notAfter = parseOpensslTime(valueAfter(result.output, "notAfter="));
  EXPECT_GE(notBefore, before);
  EXPECT_LE(notBefore, after);
  EXPECT_EQ(notAfter - notBefore, std::time_t{3650} * 24 * 60 * 60);
}

TEST_F(SecurityContextTest, PublicKeyIsTheOneInsideTheCertificateAndOfThePrivateKey) {
  auto result = openssl("x509 -in " + dir->arg("cert.pem") + " -noout -pubkey");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(trimTrailingNewline(result.output), context->publicKey);

  result = openssl("rsa -in " + dir->arg("key.pem") + " -pubout");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find(context->publicKey), std::string::npos) << result.output;
}

TEST_F(SecurityContextTest, PemTextsFollowTheirLineLayout) {
  struct Case {
    const std::string& pem;
    std::string_view label;
    std::string_view bodySeparator;
  };
  const Case cases[] = {
      {context->privateKey, "RSA PRIVATE KEY", "\n"},
      {context->publicKey, "PUBLIC KEY", "\n"},
      {context->certificate, "CERTIFICATE", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    const std::string begin = "-----BEGIN " + std::string(c.label) + "-----\n";
    const std::string end = "\n-----END " + std::string(c.label) + "-----";
    ASSERT_TRUE(c.pem.starts_with(begin));
    ASSERT_TRUE(c.pem.ends_with(end));
    std::string body = c.pem.substr(begin.size(), c.pem.size() - begin.size() - end.size());
    std::vector<std::string> lines;
    for (std::size_t at = 0;;) {
      const std::size_t next = body.find(c.bodySeparator, at);
      lines.push_back(body.substr(at, next == std::string::npos ? std::string::npos : next - at));
      if (next == std::string::npos) break;
      at = next + c.bodySeparator.size();
    }
    ASSERT_GT(lines.size(), 1u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].find_first_of("\r\n"), std::string::npos) << "line " << i;
      if (i + 1 < lines.size()) {
        EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
      } else {
        EXPECT_GE(lines[i].size(), 1u);
        EXPECT_LE(lines[i].size(), 64u);
      }
    }
  }
}

TEST_F(SecurityContextTest, PemTextsLoadThroughOpensslReaders) {
  auto bio = [](const std::string& text) {
    return std::unique_ptr<BIO, decltype(&BIO_free)>(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  };
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio(context->certificate).get(), nullptr, nullptr, nullptr), &X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio(context->privateKey).get(), nullptr, nullptr, nullptr),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(
      PEM_read_bio_PUBKEY(bio(context->publicKey).get(), nullptr, nullptr, nullptr),
      &EVP_PKEY_free);
  ASSERT_TRUE(cert && key && pub);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), pub.get()), 1);
}

TEST_F(SecurityContextTest, EveryGenerationIsANewIdentity) {
  EXPECT_NE(other->privateKey, context->privateKey);
  EXPECT_NE(other->publicKey, context->publicKey);
  EXPECT_NE(other->certificate, context->certificate);
  EXPECT_NE(other->certificateHash, context->certificateHash);
}

TEST_F(SecurityContextTest, HashOfCertificateIgnoresLineEndingsAndBlankLines) {
  const std::string lf = replaceAll(context->certificate, "\r\n", "\n");
  const std::string variants[] = {
      context->certificate,        lf,          replaceAll(lf, "\n", "\r\n"),
      context->certificate + "\n", lf + "\r\n", replaceAll(lf, "\n", "\n\n"),
  };
  for (const std::string& pem : variants) {
    EXPECT_EQ(calculateHashOfCertificate(pem), context->certificateHash);
    EXPECT_EQ(extractPublicKeyFromCertificate(pem), context->publicKey);
  }
}

TEST_F(SecurityContextTest, HashOfCertificateRejectsTextWithoutValidBody) {
  const std::string begin = "-----BEGIN CERTIFICATE-----\n";
  const std::string end = "\n-----END CERTIFICATE-----";
  struct Case {
    std::string pem;
    std::string_view why;
  };
  const Case cases[] = {
      {"", "empty text"},
      {begin + end, "markers only"},
      {begin + "MIIB*wIBAAK=" + end, "character outside Base64"},
      {begin + "MIIBCgKCAQEA \n" + end, "trailing blank on a line"},
      {begin + "MIIBCgKCAQE" + end, "length not a multiple of four"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(calculateHashOfCertificate(c.pem), std::runtime_error) << c.why;
  }
}

TEST_F(SecurityContextTest, ExtractPublicKeyRejectsTextsThatAreNoCertificate) {
  auto pem = [](ByteView der) {
    return "-----BEGIN CERTIFICATE-----\n" + codec::base64Encode(der) +
           "\n-----END CERTIFICATE-----";
  };
  std::string body = replaceAll(context->certificate, "\r\n", "");
  body = body.substr(body.find('\n') + 1);
  body = body.substr(0, body.find('\n'));
  Bytes derWithTrailingBytes = codec::base64Decode(body);
  derWithTrailingBytes.insert(derWithTrailingBytes.end(), {0, 0, 0});
  const std::string cases[] = {
      context->privateKey,
      pem(randomBytes(300)),
      pem(derWithTrailingBytes),
  };
  for (const std::string& pem : cases) {
    EXPECT_THROW(extractPublicKeyFromCertificate(pem), CryptoError) << pem.substr(0, 80);
  }
}

}  // namespace
}  // namespace zt::platform::crypto
