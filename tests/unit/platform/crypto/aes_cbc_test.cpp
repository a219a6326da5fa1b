/*
 * Checks AES-256 in CBC mode against a published vector, the openssl program and its own inverse.
 * Encryption adds 1 to 16 bytes of padding, so its output is longer than its input, and decryption
 * checks that padding before it returns the plaintext. Keys or IVs of a wrong size end in
 * std::invalid_argument, ciphertext of a wrong length or with bad padding in CryptoError.
 */
#include "platform/crypto/aes_cbc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/codec/hex.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/random.h"
#include "tests/unit/platform/crypto/command_line.h"

namespace zt::platform::crypto {
namespace {

using codec::fromHex;
using codec::toHexLower;

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt).
const Bytes kNistKey = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kNistIv = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kNistPlaintext = fromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const Bytes kNistCiphertext = fromHex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

TEST(AesCbcTest, EncryptMatchesNistVectorFollowedByOnePaddingBlock) {
  const Bytes out = aes256CbcEncrypt(kNistPlaintext, kNistKey, kNistIv);
  // The 64 bytes of plaintext fill four blocks exactly, so a fifth block holds only padding. In
  // CBC a block depends on those before it and not on later ones, so the first 64 bytes still
  // match the vector.
  ASSERT_EQ(out.size(), kNistCiphertext.size() + kAesBlockSize);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + kNistCiphertext.size()), kNistCiphertext);
  EXPECT_EQ(aes256CbcDecrypt(out, kNistKey, kNistIv), kNistPlaintext);
}

TEST(AesCbcTest, RoundTripsEveryPaddingLength) {
  const Bytes key = randomBytes(kAes256KeySize);
  const Bytes iv = randomBytes(kAesBlockSize);
  for (std::size_t size = 0; size <= 33; ++size) {
    const Bytes plaintext = randomBytes(size);
    const Bytes ciphertext = aes256CbcEncrypt(plaintext, key, iv);
    // 15 bytes give 16, while 16 bytes give 32, because a full last block is followed by a whole
    // block of padding.
    EXPECT_EQ(ciphertext.size(), (size / kAesBlockSize + 1) * kAesBlockSize) << size;
    EXPECT_EQ(aes256CbcDecrypt(ciphertext, key, iv), plaintext) << size;
  }
}

TEST(AesCbcTest, EncryptingInPiecesGivesTheWholeInputsCiphertext) {
  const Bytes key = randomBytes(kAes256KeySize);
  const Bytes iv = randomBytes(kAesBlockSize);
  const Bytes plaintext = randomBytes(100);
  // Pieces of 7 and 33 bytes cross block bounds, so the encryptor has to carry part of a block
  // from one call to the next; 16 fits the blocks and 100 is the whole input.
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{33}, std::size_t{100}}) {
    Aes256CbcEncryptor encryptor(key, iv);
    Bytes out;
    for (std::size_t at = 0; at < plaintext.size(); at += piece) {
      encryptor.update(ByteView(plaintext).subspan(at, std::min(piece, plaintext.size() - at)),
                       out);
    }
    // Must come last and just once: it adds the padding and writes the final block.
    encryptor.finish(out);
    EXPECT_EQ(out, aes256CbcEncrypt(plaintext, key, iv)) << piece;
  }
}

TEST(AesCbcTest, AgreesWithOpensslEncInBothDirections) {
  testing::TempDir dir;
  const Bytes key = randomBytes(kAes256KeySize);
  const Bytes iv = randomBytes(kAesBlockSize);
  const Bytes plaintext = randomBytes(1000);
  // -K and -iv take the raw key and IV as hex, so openssl derives nothing from a password and adds
  // no salt header.
  const std::string keyArgs = " -K " + toHexLower(key) + " -iv " + toHexLower(iv);
  dir.write("plain", plaintext);
  dir.write("ours", aes256CbcEncrypt(plaintext, key, iv));

  auto result = testing::runCommand("openssl enc -aes-256-cbc" + keyArgs + " -in " +
                                    dir.arg("plain") + " -out " + dir.arg("theirs"));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // With key, IV and padding rule the same, CBC has only one correct output, so the files must be
  // equal.
  EXPECT_EQ(dir.read("theirs"), dir.read("ours"));

  result = testing::runCommand("openssl enc -d -aes-256-cbc" + keyArgs + " -in " + dir.arg("ours") +
                               " -out " + dir.arg("decrypted"));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(dir.read("decrypted"), plaintext);
}

TEST(AesCbcTest, DecryptRejectsBadPadding) {
  // One block of plaintext pads to a second block of sixteen 0x10 bytes. Changing a byte of the
  // first ciphertext block changes the same byte of that padding block.
  const Bytes ciphertext = aes256CbcEncrypt(Bytes(16, 'x'), kNistKey, kNistIv);
  struct Case {
    std::size_t index;
    std::uint8_t mask;
    std::string_view why;
  };
  // Each mask is XORed into a padding byte of 0x10. At index 15 this gives 0x00, 0x11 and 0xef,
  // which are 0, 17 and 239, all outside 1 to 16. The last two rows leave the length at 16 and
  // change another byte, so the check has to cover the whole padding.
  const Case cases[] = {
      {15, 0x10, "padding length 0"},
      {15, 0x01, "padding length 17"},
      {15, 0xff, "padding length 239"},
      {0, 0x01, "first padding byte differs"},
      {14, 0x13, "second-last padding byte differs"},
  };
  for (const auto& c : cases) {
    Bytes tampered = ciphertext;
    tampered[c.index] ^= c.mask;
    EXPECT_THROW(aes256CbcDecrypt(tampered, kNistKey, kNistIv), CryptoError) << c.why;
  }
}

TEST(AesCbcTest, DecryptRejectsLengthsThatAreNotWholeBlocks) {
  // Even an empty plaintext encrypts to one block, so an empty ciphertext is refused too.
  for (const std::size_t size : {0u, 1u, 15u, 17u, 31u}) {
    EXPECT_THROW(aes256CbcDecrypt(Bytes(size, 0), kNistKey, kNistIv), CryptoError) << size;
  }
}

TEST(AesCbcTest, RejectsKeysAndIvsOfWrongSize) {
  struct Case {
    std::size_t keySize;
    std::size_t ivSize;
  };
  // Each case has one wrong size, so the other cannot be the cause. A key of 16 bytes would suit
  // AES-128 but is refused here.
  for (const auto& c : {Case{16, 16}, Case{31, 16}, Case{33, 16}, Case{0, 16}, Case{32, 0},
                        Case{32, 15}, Case{32, 17}}) {
    const Bytes key(c.keySize, 1);
    const Bytes iv(c.ivSize, 2);
    EXPECT_THROW(aes256CbcEncrypt(Bytes(16, 0), key, iv), std::invalid_argument)
        << c.keySize << "/" << c.ivSize;
    // The sizes must be checked before the data is decrypted, as bad padding would raise
    // CryptoError instead.
    EXPECT_THROW(aes256CbcDecrypt(Bytes(16, 0), key, iv), std::invalid_argument)
        << c.keySize << "/" << c.ivSize;
  }
}

}  // namespace
}  // namespace zt::platform::crypto
