/*
 * Decodes Base64 avatar text and paints it as a circle. The widget decodes in setAvatarBase64()
 * and keeps its own picture; decodedAvatar() answers from one cache shared by its callers, keyed
 * by the text. Both results go to paintDeviceAvatar(), which looks at hasBytes before it looks at
 * the name. The cache has no lock, so decodedAvatar() must be called from one thread.
 */
#include "app/widget/chat/device_avatar.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace zt::app {

namespace {

// Decoded avatars kept for the rows of the message list; bounded by pixel bytes.
constexpr qsizetype kAvatarCacheBytes = 8 * 1024 * 1024;
// Scaling covers a square of this side, so the shorter side ends at 128 and the longer may exceed
// it: 400x200 becomes 256x128.
constexpr int kAvatarDecodeSide = 128;

QImage decodePicture(const QByteArray& bytes) {
  QImage image = QImage::fromData(bytes);
  if (image.isNull()) return image;
  if (image.width() > kAvatarDecodeSide || image.height() > kAvatarDecodeSide) {
    image = image.scaled(kAvatarDecodeSide, kAvatarDecodeSide, Qt::KeepAspectRatioByExpanding,
                         Qt::SmoothTransformation);
  }
  return image;
}

void paintIcon(QPainter& painter, QPointF center, double size, AvatarIcon icon, QColor color) {
  painter.save();
  const double s = size / 2;
  auto person = [&](QPointF c, double scale, bool outline) {
    const QRectF head(c.x() - 0.32 * s * scale, c.y() - 0.75 * s * scale, 0.64 * s * scale,
                      0.64 * s * scale);
    const QRectF body(c.x() - 0.7 * s * scale, c.y() + 0.05 * s * scale, 1.4 * s * scale,
                      1.2 * s * scale);
    QPainterPath shoulders;
    shoulders.moveTo(body.left(), c.y() + 0.7 * s * scale);
    // Starts at the left end of the ellipse and sweeps clockwise over the top, so just the upper
    // half of body becomes the shoulders.
    shoulders.arcTo(body, 180, -180);
    shoulders.closeSubpath();
    if (outline) {
      painter.setPen(QPen(color, std::max(1.0, size / 12)));
      painter.setBrush(Qt::NoBrush);
    } else {
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
    }
    painter.drawEllipse(head);
    painter.drawPath(shoulders);
  };
  switch (icon) {
    case AvatarIcon::person:
      person(center, 1, false);
      break;
    case AvatarIcon::personOutline:
      person(center, 1, true);
      break;
    case AvatarIcon::group:
      // Each figure is 1.05 s wide but the centres are 0.7 s apart, so the two overlap and merge
      // into one silhouette.
      person(center + QPointF(-0.35 * s, 0.05 * s), 0.75, false);
      person(center + QPointF(0.35 * s, 0.05 * s), 0.75, false);
      break;
  }
  painter.restore();
}

}  // namespace

std::optional<QString> DeviceAvatar::initials(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // One code point: a surrogate pair stays whole.
  const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
  // The result can be longer than the letter taken: ß becomes SS.
  return trimmed.left(length).toUpper();
}

std::optional<QByteArray> DeviceAvatar::decodeAvatarBytes(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // With the strict option one illegal character, such as a line break inside the text, fails the
  // whole decode instead of being skipped.
  const auto result =
      QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!result) return std::nullopt;
  // Non-Latin-1 characters became '?', which the strict decoder rejects as well.
  return *result;
}

DecodedAvatar decodedAvatar(const QString& avatarBase64) {
  static QCache<QString, DecodedAvatar> cache(kAvatarCacheBytes);
  if (avatarBase64.trimmed().isEmpty()) return {};
  if (const DecodedAvatar* hit = cache.object(avatarBase64)) return *hit;
  const auto bytes = DeviceAvatar::decodeAvatarBytes(avatarBase64);
  auto* decoded = new DecodedAvatar{bytes.has_value(), bytes ? decodePicture(*bytes) : QImage()};
  // Copied before insert(), because QCache owns the object from then on and deletes it at once if
  // its cost exceeds the limit. The copy shares the pixels.
  const DecodedAvatar copy = *decoded;
  // The cost is the pixel bytes: 128x128 at 4 bytes is 65536, so 128 such avatars fit. Texts that
  // fail to decode are stored too, at cost 1, and are not decoded again on each paint.
  cache.insert(avatarBase64, decoded, std::max<qsizetype>(1, copy.picture.sizeInBytes()));
  return copy;
}

void paintDeviceAvatar(QPainter& painter, QPointF center, const AvatarLook& look, bool hasBytes,
                       const QImage& picture, const QString& name) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double r = look.radius;
  const QRectF circle(center.x() - r, center.y() - r, 2 * r, 2 * r);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look.backgroundColor);
  painter.drawEllipse(circle);
  if (hasBytes) {
    if (!picture.isNull()) {
      QPainterPath clip;
      clip.addEllipse(circle);
      painter.setClipPath(clip);
      // Cover the circle, cutting the longer side.
      const QSizeF scaled =
          QSizeF(picture.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
      // A 256x128 picture in a circle of radius 16 is scaled to 64x32, and the clip cuts 16 pixels
      // from the left and right.
      const QRectF target(center.x() - scaled.width() / 2, center.y() - scaled.height() / 2,
                          scaled.width(), scaled.height());
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(target, picture);
    }
  } else if (const auto letter = DeviceAvatar::initials(name)) {
    QFont font = painter.font();
    font.setBold(true);
    // Radius 16 gives 10 pixels. The lower bound matters because QFont rejects a pixel size of
    // zero.
    font.setPixelSize(std::max(1, static_cast<int>(0.65 * r)));
    painter.setFont(font);
    painter.setPen(look.foregroundColor);
    painter.drawText(circle, Qt::AlignCenter, *letter);
  } else {
    paintIcon(painter, center, r, look.fallbackIcon, look.foregroundColor);
  }
  painter.restore();
}

DeviceAvatar::DeviceAvatar(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DeviceAvatar::setAvatarBase64(const QString& avatarBase64) {
  if (avatarBase64 == _avatarBase64) return;
  _avatarBase64 = avatarBase64;
  _avatarBytes = decodeAvatarBytes(avatarBase64);
  _picture = _avatarBytes ? decodePicture(*_avatarBytes) : QImage();
  update();
}

void DeviceAvatar::setName(const QString& name) {
  _name = name;
  update();
}

void DeviceAvatar::setLook(const AvatarLook& look) {
  _look = look;
  // sizeHint() depends on the radius, so the layout has to ask for it again.
  updateGeometry();
  update();
}

QSize DeviceAvatar::sizeHint() const {
  const int side = static_cast<int>(std::ceil(2 * _look.radius));
  return {side, side};
}

void DeviceAvatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Converted to QRectF first: the integer centre of a 32 pixel wide widget would be 15, not 16.
  paintDeviceAvatar(painter, QRectF(rect()).center(), _look, _avatarBytes.has_value(), _picture,
                    _name);
}

}  // namespace zt::app
