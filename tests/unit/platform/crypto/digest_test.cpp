#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include "platform/codec/hex.h"
#include "platform/crypto/random.h"
#include "tests/unit/platform/crypto/command_line.h"

namespace zt::platform::crypto {
namespace {

using codec::fromHex;
using codec::toHexLower;

TEST(DigestTest, Sha256MatchesKnownDigests) {
  struct Case {
    std::string input;
    std::string_view hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHexLower(sha256(asBytes(c.input))), c.hex);
    EXPECT_EQ(sha256HexLower(asBytes(c.input)), c.hex);
  }
  EXPECT_EQ(sha256HexUpper(asBytes("abc")),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(DigestTest, HmacSha256MatchesRfc4231Vectors) {
  struct Case {
    Bytes key;
    Bytes data;
    std::string_view hex;  // test case 5 gives only the first 128 bits
  };
  const std::string blockSizeData =
      "This is a test using a larger than block-size key and a larger than block-size data. The "
      "key needs to be hashed before being used by the HMAC algorithm.";
  const Case cases[] = {
      {Bytes(20, 0x0b), bytesOf("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(20, 0x0c), bytesOf("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {Bytes(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa), bytesOf(blockSizeData),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    const Bytes tag = hmacSha256(c.key, c.data);
    ASSERT_EQ(tag.size(), kSha256Size);
    EXPECT_EQ(toHexLower(tag).substr(0, c.hex.size()), c.hex);
  }
}

TEST(DigestTest, HmacSha256InPiecesMatchesTheWholeInput) {
  const Bytes key = randomBytes(40);
  const Bytes data = randomBytes(1000);
  // Piece sizes: none at all, single bytes, around the 64-byte block, one whole piece.
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{1000}}) {
    HmacSha256 mac(key);
    mac.update({});
    for (std::size_t at = 0; at < data.size(); at += piece) {
      mac.update(ByteView(data).subspan(at, std::min(piece, data.size() - at)));
    }
    EXPECT_EQ(mac.finish(), hmacSha256(key, data)) << piece;
  }
  HmacSha256 empty({});
  EXPECT_EQ(empty.finish(), hmacSha256({}, {}));
  EXPECT_THROW(empty.finish(), std::logic_error);
}

TEST(DigestTest, HmacSha256AcceptsEmptyKeyAndData) {
  EXPECT_EQ(toHexLower(hmacSha256({}, {})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(DigestTest, HmacSha256AgreesWithOpensslCommandLine) {
  testing::TempDir dir;
  for (const std::size_t keySize : {32u, 100u}) {
    const Bytes key = randomBytes(keySize);
    const Bytes data = randomBytes(1000);
    dir.write("data", data);
    const auto result = testing::runCommand(
        "openssl dgst -sha256 -mac HMAC -macopt hexkey:" + toHexLower(key) + " " + dir.arg("data"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("= " + toHexLower(hmacSha256(key, data))), std::string::npos)
        << result.output;
  }
}

TEST(DigestTest, ConstantTimeEqualsNeedsSameLengthAndEveryByte) {
  const Bytes tag = fromHex("00112233445566778899aabbccddeeff");
  auto flipped = [&](std::size_t i) {
    Bytes b = tag;
    b[i] ^= 0x80;
    return b;
  };
  struct Case {
    Bytes other;
    bool equal;
    std::string_view why;
  };
  const Case cases[] = {
      {tag, true, "same bytes"},
      {flipped(0), false, "first byte differs"},
      {flipped(15), false, "last byte differs"},
      {Bytes(tag.begin(), tag.end() - 1), false, "shortened"},
      {[&] {
         Bytes b = tag;
         b.push_back(0);
         return b;
       }(),
       false, "longer"},
      {{}, false, "empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(constantTimeEquals(tag, c.other), c.equal) << c.why;
    EXPECT_EQ(constantTimeEquals(c.other, tag), c.equal) << c.why;
  }
  EXPECT_TRUE(constantTimeEquals({}, {}));
}

}  // namespace
}  // namespace zt::platform::crypto
