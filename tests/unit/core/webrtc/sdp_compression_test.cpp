/*
 * Checks compressSdp and decompressSdp against streams made directly with zlib. zlibBytes builds a
 * reference stream and text() turns bytes into unpadded base64url, so a test can cut, extend or
 * damage a stream at byte level before it is encoded. decompressError turns a thrown CoreError
 * into its message for the failure tests. Between them the tests fix the exact output format, the
 * leniency towards cut or extended streams, the two groups of errors and the size cap.
 */
#include "core/src/webrtc/sdp_compression.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/src/crypto/core_error.h"
#include "platform/codec/base64.h"

namespace zt::core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

// Pure ASCII, so a stream cut at any point still inflates to valid UTF-8. The truncation test
// depends on that.
constexpr std::string_view kSdp =
    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "a=group:BUNDLE 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";

// compressBound gives the worst-case length for the buffer. compress2 then overwrites size with
// the length really written, and the resize trims the rest.
Bytes zlibBytes(std::string_view text, int level) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  Bytes out(size);
  compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), level);
  out.resize(size);
  return out;
}

std::string text(const Bytes& bytes) {
  return platform::codec::base64UrlEncode(bytes, platform::codec::Base64Padding::omit);
}

// A call that succeeds yields "(no error)", which matches none of the expected fragments, so a
// missing exception shows up as a readable mismatch.
std::string decompressError(const std::string& compressed) {
  try {
    decompressSdp(compressed);
  } catch (const CoreError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(SdpCompression, RoundTripsAnyUtf8Text) {
  for (const std::string& sdp : {std::string(kSdp), std::string(""), std::string("Grüße, 你好\r\n"),
                                 std::string(100'000, 'a')}) {
    const std::string compressed = compressSdp(sdp);
    EXPECT_EQ(compressed.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(decompressSdp(compressed), sdp);
  }
  // Level 9 with the zlib wrapper: header 78 DA.
  EXPECT_EQ(compressSdp("").substr(0, 3), text(zlibBytes("", 9)).substr(0, 3));
  // Equality with zlib's own bytes is stricter than a round trip: it also fixes the compression
  // level and the wrapper.
  EXPECT_EQ(compressSdp(kSdp), text(zlibBytes(kSdp, 9)));
}

TEST(SdpCompression, ReadsStreamsOfAnyLevel) {
  for (int level : {0, 1, 6}) EXPECT_EQ(decompressSdp(text(zlibBytes(kSdp, level))), kSdp);
}

// Zero characters are not a zlib stream at all, unlike the output of compressSdp(""), yet both
// read back as an empty description.
TEST(SdpCompression, EmptyTextIsEmptySdp) {
  EXPECT_EQ(decompressSdp(""), "");
}

TEST(SdpCompression, TruncatedStreamYieldsWhatWasInflated) {
  const Bytes whole = zlibBytes(kSdp, 9);
  // Every proper prefix of the stream, the empty one included, must decode without throwing. An
  // empty result also passes starts_with, so early cuts may yield nothing.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const std::string sdp = decompressSdp(text(Bytes(whole.begin(), whole.begin() + cut)));
    EXPECT_TRUE(std::string_view(kSdp).starts_with(sdp)) << "cut at " << cut;
  }
  // Cut inside the checksum: everything inflated, the checksum unchecked.
  EXPECT_EQ(decompressSdp(text(Bytes(whole.begin(), whole.end() - 2))), kSdp);
}

TEST(SdpCompression, BytesAfterTheStreamAreIgnored) {
  Bytes bytes = zlibBytes(kSdp, 9);
  bytes.insert(bytes.end(), {0xFF, 0x00, 0x13});
  EXPECT_EQ(decompressSdp(text(bytes)), kSdp);
}

TEST(SdpCompression, Faults) {
  Bytes badChecksum = zlibBytes(kSdp, 9);
  // The last four bytes are the Adler-32 checksum. A complete but wrong one is refused, while a
  // cut one is accepted above.
  badChecksum.back() ^= 0x01;
  Bytes badHeader = zlibBytes(kSdp, 9);
  // 0x78DA is a multiple of 31, as a zlib header must be; 0x79DA leaves a remainder of 8 and also
  // names a method other than deflate.
  badHeader[0] = 0x79;
  // A header with FDICT set (78 BB is a valid check value for it).
  const Bytes presetDictionary{0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
  const std::string good = compressSdp(kSdp);
  const struct {
    std::string name;
    std::string compressed;
    std::string error;
  } cases[] = {
      {"PaddingAppended", good + "=", "Base64 decode of SDP failed: "},
      {"Plus", "+" + good.substr(1), "Base64 decode of SDP failed: "},
      {"Slash", "/" + good.substr(1), "Base64 decode of SDP failed: "},
      {"LineBreak", good.substr(0, 4) + "\n" + good.substr(4), "Base64 decode of SDP failed: "},
      {"BadChecksum", text(badChecksum), "Failed to decompress SDP: corrupt deflate stream"},
      {"BadHeader", text(badHeader), "Failed to decompress SDP: corrupt deflate stream"},
      {"PresetDictionary", text(presetDictionary),
       "Failed to decompress SDP: corrupt deflate stream"},
      {"NotUtf8", text(zlibBytes("\xFF", 9)),
       "Failed to decompress SDP: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(decompressError(c.compressed), HasSubstr(c.error)) << c.name;
}

// The cap is inclusive: exactly 262144 bytes pass and one more fails.
TEST(SdpCompression, InflatingStopsAtTheSizeCap) {
  const std::string atCap(kMaxDecompressedSdpBytes, 'a');
  EXPECT_EQ(decompressSdp(compressSdp(atCap)).size(), kMaxDecompressedSdpBytes);
  // 64 MiB of zeros compress to about 64 KiB: a bomb, refused after the cap.
  const std::string bomb = compressSdp(std::string(64 << 20, '\0'));
  // Shows that the input itself is small, so the refusal has to come from the inflated size.
  EXPECT_LT(bomb.size(), 100'000u);
  EXPECT_THAT(decompressError(bomb), HasSubstr("Failed to decompress SDP: description larger"));
  EXPECT_THAT(decompressError(compressSdp(atCap + "b")), HasSubstr("larger than 262144 bytes"));
}

}  // namespace
}  // namespace zt::core
