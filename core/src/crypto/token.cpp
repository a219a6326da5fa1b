/*
 * Builds and checks five-part tokens that bind a signature to one public key and one salt. Making
 * a token hashes the key's DER with the salt, signs that digest and joins the encoded parts with
 * dots. Checking does not rely on the digest in the token: it is computed again from the
 * verifier's own key and the caller's salt, and the signature is checked over that result. The
 * functions keep no state between calls.
 */
#include "core/src/crypto/token.h"

#include <chrono>
#include <vector>

#include "core/src/crypto/core_error.h"
#include "platform/codec/base64.h"
#include "platform/crypto/digest.h"

namespace zt::core {
namespace {

constexpr std::string_view kHashMethod = "sha256";
constexpr std::string_view kSignMethod = "ed25519";
constexpr std::size_t kTokenParts = 5;

std::string base64url(const Bytes& bytes) {
  return platform::codec::base64UrlEncode(bytes, platform::codec::Base64Padding::omit);
}

Bytes digestOf(const Bytes& der, const Bytes& salt) {
  Bytes input = der;
  input.insert(input.end(), salt.begin(), salt.end());
  return platform::crypto::sha256(input);
}

// Empty parts count as parts.
std::vector<std::string_view> splitParts(std::string_view token) {
  // The views point into `token`, which must outlive them. "a..b" gives "a", "" and "b"; an empty
  // token gives one empty part, so the result is never empty.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = token.find('.', start);
    parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

Bytes decodeBase64url(std::string_view text) {
  // The shared decoder takes padding too; here it is refused like any foreign character.
  if (const std::size_t at = text.find('='); at != std::string_view::npos) {
    throw CoreError("Invalid symbol '=' at offset " + std::to_string(at));
  }
  try {
    return platform::codec::base64UrlDecode(text);
  } catch (const std::exception& e) {
    throw CoreError(e.what());
  }
}

std::string makeToken(const SigningKey& key, const Bytes& salt) {
  const Bytes digest = digestOf(key.publicKeyDer(), salt);
  const Bytes signature = key.sign(digest);
  std::string token(kHashMethod);
  token += '.' + base64url(digest) + '.' + base64url(salt) + '.' + std::string(kSignMethod) + '.' +
           base64url(signature);
  return token;
}

std::string makeTimeToken(const SigningKey& key, std::uint64_t unixSeconds) {
  Bytes salt(8);
  // Lowest byte first: 258 seconds (0x0102) becomes 02 01 00 00 00 00 00 00.
  for (std::size_t i = 0; i < salt.size(); ++i)
    salt[i] = static_cast<std::uint8_t>(unixSeconds >> (8 * i));
  return makeToken(key, salt);
}

std::string makeTimeToken(const SigningKey& key) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) throw CoreError("second time provided was later than self");
  return makeTimeToken(key, static_cast<std::uint64_t>(
                                std::chrono::duration_cast<std::chrono::seconds>(since).count()));
}

bool verifyToken(const TokenVerifier& verifier, std::string_view token, const Bytes& salt) {
  try {
    const std::vector<std::string_view> parts = splitParts(token);
    if (parts.size() < kTokenParts) return false;
    if (parts[0] != kHashMethod) return false;
    if (parts[3] != verifier.signMethod()) return false;
    // A malformed salt part makes the decoder throw, which the catch below turns into false.
    if (decodeBase64url(parts[2]) != salt) return false;
    const Bytes digest = digestOf(verifier.publicKeyDer(), salt);
    // Compared as text, so only the exact unpadded encoding of the recomputed digest passes.
    if (parts[1] != base64url(digest)) return false;
    return verifier.verify(digest, decodeBase64url(parts[4]));
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> tokenSignMethod(std::string_view token) {
  const std::vector<std::string_view> parts = splitParts(token);
  if (parts.size() < 4) return std::nullopt;
  return std::string(parts[3]);
}

}  // namespace zt::core
