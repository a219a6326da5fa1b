#pragma once
// AES-256 in CBC mode with PKCS#7 padding. Decrypting gives no integrity: callers check a MAC
// over the ciphertext first (encrypt-then-MAC) and decrypt only after it matched.

#include <cstddef>

#include "platform/codec/bytes.h"

namespace zt::platform::crypto {

constexpr std::size_t kAes256KeySize = 32;
constexpr std::size_t kAesBlockSize = 16;

// The ciphertext is a whole number of blocks, at least one (an empty plaintext pads to one).
// A key other than 32 bytes or an IV other than 16 throws std::invalid_argument.
Bytes aes256CbcEncrypt(ByteView plaintext, ByteView key, ByteView iv);

// A ciphertext that is empty or not a whole number of blocks, or whose padding is wrong,
// throws CryptoError.
Bytes aes256CbcDecrypt(ByteView ciphertext, ByteView key, ByteView iv);

}  // namespace zt::platform::crypto
