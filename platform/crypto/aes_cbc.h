#pragma once
// AES-256 in CBC mode with PKCS#7 padding. Decrypting gives no integrity: callers check a MAC
// over the ciphertext first (encrypt-then-MAC) and decrypt only after it matched.

#include <cstddef>
#include <memory>

#include "platform/codec/bytes.h"

namespace zt::platform::crypto {

constexpr std::size_t kAes256KeySize = 32;
constexpr std::size_t kAesBlockSize = 16;

// The ciphertext is a whole number of blocks, at least one (an empty plaintext pads to one).
// A key other than 32 bytes or an IV other than 16 throws std::invalid_argument.
Bytes aes256CbcEncrypt(ByteView plaintext, ByteView key, ByteView iv);

// The same encryption of a plaintext given piece by piece, its ciphertext appended to `out` as
// whole blocks are ready: a large payload and its ciphertext never stand whole.
class Aes256CbcEncryptor {
 public:
  Aes256CbcEncryptor(ByteView key, ByteView iv);
  ~Aes256CbcEncryptor();
  Aes256CbcEncryptor(const Aes256CbcEncryptor&) = delete;
  Aes256CbcEncryptor& operator=(const Aes256CbcEncryptor&) = delete;

  void update(ByteView plaintext, Bytes& out);
  // Appends the last, padded block; nothing may be given after.
  void finish(Bytes& out);

 private:
  struct Context;
  std::unique_ptr<Context> _context;
};

// A ciphertext that is empty or not a whole number of blocks, or whose padding is wrong,
// throws CryptoError.
Bytes aes256CbcDecrypt(ByteView ciphertext, ByteView key, ByteView iv);

}  // namespace zt::platform::crypto
