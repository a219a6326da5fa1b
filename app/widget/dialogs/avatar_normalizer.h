#pragma once
// Turns a picked picture into the avatar every peer shows: the centre square, turned upright
// by its EXIF orientation, scaled to 128 x 128 and stored as a Base64 JPEG (quality 82).
// Large files and pictures with too many pixels are refused before they are decoded.

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>

namespace zt::app {

inline constexpr int kAvatarSide = 128;
inline constexpr int kAvatarJpegQuality = 82;
// A phone photo is a few MB; anything far above is no avatar.
inline constexpr std::int64_t kMaxAvatarFileBytes = 20LL * 1024 * 1024;
// 8000 x 6000: beyond it decoding alone would take hundreds of MB.
inline constexpr std::int64_t kMaxAvatarPixels = 48'000'000;

// The centre square of a picture of that size; an odd margin rounds toward zero.
QRect avatarCropRect(QSize size);

// None when the bytes are no picture (the format is told by the content), too large or
// encode to nothing.
std::optional<QString> normalizeAvatar(const QByteArray& bytes);

// Reads the file (refusing one above kMaxAvatarFileBytes) and normalizes it. Throws
// std::runtime_error when the file cannot be read.
std::optional<QString> normalizeAvatarFile(const QString& path);

}  // namespace zt::app
