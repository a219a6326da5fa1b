#pragma once
// What a peer can make this device keep. Every text or list a peer sends is checked against a
// cap set far above anything an honest peer sends; a record over a cap is refused whole, so
// nothing of it reaches memory beyond the request or the disk. Fingerprints are normalised on
// receipt, so one device is one text everywhere.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace zt::common {

struct FileDto;

// A longer text travels as a file.
inline constexpr std::size_t kMaxTextPreviewBytes = 64 * 1024;
inline constexpr std::size_t kMaxOfferedFiles = 100'000;
// Room for the largest file count with long folder paths.
inline constexpr std::size_t kMaxPrepareUploadBodyBytes = 32 * 1024 * 1024;
// Self-descriptions (register, multicast, info, the sender of an offer).
inline constexpr std::size_t kMaxAliasBytes = 1024;
inline constexpr std::size_t kMaxDeviceModelBytes = 1024;
// The protocol version followed by the capabilities a device offers ("2.1+group_chat_v1,...").
inline constexpr std::size_t kMaxVersionBytes = 1024;
inline constexpr std::size_t kMaxFingerprintBytes = 256;  // an honest one has 64 hex digits
inline constexpr std::size_t kMaxAvatarHashBytes = 256;   // an honest one has 16 hex digits
// A 128 x 128 JPEG in Base64 is some tens of KiB at most.
inline constexpr std::size_t kMaxAvatarBase64Bytes = 256 * 1024;
// One offered file. Names may carry folders; Linux paths end at 4096 bytes.
inline constexpr std::size_t kMaxFileIdBytes = 1024;
inline constexpr std::size_t kMaxFileNameBytes = 4096;
inline constexpr std::size_t kMaxFileHashBytes = 1024;
// Texts of a group context.
inline constexpr std::size_t kMaxGroupTextBytes = 1024;

// A received value over its cap (tooLarge: answered 413) or otherwise unusable (400).
class PeerInputError : public std::invalid_argument {
 public:
  PeerInputError(const std::string& what, bool tooLarge)
      : std::invalid_argument(what), _tooLarge(tooLarge) {}
  bool tooLarge() const { return _tooLarge; }

 private:
  bool _tooLarge;
};

// Throws PeerInputError (too large) "<field> exceeds <cap> bytes".
void checkPeerText(std::string_view field, std::string_view text, std::size_t cap);
inline void checkPeerText(std::string_view field, const std::string& text, std::size_t cap) {
  checkPeerText(field, std::string_view(text), cap);
}
inline void checkPeerText(std::string_view field, const std::optional<std::string>& text,
                          std::size_t cap) {
  if (text) checkPeerText(field, std::string_view(*text), cap);
}

// 64 hex digits in upper case, as this program writes them; any other text stays as sent.
std::string normalizeFingerprint(std::string fingerprint);

// The text with every bidirectional control character (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) replaced by "_": an offered "\u202egnp.exe" must not read as "exe.png".
std::string replaceBidiControls(std::string_view text);

// Checks a received self-description's texts and normalises its fingerprint in place.
template <class Description>
void acceptPeerDescription(Description& dto) {
  checkPeerText("alias", dto.alias, kMaxAliasBytes);
  checkPeerText("version", dto.version, kMaxVersionBytes);
  checkPeerText("deviceModel", dto.deviceModel, kMaxDeviceModelBytes);
  checkPeerText("fingerprint", dto.fingerprint, kMaxFingerprintBytes);
  if constexpr (std::is_same_v<decltype(dto.fingerprint), std::string>) {
    dto.fingerprint = normalizeFingerprint(std::move(dto.fingerprint));
  } else if (dto.fingerprint) {
    dto.fingerprint = normalizeFingerprint(std::move(*dto.fingerprint));
  }
}

// Checks one offered file (texts, a preview of at most kMaxTextPreviewBytes) and replaces
// bidirectional controls in its name.
void acceptFileOffer(FileDto& file);

}  // namespace zt::common
