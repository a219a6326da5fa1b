/*
 * Enforces byte caps on texts from peers and rewrites fingerprints and file names into the form
 * the program keeps. checkPeerText throws at the first text over its cap, so acceptFileOffer
 * touches the file name only after all its checks have passed. The functions share no state beyond
 * the constant table of controls.
 */
#include "common/model/peer_limits.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/model/dto/file_dto.h"

namespace zt::common {

namespace {

constexpr std::size_t kFingerprintDigits = 64;

// The UTF-8 forms of the bidirectional controls.
constexpr std::array<std::string_view, 12> kBidiControls{
    "\xD8\x9C",                                                      // U+061C
    "\xE2\x80\x8E", "\xE2\x80\x8F",                                  // U+200E, U+200F
    "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD",  // U+202A..U+202D
    "\xE2\x80\xAE",                                                  // U+202E
    "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9",  // U+2066..U+2069
};

}  // namespace

void checkPeerText(std::string_view field, std::string_view text, std::size_t cap) {
  // Counts bytes, not characters; a text of exactly cap bytes passes.
  if (text.size() > cap) {
    throw PeerInputError(std::string(field) + " exceeds " + std::to_string(cap) + " bytes", true);
  }
}

std::string normalizeFingerprint(std::string fingerprint) {
  // The lambda takes unsigned char because isxdigit is undefined for a negative char.
  const bool hex = fingerprint.size() == kFingerprintDigits &&
                   std::all_of(fingerprint.begin(), fingerprint.end(),
                               [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (hex) {
    for (char& c : fingerprint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return fingerprint;
}

std::string replaceBidiControls(std::string_view text) {
  std::string out;
  // A control of two or three bytes shrinks to one, so the result never outgrows the input and a
  // name checked beforehand stays within its cap.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // Every entry of kBidiControls starts with one of these two bytes, so other bytes skip the
    // search; an entry with a new lead byte must be added here too.
    if (lead != 0xD8 && lead != 0xE2) {
      out += text[i++];
      continue;
    }
    const auto found =
        std::find_if(kBidiControls.begin(), kBidiControls.end(),
                     [&](std::string_view c) { return text.substr(i).starts_with(c); });
    if (found != kBidiControls.end()) {
      out += '_';
      i += found->size();
    } else {
      // Another character with the same lead, such as the euro sign E2 82 AC: the lead is copied
      // here and the bytes after it by the branch above.
      out += text[i++];
    }
  }
  return out;
}

void acceptFileOffer(FileDto& file) {
  checkPeerText("file id", file.id, kMaxFileIdBytes);
  checkPeerText("fileName", file.fileName, kMaxFileNameBytes);
  checkPeerText("hash", file.hash, kMaxFileHashBytes);
  if (file.preview && file.preview->size() > kMaxTextPreviewBytes) {
    throw PeerInputError("Text message exceeds " + std::to_string(kMaxTextPreviewBytes) +
                             " bytes; send a longer text as a file",
                         true);
  }
  file.fileName = replaceBidiControls(file.fileName);
}

}  // namespace zt::common
