/*
 * Derives the small values chat actions need from raw input: conversation keys, readable text,
 * file types, folder paths and picture sizes. It keeps no state and never opens a file;
 * folderPathOf works on the path text alone. For pictures, decodeAspectRatio relies on
 * decodeImagePixelSize, which picks the format by the leading bytes and hands JPEG to jpegSize,
 * because a JPEG's size sits at no fixed offset.
 */
#include "app/provider/chat/chat_media.h"

#include "platform/codec/utf8.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace zt::app {

namespace {

// For all-blank text the forward search stops at the end and the reverse one at the start, so the
// comparison is what prevents a string built from a reversed range.
std::string trim(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
  return begin < end ? std::string(begin, end) : std::string();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// None of these readers checks the range: the caller ensures that at + 1, or at + 3, exists. Bytes
// 0x01 0x02 give 258 here and 513 in le16.
std::uint32_t be16(const platform::Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 8) | b[at + 1];
}
std::uint32_t be32(const platform::Bytes& b, std::size_t at) {
  return (be16(b, at) << 16) | be16(b, at + 2);
}
std::uint32_t le16(const platform::Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at + 1]} << 8) | b[at];
}
std::uint32_t le32(const platform::Bytes& b, std::size_t at) {
  return (le16(b, at + 2) << 16) | le16(b, at);
}

[[noreturn]] void unreadable(const char* why) {
  throw std::runtime_error(std::string("Unreadable picture: ") + why);
}

PixelSize jpegSize(const platform::Bytes& b) {
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) unreadable("JPEG marker expected");
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // These markers stand alone; the bytes after them are the next marker, not a length.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image, or scan data before a frame
    const std::size_t length = be16(b, at + 2);
    if (length < 2) unreadable("JPEG segment too short");
    // C4, C8 and CC fall inside the frame marker range but do not start a frame, so they are
    // skipped like other segments.
    const bool startOfFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      if (at + 9 > b.size()) break;
      return PixelSize{.width = be16(b, at + 7), .height = be16(b, at + 5)};
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next marker at 20.
    at += 2 + length;
  }
  unreadable("JPEG without a frame header");
}

}  // namespace

std::string trimmedText(const std::string& text) {
  return trim(text);
}

// A blank fingerprint or IP counts as absent, so alias " Bob " with neither gives "alias:bob".
// Only the alias is lowered; a fingerprint keeps its case.
std::string conversationIdFor(const std::string& alias, const std::string& peerFingerprint,
                              const std::optional<std::string>& peerIp) {
  const std::string fingerprint = trim(peerFingerprint);
  if (!fingerprint.empty()) return "fp:" + fingerprint;
  if (peerIp) {
    const std::string ip = trim(*peerIp);
    if (!ip.empty()) return "ip:" + ip;
  }
  return "alias:" + lower(trim(alias));
}

std::string groupConversationId(const std::string& groupId) {
  return "group:" + groupId;
}

std::string decodeChatText(const platform::Bytes& bytes) {
  if (!platform::isValidUtf8(bytes)) return "[Text]";
  return std::string(bytes.begin(), bytes.end());
}

// Only the part after the last dot counts: "a.tar.PNG" is an image, "notes." is other.
common::FileType guessFileTypeOfName(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return common::FileType::other;
  const std::string extension = lower(name.substr(dot + 1));
  for (const char* image : {"bmp", "jpg", "jpeg", "heic", "png", "gif", "svg", "dng"}) {
    if (extension == image) return common::FileType::image;
  }
  if (extension == "mp4" || extension == "mov") return common::FileType::video;
  if (extension == "pdf") return common::FileType::pdf;
  if (extension == "txt") return common::FileType::text;
  if (extension == "apk") return common::FileType::apk;
  return common::FileType::other;
}

std::optional<std::string> folderPathOf(const std::string& name,
                                        const std::optional<std::string>& path,
                                        const std::string& root) {
  if (!path || path->empty() || path->starts_with("content://")) return std::nullopt;
  const std::string prefix = root + "/";
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string rest = name.substr(prefix.size());
  // For "root/a/b.txt" rest is "a/b.txt" and parts is 2: parent_path drops the file, then one loop
  // round drops "a".
  const auto parts = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1;
  std::filesystem::path folder = std::filesystem::path(*path).parent_path();
  for (std::size_t i = 1; i < parts; ++i) folder = folder.parent_path();
  return folder.string();
}

PixelSize decodeImagePixelSize(const platform::Bytes& b) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The minimum sizes for PNG, GIF and BMP cover the last byte their branches read, here the
  // height's at 23; jpegSize checks as it walks.
  if (b.size() >= 24 && std::equal(std::begin(kPng), std::end(kPng), b.begin())) {
    if (!(b[12] == 'I' && b[13] == 'H' && b[14] == 'D' && b[15] == 'R')) {
      unreadable("PNG without IHDR");
    }
    return PixelSize{.width = be32(b, 16), .height = be32(b, 20)};
  }
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpegSize(b);
  if (b.size() >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8') {
    return PixelSize{.width = le16(b, 6), .height = le16(b, 8)};
  }
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
    const std::uint32_t header = le32(b, 14);
    // The 12-byte header stores 16-bit sizes; longer ones store signed 32-bit sizes.
    if (header == 12) return PixelSize{.width = le16(b, 18), .height = le16(b, 20)};
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));  // negative: stored top-down
    // Widened before negating, as the lowest 32-bit value has no positive counterpart in 32 bits.
    return PixelSize{.width = width, .height = height < 0 ? -std::int64_t{height} : height};
  }
  unreadable("unknown format");
}

std::optional<double> decodeAspectRatio(const platform::Bytes& bytes) {
  const PixelSize size = decodeImagePixelSize(bytes);
  // Keeps a zero height out of the division and drops a negative BMP width.
  if (size.width < 1 || size.height < 1) return std::nullopt;
  return static_cast<double>(size.width) / static_cast<double>(size.height);
}

}  // namespace zt::app
