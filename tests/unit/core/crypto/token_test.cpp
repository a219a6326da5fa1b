#include "core/src/crypto/token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/src/crypto/core_error.h"

namespace zt::core {
namespace {

// The file's text; a one-line file without its line end.
std::string readTokenFixture(const std::string& name) {
  std::ifstream in(std::string(ZT_CORE_CRYPTO_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  if (name.ends_with(".txt") && !content.empty() && content.back() == '\n') content.pop_back();
  return content;
}

std::vector<std::string> split(const std::string& token) {
  std::vector<std::string> parts;
  std::stringstream in(token);
  for (std::string part; std::getline(in, part, '.');) parts.push_back(part);
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ".") + part;
  return out;
}

std::string withPart(const std::string& token, std::size_t index, const std::string& part) {
  auto parts = split(token);
  parts[index] = part;
  return join(parts);
}

Bytes bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

class TokenTest : public ::testing::Test {
 protected:
  SigningKey key = generateSigningKey();
  std::unique_ptr<TokenVerifier> verifier = verifierFromPublicKey(publicKeyToPem(key), "ed25519");
};

TEST_F(TokenTest, TimeTokenSaltIsLittleEndianSeconds) {
  const std::string token = makeTimeToken(key, 1'700'000'000);
  EXPECT_EQ(split(token)[2], "APFTZQAAAAA");  // 00 F1 53 65 00 00 00 00
  EXPECT_EQ(token.size(), 157u);
  EXPECT_TRUE(verifyToken(*verifier, token, Bytes{0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0}));
  EXPECT_EQ(makeTimeToken(key).size(), 157u);
}

TEST_F(TokenTest, SameKeyAndSaltGiveTheSameToken) {
  EXPECT_EQ(makeToken(key, bytes("n")), makeToken(key, bytes("n")));
}

TEST_F(TokenTest, EmptySaltLeavesAnEmptyPart) {
  const std::string token = makeToken(key, {});
  EXPECT_NE(token.find("..ed25519."), std::string::npos);
  EXPECT_TRUE(verifyToken(*verifier, token, {}));
}

TEST_F(TokenTest, VerifyRejectsEveryAlteredPart) {
  // The salt FB FF is "-_8" in base64url and "+/8" in the standard alphabet.
  const Bytes salt{0xFB, 0xFF};
  const std::string token = makeToken(key, salt);
  ASSERT_EQ(split(token)[2], "-_8");
  const auto rsa = verifierFromPublicKey(readTokenFixture("rsa_public.pem"), "rsa-pss");
  const auto otherKey = verifierFromPublicKey(publicKeyToPem(generateSigningKey()), "ed25519");
  std::vector<std::string> fourParts = split(token);
  fourParts.resize(4);
  std::string flipped = split(token)[4];
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
  const struct {
    std::string name;
    std::string token;
    Bytes salt;
    const TokenVerifier* verifier;
    bool valid;
  } cases[] = {
      {"Valid", token, salt, verifier.get(), true},
      {"SixthPartIgnored", token + ".extra", salt, verifier.get(), true},
      {"FourParts", join(fourParts), salt, verifier.get(), false},
      {"HashMethodCase", withPart(token, 0, "SHA256"), salt, verifier.get(), false},
      {"HashMethodHyphen", withPart(token, 0, "sha-256"), salt, verifier.get(), false},
      {"SignMethodRsaPss", withPart(token, 3, "rsa-pss"), salt, verifier.get(), false},
      {"Ed25519AgainstRsaVerifier", token, salt, rsa.get(), false},
      {"OtherSalt", token, Bytes{0xFB}, verifier.get(), false},
      {"SaltStartingWithTheSalt", token, Bytes{0xFB, 0xFF, 0x00}, verifier.get(), false},
      {"SaltPadded", withPart(token, 2, "-_8="), salt, verifier.get(), false},
      {"SaltStandardAlphabet", withPart(token, 2, "+/8"), salt, verifier.get(), false},
      {"DigestPadded", withPart(token, 1, split(token)[1] + "="), salt, verifier.get(), false},
      {"SignaturePadded", withPart(token, 4, split(token)[4] + "=="), salt, verifier.get(), false},
      {"SignatureAltered", withPart(token, 4, flipped), salt, verifier.get(), false},
      {"SignatureShort", withPart(token, 4, split(token)[4].substr(4)), salt, verifier.get(),
       false},
      {"AnotherKey", token, salt, otherKey.get(), false},
      {"Empty", "", salt, verifier.get(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verifyToken(*c.verifier, c.token, c.salt), c.valid) << c.name;
  }
}

TEST(RsaPssToken, TokenSignedByTheOpensslCommandVerifies) {
  const auto rsa = verifierFromPublicKey(readTokenFixture("rsa_public.pem"), "rsa-pss");
  const std::string token = readTokenFixture("rsa_pss_token.txt");
  const auto ed = verifierFromPublicKey(publicKeyToPem(generateSigningKey()), "ed25519");
  EXPECT_TRUE(verifyToken(*rsa, token, bytes("salt-of-test")));
  EXPECT_FALSE(verifyToken(*rsa, token, bytes("salt-of-tesT")));
  EXPECT_FALSE(verifyToken(*ed, token, bytes("salt-of-test")));
  EXPECT_EQ(tokenSignMethod(token), "rsa-pss");
}

TEST(TokenSignMethod, ReadsTheFourthPart) {
  EXPECT_EQ(tokenSignMethod("a.b.c.d"), "d");
  EXPECT_EQ(tokenSignMethod("a.b..d.e.f"), "d");
  EXPECT_EQ(tokenSignMethod("a.b.c"), std::nullopt);
  EXPECT_EQ(tokenSignMethod(""), std::nullopt);
}

TEST(DecodeBase64url, IsStrict) {
  const struct {
    std::string text;
    std::optional<Bytes> decoded;  // nullopt: error
  } cases[] = {
      {"", Bytes{}},           {"AA", Bytes{0x00}},   {"-_8", Bytes{0xFB, 0xFF}},
      {"AA==", std::nullopt},  {"+/8", std::nullopt}, {"A A", std::nullopt},
      {"AAAAA", std::nullopt},  // length leaves one character
      {"AB", std::nullopt},     // bits set beyond the decoded byte
      {"AA\n", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.decoded) {
      EXPECT_EQ(decodeBase64url(c.text), *c.decoded) << c.text;
    } else {
      EXPECT_THROW(decodeBase64url(c.text), CoreError) << c.text;
    }
  }
}

}  // namespace
}  // namespace zt::core
