// The checks every received record passes: caps, fingerprint form, defused names.

#include "common/model/peer_limits.h"

#include <gtest/gtest.h>

#include "common/model/dto/avatar_keys.h"
#include "common/model/dto/file_dto.h"
#include "common/model/dto/register_dto.h"
#include "common/model/protocol_version.h"

namespace zt::common {
namespace {

// The input has 64 digits in mixed case. Dropping the first leaves 63, and adding "g" restores the
// length but breaks the hex form, so the last two variants check length and digits separately.
TEST(PeerLimits, FingerprintOfHexDigitsIsUpperCasedOtherTextsStay) {
  const std::string hex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  const std::string upper = "0123456789ABCDEFABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases{
      {hex, upper},
      {upper, upper},
      {hex.substr(1), hex.substr(1)},  // not 64 digits: kept as sent
      {hex.substr(1) + "g", hex.substr(1) + "g"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeFingerprint(c.in), c.out) << c.in;
}

TEST(PeerLimits, BidiControlsInNamesBecomeUnderscores) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each control character becomes one underscore, however many UTF-8 bytes it takes. U+2065 and
  // U+202F sit right beside the replaced ranges and must survive, which guards against ranges that
  // are one code point too wide.
  const std::vector<Case> cases{
      {"\u202Egnp.exe", "_gnp.exe"},
      {"a\u202Ab\u202Bc\u202Cd\u202De", "a_b_c_d_e"},
      {"\u2066x\u2067y\u2068z\u2069", "_x_y_z_"},
      {"\u200E\u200F\u061C", "___"},
      {"photo \u00e9\u65e5\u672c\u2065\u202F.jpg", "photo \u00e9\u65e5\u672c\u2065\u202F.jpg"},
      {"\xE2\x80", "\xE2\x80"},  // a cut sequence is left to the UTF-8 check
  };
  for (const Case& c : cases) EXPECT_EQ(replaceBidiControls(c.in), c.out) << c.out;
}

TEST(PeerLimits, DescriptionOverACapIsTooLargeAtTheCapItPasses) {
  struct Case {
    const char* name;
    void (*edit)(RegisterDto&);
    bool refused;
  };
  // Each row changes one field of a valid record. A text of exactly the cap passes and one byte
  // more is refused, so the caps are inclusive.
  const std::vector<Case> cases{
      {"own version with its capabilities",
       [](RegisterDto& d) { d.version = std::string(kProtocolVersion); }, false},
      {"alias at cap", [](RegisterDto& d) { d.alias.assign(kMaxAliasBytes, 'a'); }, false},
      {"alias over", [](RegisterDto& d) { d.alias.assign(kMaxAliasBytes + 1, 'a'); }, true},
      {"model over", [](RegisterDto& d) { d.deviceModel.emplace(kMaxDeviceModelBytes + 1, 'm'); },
       true},
      {"version over", [](RegisterDto& d) { d.version.emplace(kMaxVersionBytes + 1, '2'); }, true},
      {"fingerprint over",
       [](RegisterDto& d) { d.fingerprint.assign(kMaxFingerprintBytes + 1, 'F'); }, true},
  };
  for (const Case& c : cases) {
    // The base record has a 64-digit fingerprint and a short alias, so a refusal can only come
    // from the field that the row edits.
    RegisterDto dto{.alias = "Peer", .fingerprint = std::string(64, 'b')};
    c.edit(dto);
    if (c.refused) {
      // The error is caught by hand because its type is not enough: tooLarge() must also be true,
      // which marks an exceeded cap.
      try {
        acceptPeerDescription(dto);
        ADD_FAILURE() << c.name;
      } catch (const PeerInputError& e) {
        EXPECT_TRUE(e.tooLarge()) << c.name;
      }
    } else {
      EXPECT_NO_THROW(acceptPeerDescription(dto)) << c.name;
    }
  }
}

TEST(PeerLimits, AvatarKeysOverTheirCapsMakeTheMessageUnreadable) {
  using platform::json::Json;
  // Both values fill their caps exactly and must still be readable together.
  const Json atCaps{{"avatarHash", std::string(kMaxAvatarHashBytes, 'h')},
                    {"avatarBase64", std::string(kMaxAvatarBase64Bytes, 'Q')}};
  EXPECT_NO_THROW(readAvatarKeys(atCaps));
  // One key at a time grows by a single byte while the other stays at its cap, so each limit is
  // shown to work on its own.
  for (const char* key : {"avatarHash", "avatarBase64"}) {
    Json over = atCaps;
    over[key] = over[key].get<std::string>() + "x";
    EXPECT_THROW(readAvatarKeys(over), PeerInputError) << key;
  }
}

TEST(PeerLimits, FileOfferChecksItsTextsAndDefusesItsName) {
  FileDto file{.id = "f", .fileName = "\u202Etxt.exe", .size = 1, .fileType = FileType::text};
  // The preview sits exactly at its cap, so this first call must pass. acceptFileOffer edits the
  // record in place, which is why the cleaned name is read from the same object afterwards.
  file.preview = std::string(kMaxTextPreviewBytes, 'x');
  acceptFileOffer(file);
  EXPECT_EQ(file.fileName, "_txt.exe");
  // One more byte crosses the preview cap and turns the same offer into an error.
  file.preview->push_back('x');
  EXPECT_THROW(acceptFileOffer(file), PeerInputError);
}

}  // namespace
}  // namespace zt::common
