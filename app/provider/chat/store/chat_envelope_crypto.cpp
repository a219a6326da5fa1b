/*
 * Turns a payload into a password-protected JSON envelope and back. Sealing compresses, encrypts
 * and then authenticates; opening checks the tag, decrypts and inflates, in that order. A payload
 * at hand goes through seal and envelopeText, while EnvelopeSealer does the same work piece by
 * piece; both share macOver, envelopeHead and appendTail, which keeps their layouts alike. Reading
 * runs from the JSON members through partsOf to open or openInto. Password, iteration count and
 * MAC prefix must be the same at both ends, or the tag does not match.
 */
#include "app/provider/chat/store/chat_envelope_crypto.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/provider/chat/store/chat_store_error.h"
#include "platform/codec/base64.h"
#include "platform/codec/gzip.h"
#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/pbkdf2.h"
#include "platform/crypto/random.h"
#include "platform/json/mapping_error.h"
#include "platform/json/parser.h"

namespace zt::app::chat_envelope {

namespace codec = platform::codec;
namespace crypto = platform::crypto;
using platform::json::MappingError;

namespace {

constexpr std::size_t kAesKeySize = 32;

// The MAC's input up to the ciphertext, which follows.
crypto::HmacSha256 macOver(ByteView macKey, ByteView prefix, ByteView salt, ByteView iv) {
  // The order of these updates is part of the stored format: changing it makes existing envelopes
  // fail authentication.
  crypto::HmacSha256 mac(macKey);
  mac.update(prefix);
  mac.update(salt);
  mac.update(iv);
  return mac;
}

Bytes macOf(ByteView macKey, ByteView prefix, const Sealed& sealed) {
  crypto::HmacSha256 mac = macOver(macKey, prefix, sealed.salt, sealed.iv);
  mac.update(sealed.ciphertext);
  return mac.finish();
}

// Treats a missing and a null member alike. The pointer leads into `envelope`, so it holds only
// while that tree lives unchanged.
const Json* findMember(const Json& envelope, std::string_view key) {
  if (!envelope.is_object()) {
    throw MappingError("expected a JSON object");
  }
  const auto found = envelope.find(key);
  if (found == envelope.end() || found->is_null()) return nullptr;
  return &*found;
}

[[noreturn]] void failMember(std::string_view key, std::string reason) {
  MappingError error(std::move(reason));
  error.prependKey(key);
  throw error;
}

}  // namespace

KeyMaterial deriveKeyMaterial(std::int64_t iterations, ByteView salt, ByteView password) {
  // One derivation yields both keys: the 64 bytes are cut at 32, so encryption and MAC never share
  // a key.
  const Bytes material = crypto::pbkdf2HmacSha256(password, salt, iterations, kKeyMaterialSize);
  return KeyMaterial{Bytes(material.begin(), material.begin() + kAesKeySize),
                     Bytes(material.begin() + kAesKeySize, material.end())};
}

Bytes hmac(ByteView key, ByteView data) {
  return crypto::hmacSha256(key, data);
}

Bytes aesCbcPkcs7Encrypt(ByteView plaintext, ByteView key, ByteView iv) {
  return crypto::aes256CbcEncrypt(plaintext, key, iv);
}

Bytes aesCbcPkcs7Decrypt(ByteView ciphertext, ByteView key, ByteView iv) {
  return crypto::aes256CbcDecrypt(ciphertext, key, iv);
}

// Also supplies the IV, which works because kSaltSize and kIvSize are both 16; changing one size
// needs a second function.
Bytes randomBytes() {
  return crypto::randomBytes(kSaltSize);
}

namespace {

void checkPayloadSize(std::size_t size, std::size_t maxPayload) {
  // Never write what the reader would refuse to inflate.
  if (size > maxPayload) {
    throw std::length_error("Chat data larger than " + std::to_string(maxPayload) +
                            " bytes cannot be stored.");
  }
}

}  // namespace

Sealed seal(ByteView payload, std::string_view password, std::int64_t iterations,
            ByteView macPrefix, std::size_t maxPayload) {
  // Checked before compressing, so an oversized payload costs no work.
  checkPayloadSize(payload.size(), maxPayload);
  codec::GzipWriter gzip;
  gzip.write(payload);
  return seal(gzip, password, iterations, macPrefix, maxPayload);
}

Sealed seal(codec::GzipWriter& payload, std::string_view password, std::int64_t iterations,
            ByteView macPrefix, std::size_t maxPayload) {
  // The limit applies to the bytes before compression, since that is what the reader has to
  // inflate.
  checkPayloadSize(payload.inputSize(), maxPayload);
  Sealed sealed;
  // A fresh salt and IV for each call give the same payload and password different keys and
  // ciphertext every time.
  sealed.salt = randomBytes();
  sealed.iv = randomBytes();
  const KeyMaterial keys = deriveKeyMaterial(iterations, sealed.salt, platform::asBytes(password));
  sealed.ciphertext = aesCbcPkcs7Encrypt(payload.finish(), keys.aesKey, sealed.iv);
  // Comes last because macOf reads the salt, IV and ciphertext out of `sealed`.
  sealed.mac = macOf(keys.macKey, macPrefix, sealed);
  return sealed;
}

namespace {

KeyMaterial authenticatedKeys(const Sealed& sealed, std::string_view password,
                              std::int64_t iterations, ByteView macPrefix,
                              const OpenFailures& failures) {
  // Must precede the derivation, whose cost grows with the count. A missing count arrives from
  // integerMember as 0 and fails here too.
  if (iterations < kMinIterations || iterations > kMaxIterations) {
    throw ChatStoreFormatError(std::string(failures.iterationsOutOfRange));
  }
  KeyMaterial keys = deriveKeyMaterial(iterations, sealed.salt, platform::asBytes(password));
  const Bytes expected = macOf(keys.macKey, macPrefix, sealed);
  // The comparison takes the same time wherever the tags differ. A wrong password and an altered
  // envelope end in the same failure, as both only show as a mismatch.
  if (!crypto::constantTimeEquals(expected, sealed.mac)) {
    throw ChatStoreFormatError(std::string(failures.authenticationFailed));
  }
  return keys;
}

}  // namespace

void authenticate(const Sealed& sealed, std::string_view password, std::int64_t iterations,
                  ByteView macPrefix, const OpenFailures& failures) {
  authenticatedKeys(sealed, password, iterations, macPrefix, failures);
}

namespace {

Bytes decrypted(const Sealed& sealed, std::string_view password, std::int64_t iterations,
                ByteView macPrefix, const OpenFailures& failures) {
  // Throws unless the tag matches, so the decryption below sees only authenticated ciphertext.
  const KeyMaterial keys = authenticatedKeys(sealed, password, iterations, macPrefix, failures);
  return aesCbcPkcs7Decrypt(sealed.ciphertext, keys.aesKey, sealed.iv);
}

}  // namespace

Bytes open(const Sealed& sealed, std::string_view password, std::int64_t iterations,
           ByteView macPrefix, const OpenFailures& failures, std::size_t maxPayload) {
  return codec::gunzip(decrypted(sealed, password, iterations, macPrefix, failures), maxPayload);
}

void openInto(const Sealed& sealed, std::string_view password, std::int64_t iterations,
              ByteView macPrefix, const OpenFailures& failures,
              const std::function<void(std::istream&)>& read, std::size_t maxPayload) {
  // `read` is reached only after the tag has matched. The compressed payload is still held whole
  // here; only its inflated form is streamed.
  codec::readGunzipped(decrypted(sealed, password, iterations, macPrefix, failures), maxPayload,
                       read);
}

std::int64_t integerMember(const Json& envelope, std::string_view key) {
  const Json* value = findMember(envelope, key);
  if (value == nullptr) return 0;
  // A number with a fraction part, even 1.0, is refused rather than rounded.
  if (!value->is_number_integer()) failMember(key, "expected a whole number");
  // Converting such a value would wrap: 9223372036854775808 would become negative. It is clamped
  // to the largest signed value instead, which authenticatedKeys then rejects as out of range.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return value->get<std::int64_t>();
}

Bytes base64Member(const Json& envelope, std::string_view key) {
  const Json* value = findMember(envelope, key);
  if (value == nullptr) return {};
  if (!value->is_string()) failMember(key, "expected text");
  return codec::base64Decode(value->get_ref<const std::string&>());
}

// Unlike the other two readers, this gives nothing for a member of another type, so partsOf
// reports a numeric "format" as unsupported.
std::optional<std::string> textMember(const Json& envelope, std::string_view key) {
  const Json* value = findMember(envelope, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The order follows the fields of Sealed. Braced initialisers run left to right, so the first bad
// member in this order is the one reported.
Sealed sealedOf(const Json& envelope) {
  return Sealed{base64Member(envelope, "salt"), base64Member(envelope, "iv"),
                base64Member(envelope, "ciphertext"), base64Member(envelope, "mac")};
}

void writeSealed(Json& envelope, const Sealed& sealed) {
  envelope["salt"] = codec::base64Encode(sealed.salt);
  envelope["iv"] = codec::base64Encode(sealed.iv);
  envelope["ciphertext"] = codec::base64Encode(sealed.ciphertext);
  envelope["mac"] = codec::base64Encode(sealed.mac);
}

std::string sealEnvelope(ByteView payload, std::string_view format, std::string_view password,
                         std::int64_t iterations, ByteView macPrefix) {
  return envelopeText(format, iterations, seal(payload, password, iterations, macPrefix));
}

namespace {

// Length with padding, each started group of three taking four characters: 16 bytes give 18 / 3 *
// 4 = 24, 32 bytes give 44, none gives 0.
std::size_t base64Size(std::size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

// An envelope's text up to its ciphertext's Base64, which follows.
std::string envelopeHead(std::string_view format, std::int64_t iterations, ByteView salt,
                         ByteView iv, bool namesCipher, std::size_t reserve) {
  // dump adds the quotes and escapes the text. The other values are plain constants, digits or
  // Base64 and need no escaping.
  const std::string formatText = Json(format).dump();
  std::string text;
  // Only a capacity hint; longer text still comes out right.
  text.reserve(128 + formatText.size() + base64Size(salt.size()) + base64Size(iv.size()) + reserve);
  text += "{\"format\":";
  text += formatText;
  if (namesCipher) {
    text += ",\"cipher\":\"";
    text += kCipherName;
    text += "\",\"kdf\":\"";
    text += kKdfName;
    text += '"';
  }
  text += ",\"iterations\":";
  text += std::to_string(iterations);
  text += ",\"salt\":\"";
  codec::appendBase64(text, salt);
  text += "\",\"iv\":\"";
  codec::appendBase64(text, iv);
  text += "\",\"ciphertext\":\"";
  return text;
}

// Closes the ciphertext string that envelopeHead left open, so only Base64 may be appended between
// the two.
void appendTail(std::string& text, ByteView mac) {
  text += "\",\"mac\":\"";
  codec::appendBase64(text, mac);
  text += "\"}";
}

}  // namespace

std::string envelopeText(std::string_view format, std::int64_t iterations, const Sealed& sealed,
                         bool namesCipher) {
  std::string text =
      envelopeHead(format, iterations, sealed.salt, sealed.iv, namesCipher,
                   base64Size(sealed.ciphertext.size()) + base64Size(sealed.mac.size()));
  codec::appendBase64(text, sealed.ciphertext);
  appendTail(text, sealed.mac);
  return text;
}

// The pipeline behind EnvelopeSealer: gzip passes compressed bytes to encrypt, which feeds the
// cipher and the MAC, and encode moves the result into `text` and on to `out`.
struct EnvelopeSealer::State {
  // Text is handed on in pieces of about this size.
  static constexpr std::size_t kPiece = 64 * 1024;

  // Members are initialised in the order of their declaration, which must keep salt and iv before
  // keys, and keys before cipher and mac. The gzip callback captures `this`, so a State must not
  // move.
  State(std::string_view format, std::string_view password, std::int64_t iterations,
        ByteView macPrefix, Out out, bool namesCipher, std::size_t maxPayload)
      : out(std::move(out)),
        maxPayload(maxPayload),
        salt(randomBytes()),
        iv(randomBytes()),
        keys(deriveKeyMaterial(iterations, salt, platform::asBytes(password))),
        cipher(keys.aesKey, iv),
        mac(macOver(keys.macKey, macPrefix, salt, iv)),
        gzip([this](ByteView compressed) { encrypt(compressed); }),
        text(envelopeHead(format, iterations, salt, iv, namesCipher, kPiece)) {}

  void encrypt(ByteView compressed) {
    // Up to two bytes may be left over from the last call and are already in the MAC; only what
    // the cipher appends after them is added.
    const std::size_t before = ciphertext.size();
    cipher.update(compressed, ciphertext);
    mac.update(ByteView(ciphertext).subspan(before));
    encode(false);
  }
  // Base64 of the ciphertext so far, but for the bytes of an unfinished group of three.
  void encode(bool last) {
    // Padding may stand only at the very end. With 32 bytes waiting, 30 become 40 characters and 2
    // stay for the next call; the last call encodes everything.
    const std::size_t whole = last ? ciphertext.size() : ciphertext.size() / 3 * 3;
    codec::appendBase64(text, ByteView(ciphertext).first(whole));
    ciphertext.erase(ciphertext.begin(), ciphertext.begin() + static_cast<std::ptrdiff_t>(whole));
    if (text.size() >= kPiece) {
      // The view handed over is valid only during the call, as the buffer is cleared and reused.
      out(text);
      text.clear();
    }
  }

  Out out;
  std::size_t maxPayload;
  Bytes salt;
  Bytes iv;
  KeyMaterial keys;
  crypto::Aes256CbcEncryptor cipher;
  crypto::HmacSha256 mac;
  codec::GzipWriter gzip;
  Bytes ciphertext;  // not yet in the text
  std::string text;  // not yet handed on
};

EnvelopeSealer::EnvelopeSealer(std::string_view format, std::string_view password,
                               std::int64_t iterations, ByteView macPrefix, Out out,
                               bool namesCipher, std::size_t maxPayload)
    : _state(std::make_unique<State>(format, password, iterations, macPrefix, std::move(out),
                                     namesCipher, maxPayload)) {}

// Defined here because unique_ptr needs the complete State to destroy it.
EnvelopeSealer::~EnvelopeSealer() = default;

void EnvelopeSealer::write(std::string_view plaintext) {
  // Counts the new piece before compressing it. Text from earlier writes may already have reached
  // `out`, so after a throw the caller must discard that output.
  checkPayloadSize(_state->gzip.inputSize() + plaintext.size(), _state->maxPayload);
  _state->gzip.write(plaintext);
}

Bytes EnvelopeSealer::finish() {
  State& state = *_state;
  // Flushes the last compressed bytes through encrypt, so it must run while the cipher is still
  // open. No write may follow.
  state.gzip.finish();
  const std::size_t before = state.ciphertext.size();
  // Adds the final padded block, a whole extra one when the input was a multiple of 16; it belongs
  // in the MAC like the rest.
  state.cipher.finish(state.ciphertext);
  state.mac.update(ByteView(state.ciphertext).subspan(before));
  state.encode(true);
  Bytes mac = state.mac.finish();
  appendTail(state.text, mac);
  state.out(state.text);
  state.text = {};
  return mac;
}

EnvelopeParts partsOf(const Json& envelope, std::string_view format, std::string_view unsupported) {
  // Tested before any other member is decoded, so foreign JSON fails with `unsupported` and not
  // with a decoding error.
  if (!envelope.is_object() || textMember(envelope, "format") != format) {
    throw ChatStoreFormatError(std::string(unsupported));
  }
  EnvelopeParts parts;
  parts.sealed = sealedOf(envelope);
  // Taken as it stands; the range is checked when the envelope is opened.
  parts.iterations = integerMember(envelope, "iterations");
  parts.macText = textMember(envelope, "mac").value_or("");
  return parts;
}

EnvelopeParts readEnvelope(std::string_view text, std::string_view format,
                           std::string_view unsupported) {
  // The parsed tree is a temporary that ends with this statement; the parts own their bytes.
  return partsOf(platform::json::parseJson(text), format, unsupported);
}

void openInto(const EnvelopeParts& envelope, std::string_view password, ByteView macPrefix,
              const OpenFailures& failures, const std::function<void(std::istream&)>& read) {
  openInto(envelope.sealed, password, envelope.iterations, macPrefix, failures, read);
}

Bytes openEnvelope(const Json& envelope, std::string_view format, std::string_view unsupported,
                   std::string_view password, ByteView macPrefix, const OpenFailures& failures) {
  const EnvelopeParts parts = partsOf(envelope, format, unsupported);
  return open(parts.sealed, password, parts.iterations, macPrefix, failures);
}

}  // namespace zt::app::chat_envelope
