#include "platform/crypto/pbkdf2.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>

#include "platform/codec/hex.h"
#include "platform/crypto/random.h"
#include "tests/unit/platform/crypto/command_line.h"

namespace zt::platform::crypto {
namespace {

using codec::toHexLower;

TEST(Pbkdf2Test, MatchesKnownVectors) {
  struct Case {
    std::string_view password;
    std::string_view salt;
    std::int64_t iterations;
    std::string_view hex;
  };
  const Case cases[] = {
      // RFC 7914 section 11: 64 bytes, the size the stores derive.
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
      {"password", "salt", 4096,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      // A damaged file can carry an empty salt; derivation must still work so that the tag
      // check, not the key derivation, reports it.
      {"", "", 1,
       "f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad"
       "89f68f4811d1e87bcc3bd7400a9ffd29094f0184639574f39ae5a1315217bcd7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHexLower(pbkdf2HmacSha256(asBytes(c.password), asBytes(c.salt), c.iterations,
                                          c.hex.size() / 2)),
              c.hex)
        << c.password << " " << c.iterations;
  }
}

TEST(Pbkdf2Test, AgreesWithOpensslKdfCommand) {
  for (const std::int64_t iterations : {1, 1000}) {
    const Bytes password = randomBytes(64);
    const Bytes salt = randomBytes(16);
    const auto result = testing::runCommand(
        "openssl kdf -keylen 64 -kdfopt digest:SHA256 -kdfopt hexpass:" + toHexLower(password) +
        " -kdfopt hexsalt:" + toHexLower(salt) + " -kdfopt iter:" + std::to_string(iterations) +
        " PBKDF2");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::string hex;
    for (const char ch : result.output) {
      if (std::isxdigit(static_cast<unsigned char>(ch))) hex += static_cast<char>(std::tolower(ch));
    }
    EXPECT_EQ(hex, toHexLower(pbkdf2HmacSha256(password, salt, iterations, 64)));
  }
}

TEST(Pbkdf2Test, RejectsIterationCountsOutOfRange) {
  for (const std::int64_t iterations :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{INT_MAX} + 1, std::int64_t{INT64_MIN}}) {
    EXPECT_THROW(pbkdf2HmacSha256(asBytes("secret"), asBytes("salt"), iterations, 64),
                 std::invalid_argument)
        << iterations;
  }
}

}  // namespace
}  // namespace zt::platform::crypto
