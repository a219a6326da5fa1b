#pragma once
// The cryptography of both chat stores' envelopes: 64 bytes of PBKDF2-HMAC-SHA256 key material
// (bytes 0-31 the AES-256 key, 32-63 the HMAC-SHA256 key), the payload gzip-compressed and
// encrypted with AES-256-CBC and PKCS#7 padding, then authenticated (encrypt-then-MAC) over a
// store-specific prefix, the salt, the IV and the ciphertext. Nothing is decrypted before the
// tag has matched. Files may come from elsewhere, so the iteration count is bounded before any
// derivation and the inflated payload before it is held in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codec/bytes.h"
#include "platform/codec/gzip.h"
#include "platform/json/codec.h"

namespace zt::app::chat_envelope {

using platform::Bytes;
using platform::ByteView;
using platform::json::Json;

inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kIvSize = 16;
inline constexpr std::size_t kKeyMaterialSize = 64;
inline constexpr std::int64_t kMinIterations = 1;
// Far above the 180000 of exports; a hostile count would otherwise stall the program.
inline constexpr std::int64_t kMaxIterations = 10'000'000;
// Far above any real chat history; a small file must not inflate into all of memory.
inline constexpr std::size_t kMaxPayloadSize = 256 * 1024 * 1024;

inline constexpr std::string_view kCipherName = "aes-256-cbc+hmac-sha256";
inline constexpr std::string_view kKdfName = "pbkdf2-hmac-sha256";

struct KeyMaterial {
  Bytes aesKey;
  Bytes macKey;
};

KeyMaterial deriveKeyMaterial(std::int64_t iterations, ByteView salt, ByteView password);
Bytes hmac(ByteView key, ByteView data);
Bytes aesCbcPkcs7Encrypt(ByteView plaintext, ByteView key, ByteView iv);
Bytes aesCbcPkcs7Decrypt(ByteView ciphertext, ByteView key, ByteView iv);
// 16 bytes from the secure random source.
Bytes randomBytes();

// The encrypted parts of an envelope, as they are written in Base64.
struct Sealed {
  Bytes salt;
  Bytes iv;
  Bytes ciphertext;
  Bytes mac;
};

// `macPrefix` is what comes before the salt in the MAC input. A payload above maxPayload
// throws std::length_error.
Sealed seal(ByteView payload, std::string_view password, std::int64_t iterations,
            ByteView macPrefix, std::size_t maxPayload = kMaxPayloadSize);
// The same for a payload written into `payload` piece by piece; finishes it.
Sealed seal(platform::codec::GzipWriter& payload, std::string_view password,
            std::int64_t iterations, ByteView macPrefix, std::size_t maxPayload = kMaxPayloadSize);

// The messages a reader fails with; each becomes a ChatStoreFormatError.
struct OpenFailures {
  std::string_view iterationsOutOfRange;
  std::string_view authenticationFailed;
};

// Checks the tag alone (nothing is decrypted), with the failures of open.
void authenticate(const Sealed& sealed, std::string_view password, std::int64_t iterations,
                  ByteView macPrefix, const OpenFailures& failures);

// The inflated payload. Throws ChatStoreFormatError for an iteration count outside
// kMinIterations..kMaxIterations or a tag that does not match; crypto and decode errors for
// a payload that is not ours, among them one that inflates past maxPayload.
Bytes open(const Sealed& sealed, std::string_view password, std::int64_t iterations,
           ByteView macPrefix, const OpenFailures& failures,
           std::size_t maxPayload = kMaxPayloadSize);

// open() with the inflated payload handed to `read` as a stream rather than held whole; the
// same failures, and what the stream's reads meet.
void openInto(const Sealed& sealed, std::string_view password, std::int64_t iterations,
              ByteView macPrefix, const OpenFailures& failures,
              const std::function<void(std::istream&)>& read,
              std::size_t maxPayload = kMaxPayloadSize);

// Envelope members: a missing or null member counts as 0 or as empty bytes; a member of
// another JSON type throws platform::json::MappingError, text that is not Base64 DecodeError.
std::int64_t integerMember(const Json& envelope, std::string_view key);
Bytes base64Member(const Json& envelope, std::string_view key);
// The member's text, or nothing when it is missing or not text.
std::optional<std::string> textMember(const Json& envelope, std::string_view key);

// Sealed parts read from an envelope's "salt", "iv", "ciphertext" and "mac".
Sealed sealedOf(const Json& envelope);
// The same four members written into an envelope (in this order).
void writeSealed(Json& envelope, const Sealed& sealed);

// The local stores' envelope of a payload as JSON text: "format", "cipher", "kdf",
// "iterations", then the sealed parts.
std::string sealEnvelope(ByteView payload, std::string_view format, std::string_view password,
                         std::int64_t iterations, ByteView macPrefix);
// An envelope's JSON text written straight from its parts, "cipher" and "kdf" only with
// `namesCipher`: a large payload's Base64 stands once, not in a tree and again in its text.
std::string envelopeText(std::string_view format, std::int64_t iterations, const Sealed& sealed,
                         bool namesCipher = true);
// An envelope sealed as its payload is written piece by piece, its text (envelopeText's, byte
// for byte) handed to `out` as it is made: neither the compressed payload, its ciphertext nor
// the text ever stands whole. A payload growing past maxPayload throws std::length_error.
class EnvelopeSealer {
 public:
  using Out = std::function<void(std::string_view)>;
  EnvelopeSealer(std::string_view format, std::string_view password, std::int64_t iterations,
                 ByteView macPrefix, Out out, bool namesCipher = true,
                 std::size_t maxPayload = kMaxPayloadSize);
  ~EnvelopeSealer();
  EnvelopeSealer(const EnvelopeSealer&) = delete;
  EnvelopeSealer& operator=(const EnvelopeSealer&) = delete;

  void write(std::string_view plaintext);
  // Ends the text; the envelope's MAC.
  Bytes finish();

 private:
  struct State;
  std::unique_ptr<State> _state;
};

// The payload of an envelope whose "format" is `format` (else ChatStoreFormatError with the
// text `unsupported`), opened as open() does with the envelope's own iteration count.
Bytes openEnvelope(const Json& envelope, std::string_view format, std::string_view unsupported,
                   std::string_view password, ByteView macPrefix, const OpenFailures& failures);

// What opening an envelope needs of it, read with openEnvelope's checks and failures up to the
// opening itself: a large envelope's text and tree can be let go before its payload is.
struct EnvelopeParts {
  std::int64_t iterations = 0;
  std::string macText;  // "mac" as written, "" when missing
  Sealed sealed;
};
EnvelopeParts partsOf(const Json& envelope, std::string_view format, std::string_view unsupported);
// The same from the envelope's text; throws platform::json::JsonParseError for text that is not
// JSON.
EnvelopeParts readEnvelope(std::string_view text, std::string_view format,
                           std::string_view unsupported);
// openInto() with the envelope's own iteration count.
void openInto(const EnvelopeParts& envelope, std::string_view password, ByteView macPrefix,
              const OpenFailures& failures, const std::function<void(std::istream&)>& read);

}  // namespace zt::app::chat_envelope
