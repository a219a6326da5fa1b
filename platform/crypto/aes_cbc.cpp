/*
 * Encrypts and decrypts AES-256-CBC through OpenSSL's EVP interface, which buffers partial blocks
 * and handles the padding. One-shot encryption runs on the streaming encryptor, so both give the
 * same ciphertext; decryption checks its input's length and feeds it through a context of its own.
 * The encryptor takes update calls in order and then a single finish.
 */
#include "platform/crypto/aes_cbc.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/crypto/openssl_util.h"

namespace zt::platform::crypto {
namespace {

using CipherContext = detail::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Must run before newContext: EVP_CipherInit_ex2 gets bare pointers without lengths and reads 32
// key bytes and 16 IV bytes from them.
void checkKeyAndIv(ByteView key, ByteView iv) {
  if (key.size() != kAes256KeySize) {
    throw std::invalid_argument("AES-256 key must be 32 bytes, got " + std::to_string(key.size()));
  }
  if (iv.size() != kAesBlockSize) {
    throw std::invalid_argument("AES-CBC IV must be 16 bytes, got " + std::to_string(iv.size()));
  }
}

CipherContext newContext(ByteView key, ByteView iv, bool encrypt) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), EVP_aes_256_cbc(), key.data(), iv.data(),
                                 encrypt ? 1 : 0, nullptr) != 1) {
    detail::throwOpenSslError("AES-256-CBC init failed");
  }
  return ctx;
}

// Runs the whole input through the context; returns false when the final step fails.
bool run(EVP_CIPHER_CTX* ctx, ByteView input, Bytes& out) {
  out.resize(input.size() + kAesBlockSize);
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < input.size();) {
    // OpenSSL takes int lengths. Half of INT_MAX leaves room for the extra block that an update
    // may add to the count it reports.
    const int n = static_cast<int>(std::min<std::size_t>(input.size() - offset, INT_MAX / 2));
    int produced = 0;
    if (EVP_CipherUpdate(ctx, out.data() + written, &produced, input.data() + offset, n) != 1) {
      detail::throwOpenSslError("AES-256-CBC update failed");
    }
    written += static_cast<std::size_t>(produced);
    offset += static_cast<std::size_t>(n);
  }
  int produced = 0;
  // On failure `out` keeps its enlarged size and unverified content, so the caller must discard
  // it.
  if (EVP_CipherFinal_ex(ctx, out.data() + written, &produced) != 1) return false;
  out.resize(written + static_cast<std::size_t>(produced));
  return true;
}

}  // namespace

Bytes aes256CbcEncrypt(ByteView plaintext, ByteView key, ByteView iv) {
  Aes256CbcEncryptor encryptor(key, iv);
  Bytes out;
  // Neither call below resizes past this size, so `out` is allocated once.
  out.reserve(plaintext.size() + kAesBlockSize);
  encryptor.update(plaintext, out);
  encryptor.finish(out);
  return out;
}

// `finished` guards the cipher context, which must take no more data after its final step.
struct Aes256CbcEncryptor::Context {
  CipherContext cipher;
  bool finished = false;
};

Aes256CbcEncryptor::Aes256CbcEncryptor(ByteView key, ByteView iv) {
  checkKeyAndIv(key, iv);
  _context = std::make_unique<Context>(Context{newContext(key, iv, true)});
}

Aes256CbcEncryptor::~Aes256CbcEncryptor() = default;

void Aes256CbcEncryptor::update(ByteView plaintext, Bytes& out) {
  if (_context->finished) throw std::logic_error("AES-256-CBC: update after finish");
  for (std::size_t offset = 0; offset < plaintext.size();) {
    const int n = static_cast<int>(std::min<std::size_t>(plaintext.size() - offset, INT_MAX / 2));
    // Output goes after whatever `out` already holds, then the spare room is cut off. A first
    // piece of 20 bytes grows `out` by 36, yields 16 and leaves 4 bytes waiting in the context.
    const std::size_t written = out.size();
    out.resize(written + static_cast<std::size_t>(n) + kAesBlockSize);
    int produced = 0;
    if (EVP_CipherUpdate(_context->cipher.get(), out.data() + written, &produced,
                         plaintext.data() + offset, n) != 1) {
      detail::throwOpenSslError("AES-256-CBC update failed");
    }
    out.resize(written + static_cast<std::size_t>(produced));
    offset += static_cast<std::size_t>(n);
  }
}

void Aes256CbcEncryptor::finish(Bytes& out) {
  // The flag is set before the final step, so a finish that fails cannot be retried either.
  if (std::exchange(_context->finished, true))
    throw std::logic_error("AES-256-CBC: finished twice");
  const std::size_t written = out.size();
  // The last block holds the waiting bytes plus padding: 4 bytes get 12 bytes of value 12. With
  // none waiting, a full block of padding is added.
  out.resize(written + kAesBlockSize);
  int produced = 0;
  if (EVP_CipherFinal_ex(_context->cipher.get(), out.data() + written, &produced) != 1) {
    detail::throwOpenSslError("AES-256-CBC encrypt failed");
  }
  out.resize(written + static_cast<std::size_t>(produced));
}

Bytes aes256CbcDecrypt(ByteView ciphertext, ByteView key, ByteView iv) {
  checkKeyAndIv(key, iv);
  if (ciphertext.empty() || ciphertext.size() % kAesBlockSize != 0) {
    throw CryptoError("AES-256-CBC ciphertext length " + std::to_string(ciphertext.size()) +
                      " is not a positive multiple of 16");
  }
  CipherContext ctx = newContext(key, iv, false);
  Bytes out;
  if (!run(ctx.get(), ciphertext, out)) {
    // The queue belongs to the thread; errors left in it would be appended to the message of a
    // later, unrelated failure.
    detail::takeOpenSslErrors();
    throw CryptoError("AES-256-CBC: bad padding");
  }
  return out;
}

}  // namespace zt::platform::crypto
