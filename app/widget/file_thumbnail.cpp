/*
 * Shows one picture per widget, fixed at construction or delivered later by the preview cache.
 * Bytes are decoded on the spot and end the search; otherwise an image's or video's path becomes a
 * cache key, and that entry is requested and read through takeFromCache, at once and again
 * whenever the cache reports a change to it. paintEvent uses just the stored picture, play mark
 * and type, so a null picture is what brings up the type icon.
 */
#include "app/widget/file_thumbnail.h"

#include <QPainter>
#include <QPainterPath>

#include "app/widget/chat/chat_media_preview.h"
#include "app/widget/shell_icons.h"

namespace zt::app {

namespace {

constexpr double kCornerRadius = 10;
constexpr int kApkMargin = 50;  // an application icon sits small in the middle

ShellIcon iconFor(common::FileType type) {
  switch (type) {
    case common::FileType::image:
      return ShellIcon::image;
    case common::FileType::video:
      return ShellIcon::movie;
    case common::FileType::pdf:
      return ShellIcon::document;
    case common::FileType::text:
      return ShellIcon::subject;
    case common::FileType::apk:
      return ShellIcon::android;
    case common::FileType::other:
      break;
  }
  return ShellIcon::document;
}

// Widens the picture in its own pixels, before any scaling: a 192-pixel icon with a margin of 50
// becomes 292 wide and covers about 33 of the square's 50 pixels. The border is transparent, so
// the background drawn by paintEvent shows through.
QImage withMargin(const QImage& image, int margin) {
  QImage out(image.width() + 2 * margin, image.height() + 2 * margin, QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.drawImage(margin, margin, image);
  return out;
}

}  // namespace

QIcon fileTypeIcon(common::FileType type, QColor color, int size) {
  return shellIcon(iconFor(type), color, size);
}

SmartFileThumbnail::SmartFileThumbnail(std::optional<QByteArray> bytes, std::optional<QString> path,
                                       common::FileType type, QWidget* parent)
    : QWidget(parent), _type(type) {
  setFixedSize(kFileThumbnailSide, kFileThumbnailSide);
  if (bytes) {
    QImage image = QImage::fromData(*bytes);
    // A null image must stay null: with margins added it would turn into an empty 100 x 100
    // picture and hide the type icon.
    if (!image.isNull() && type == common::FileType::apk) image = withMargin(image, kApkMargin);
    _picture = image;
    return;
  }
  const bool previewable = type == common::FileType::image || type == common::FileType::video;
  if (!path || path->isEmpty() || !previewable) return;
  // The chat's preview cache makes (and shares) the scaled picture or the video's still.
  MediaPreviewCache& cache = MediaPreviewCache::instance();
  _cacheKey = MediaPreviewCache::cacheKey(type, *path);
  // Connected before the request, so that a change reported during it is not missed; the direct
  // read after the request covers an entry that is ready already.
  connect(&cache, &MediaPreviewCache::entryChanged, this, [this](const QString& key) {
    if (key == _cacheKey) takeFromCache();
  });
  cache.request(type, *path, true);
  takeFromCache();
}

void SmartFileThumbnail::takeFromCache() {
  const MediaPreviewEntry entry = MediaPreviewCache::instance().peek(_cacheKey);
  _picture = entry.state == MediaPreviewEntry::State::ready ? entry.image : QImage();
  _playMark = _type == common::FileType::video && !_picture.isNull();
  update();
}

void SmartFileThumbnail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF square(0, 0, kFileThumbnailSide, kFileThumbnailSide);
  QPainterPath clip;
  clip.addRoundedRect(square, kCornerRadius, kCornerRadius);
  p.fillPath(clip, palette().color(QPalette::AlternateBase));
  const QRect iconRect((kFileThumbnailSide - kFileTypeIconSize) / 2,
                       (kFileThumbnailSide - kFileTypeIconSize) / 2, kFileTypeIconSize,
                       kFileTypeIconSize);
  if (_picture.isNull()) {
    fileTypeIcon(_type, palette().color(QPalette::Text), kFileTypeIconSize).paint(&p, iconRect);
    return;
  }
  // Cover the square, keeping the proportions; what overflows is clipped.
  p.setClipPath(clip);
  // A 200 x 100 picture is scaled to 100 x 50 and drawn from x = -25, so 25 pixels are cut off on
  // each side.
  const QSizeF size = QSizeF(_picture.size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
  p.drawImage(
      QRectF(QPointF((square.width() - size.width()) / 2, (square.height() - size.height()) / 2),
             size),
      _picture);
  if (_playMark) shellIcon(ShellIcon::playCircle, Qt::white, kFileTypeIconSize).paint(&p, iconRect);
}

}  // namespace zt::app
