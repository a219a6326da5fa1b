#pragma once
// Pure helpers of the chat actions: conversation ids, the UTF-8 check of sent texts, folder
// detection over the files of a send, the file type guessed from a name, and the pixel size of
// the first frame of a PNG, JPEG, GIF or BMP picture (read from its header; nothing else of
// the picture is decoded).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/model/dto/file_type.h"
#include "platform/codec/bytes.h"

namespace zt::app {

// Without leading and trailing white space.
std::string trimmedText(const std::string& text);

// "fp:" + trimmed fingerprint, else "ip:" + trimmed IP, else "alias:" + trimmed lower alias.
std::string conversationIdFor(const std::string& alias, const std::string& peerFingerprint,
                              const std::optional<std::string>& peerIp);
std::string groupConversationId(const std::string& groupId);

// The bytes as UTF-8 text; "[Text]" when they are not valid UTF-8.
std::string decodeChatText(const platform::Bytes& bytes);

// image for bmp, jpg, jpeg, heic, png, gif, svg, dng; video for mp4, mov; pdf, txt, apk; else
// other. Case-insensitive.
common::FileType guessFileTypeOfName(const std::string& name);

// The local folder `root` of a file named "<root>/a/b.txt" at `path`: the path's parent, one
// more parent per further sub-folder. None for a missing or "content://" path or a name not
// under the root.
std::optional<std::string> folderPathOf(const std::string& name,
                                        const std::optional<std::string>& path,
                                        const std::string& root);

struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Throws std::runtime_error for bytes that are not a picture of a known format.
PixelSize decodeImagePixelSize(const platform::Bytes& bytes);

// Width / height; none when either is below 1. Throws as decodeImagePixelSize.
std::optional<double> decodeAspectRatio(const platform::Bytes& bytes);

}  // namespace zt::app
