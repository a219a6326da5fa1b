/*
 * Decodes an untrusted-size picture under fixed limits and re-encodes its centre as a small JPEG
 * text. normalizeAvatarFile checks and reads the file, then passes the bytes to normalizeAvatar,
 * which crops, scales, flattens and encodes. Refused content gives none, while a read failure
 * throws.
 */
#include "app/widget/dialogs/avatar_normalizer.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <stdexcept>

namespace zt::app {

// For 101 x 60 the side is 60 and the origin is (20, 0), since 41 / 2 drops the half.
QRect avatarCropRect(QSize size) {
  const int side = std::min(size.width(), size.height());
  return QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side);
}

std::optional<QString> normalizeAvatar(const QByteArray& bytes) {
  if (bytes.size() > kMaxAvatarFileBytes) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);  // EXIF orientation
  const QSize stored = reader.size();
  // The width is widened to 64 bits before multiplying so that the product cannot overflow an int.
  if (stored.isValid() && std::int64_t(stored.width()) * stored.height() > kMaxAvatarPixels)
    return std::nullopt;
  // At four bytes per pixel the cap is 183 whole MB, plus one for the remainder, so 184. It also
  // covers formats that report no size up front. The setting is static in QImageReader and applies
  // to the whole process.
  reader.setAllocationLimit(int(kMaxAvatarPixels * 4 / (1024 * 1024)) + 1);
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  const QImage square =
      image.copy(avatarCropRect(image.size()))
          .scaled(kAvatarSide, kAvatarSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // JPEG has no transparency: transparent parts become white, not black.
  QImage opaque(kAvatarSide, kAvatarSide, QImage::Format_RGB32);
  opaque.fill(Qt::white);
  {
    // The block ends the painter before save() reads the image.
    QPainter painter(&opaque);
    painter.drawImage(0, 0, square);
  }
  QByteArray jpeg;
  QBuffer out(&jpeg);
  out.open(QIODevice::WriteOnly);
  if (!opaque.save(&out, "JPEG", kAvatarJpegQuality) || jpeg.isEmpty()) return std::nullopt;
  return QString::fromLatin1(jpeg.toBase64());
}

std::optional<QString> normalizeAvatarFile(const QString& path) {
  const QFileInfo info(path);
  if (info.exists() && info.size() > kMaxAvatarFileBytes) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("Cannot read " + path.toStdString());
  // Read one byte past the cap: a file that grew meanwhile is still refused.
  const QByteArray bytes = file.read(kMaxAvatarFileBytes + 1);
  if (file.error() != QFileDevice::NoError)
    throw std::runtime_error("Cannot read " + path.toStdString());
  return normalizeAvatar(bytes);
}

}  // namespace zt::app
