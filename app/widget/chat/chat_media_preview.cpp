/*
 * Loads, caches and paints the previews of image and video messages. ChatMediaPreview asks the
 * cache for an entry and gets a ready or a loading one. A load fetches the encoded bytes, decodes
 * them to a small copy on a pool thread and queues the result back to the cache's thread, where
 * store() files it and emits entryChanged. The widgets then pick up the entry for their own key
 * and resize. The cache's maps have no lock, so request() and the other cache methods belong on
 * the thread the cache lives in.
 */
#include "app/widget/chat/chat_media_preview.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

namespace zt::app {

namespace {

// Scaled copies keep twice the largest preview's pixels, enough for a 2x screen.
constexpr int kScaledMaxWidth = 2 * static_cast<int>(kPreviewLandscapeWidth);
// Together with the width this makes a box of 440 x 520 pixels, so a 4000 x 3000 photo is kept as
// 440 x 330.
constexpr int kScaledMaxHeight = 2 * static_cast<int>(kPreviewMaxHeight);
// At four bytes per pixel a 440 x 330 copy takes 580,800 bytes, so about 86 of them fit.
constexpr qsizetype kDefaultCacheBytes = 48 * 1024 * 1024;
constexpr double kIconSize = 36;

struct Decoded {
  QImage image;
  double ratio = 1;
};

// Runs on a pool thread: QImage (unlike QPixmap) may be made there.
Decoded decodeScaled(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  Decoded decoded;
  // Asks for the size without decoding the picture. Formats that cannot tell give an invalid size,
  // and the ratio is then taken from the decoded image below.
  const QSize size = reader.size();
  if (size.width() > 0 && size.height() > 0) {
    decoded.ratio = static_cast<double>(size.width()) / size.height();
    const QSize target = size.scaled(QSize(kScaledMaxWidth, kScaledMaxHeight), Qt::KeepAspectRatio);
    // scaled() also enlarges: 100 x 50 would become 440 x 220. The test leaves small pictures at
    // their own size. The scaled size has to be set before read(), so that the reader delivers the
    // reduced picture directly.
    if (target.width() < size.width()) reader.setScaledSize(target);
  }
  decoded.image = reader.read();
  // A ratio of 1 means either unknown or square; working it out again does no harm to a square.
  if (!decoded.image.isNull() && decoded.ratio == 1 && decoded.image.height() > 0) {
    decoded.ratio = static_cast<double>(decoded.image.width()) / decoded.image.height();
  }
  return decoded;
}

// With the mark size of 36 the triangle is 27 high and reaches 9.9 left and 14.4 right of the
// centre, which makes up for its heavier left side.
void paintPlayMark(QPainter& painter, QPointF center) {
  const double s = kIconSize / 2;
  QPainterPath triangle;
  triangle.moveTo(center.x() - 0.55 * s, center.y() - 0.75 * s);
  triangle.lineTo(center.x() + 0.8 * s, center.y());
  triangle.lineTo(center.x() - 0.55 * s, center.y() + 0.75 * s);
  triangle.closeSubpath();
  painter.fillPath(triangle, Qt::white);
}

// Leaves the painter's pen and brush changed; paintMediaPreview() restores them.
void paintImageMark(QPainter& painter, QPointF center) {
  const double s = kIconSize / 2;
  const QRectF frame(center.x() - s * 0.85, center.y() - s * 0.7, s * 1.7, s * 1.4);
  painter.setPen(QPen(Qt::white, 2.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(frame, 3, 3);
  QPainterPath hills;
  hills.moveTo(frame.left() + 3, frame.bottom() - 3);
  hills.lineTo(frame.left() + frame.width() * 0.38, frame.top() + frame.height() * 0.45);
  hills.lineTo(frame.left() + frame.width() * 0.6, frame.top() + frame.height() * 0.7);
  hills.lineTo(frame.left() + frame.width() * 0.75, frame.top() + frame.height() * 0.55);
  hills.lineTo(frame.right() - 3, frame.bottom() - 3);
  hills.closeSubpath();
  painter.fillPath(hills, Qt::white);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(
      QPointF(frame.right() - frame.width() * 0.27, frame.top() + frame.height() * 0.3), 2.5, 2.5);
}

}  // namespace

QSizeF mediaPreviewSize(double ratio, double landscapeWidth, double portraitWidth,
                        double maxHeight) {
  // Written as a negation so that NaN is caught too. An infinite ratio would otherwise give a
  // height of 0.
  if (!(ratio > 0) || !std::isfinite(ratio)) ratio = 1;
  double width = ratio >= 1 ? landscapeWidth : portraitWidth;
  double height = width / ratio;
  // A 16:9 video gives 220 x 123.75 and stays as it is. A 9:16 one would be 150 x 266.7, so it is
  // cut to a height of 260 and a width of 146.25, which keeps the ratio.
  if (height > maxHeight) {
    height = maxHeight;
    width = ratio * maxHeight;
  }
  return {width, height};
}

// Using the known ratio during the load gives the row its final size early, so the list does not
// jump when the picture arrives.
QSizeF mediaPreviewSizeFor(const MediaPreviewEntry& entry, double knownRatio) {
  if (entry.state == MediaPreviewEntry::State::ready) return mediaPreviewSize(entry.ratio);
  if (knownRatio > 0) return mediaPreviewSize(knownRatio);
  return kPreviewFallbackSize;
}

MediaPreviewCache::MediaPreviewCache(qsizetype maxBytes, QObject* parent)
    : QObject(parent), _maxBytes(maxBytes) {}

// The instance is never deleted, so it outlives widgets and pool jobs at exit. It lives in the
// thread of the first call, where the results are delivered, so that call belongs on the Qt
// thread.
MediaPreviewCache& MediaPreviewCache::instance() {
  static auto* cache = new MediaPreviewCache(kDefaultCacheBytes);
  return *cache;
}

// The type is part of the key because the same path is loaded differently as an image and as a
// video.
QString MediaPreviewCache::cacheKey(common::FileType type, const QString& path) {
  if (path.isEmpty()) return {};
  const char* name = type == common::FileType::image   ? "image"
                     : type == common::FileType::video ? "video"
                                                       : "other";
  return QString::fromLatin1(name) + QLatin1Char(':') + path;
}

// Does not count as a use: the order in which entries are dropped stays the same.
MediaPreviewEntry MediaPreviewCache::peek(const QString& key) const {
  const auto found = _entries.constFind(key);
  return found == _entries.cend() ? MediaPreviewEntry{} : *found;
}

MediaPreviewEntry MediaPreviewCache::request(common::FileType type, const QString& path,
                                             bool retryFailed) {
  const QString key = cacheKey(type, path);
  if (key.isEmpty()) return {};
  if (const auto found = _entries.constFind(key); found != _entries.cend()) {
    // Only a failed entry can be loaded again. A loading one is returned as it is, so a second
    // caller joins the running load, and a ready one is served even if the file has changed since.
    const bool retry = retryFailed && found->state == MediaPreviewEntry::State::failed;
    if (!retry) {
      if (found->state == MediaPreviewEntry::State::ready) touch(key);
      return *found;
    }
  }
  MediaPreviewEntry loading;
  loading.state = MediaPreviewEntry::State::loading;
  // Entered before the load starts, because store() drops results for keys it does not find.
  _entries.insert(key, loading);
  ++_loadsStarted;
  QPointer<MediaPreviewCache> self(this);
  auto done = [self, key](QByteArray bytes) {
    // Decoding stays off the Qt thread; the result is stored on it.
    QThreadPool::globalInstance()->start([self, key, bytes = std::move(bytes)] {
      const Decoded decoded = bytes.isEmpty() ? Decoded{} : decodeScaled(bytes);
      const bool empty = bytes.isEmpty();
      if (!self) return;
      // The queued call moves the result to the cache's thread, so the entries are changed there
      // and not on the pool thread. It also means that entryChanged comes after request() has
      // returned, however fast the loader answers.
      QMetaObject::invokeMethod(
          self.data(),
          [self, key, decoded, empty] {
            if (!self) return;
            MediaPreviewEntry entry;
            // Only missing bytes count as failed. Bytes that do not decode give a ready entry with
            // a null image, painted as the fallback surface and not loaded again by a retry.
            entry.state =
                empty ? MediaPreviewEntry::State::failed : MediaPreviewEntry::State::ready;
            entry.image = decoded.image;
            entry.ratio = decoded.ratio;
            self->store(key, std::move(entry));
          },
          Qt::QueuedConnection);
    });
  };
  if (type == common::FileType::image) {
    QThreadPool::globalInstance()->start([path, done] {
      QFile file(path);
      done(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    });
  } else if (type == common::FileType::video && _videoLoader) {
    _videoLoader(path, done);
  } else {
    // Other types, and videos while no loader is set, fail by the same route: the caller first
    // sees loading, then gets entryChanged.
    done({});
  }
  return loading;
}

void MediaPreviewCache::store(const QString& key, MediaPreviewEntry entry) {
  if (!_entries.contains(key)) return;  // forgotten meanwhile
  // Only ready entries count towards the bytes and the recent list. A key is not in the list yet
  // at this point, since a load starts only for a missing or failed entry.
  if (entry.state == MediaPreviewEntry::State::ready) {
    _bytes += entry.image.sizeInBytes();
    _recent.push_back(key);
  }
  _entries.insert(key, std::move(entry));
  // Least recently used first; the newest entry stays even when it alone is over the bound.
  while (_bytes > _maxBytes && _recent.size() > 1) {
    // Copied, not referenced, since the next line erases the element. The size is subtracted while
    // the entry still exists.
    const QString oldest = _recent.front();
    _recent.erase(_recent.begin());
    _bytes -= _entries.value(oldest).image.sizeInBytes();
    _entries.remove(oldest);
  }
  // Sent for failures too. Dropped entries are not announced; a widget showing one keeps its own
  // copy and goes on painting it.
  emit entryChanged(key);
}

void MediaPreviewCache::touch(const QString& key) {
  const auto found = std::find(_recent.begin(), _recent.end(), key);
  // The last key is already the most recent, so nothing needs to move.
  if (found == _recent.end() || found + 1 == _recent.end()) return;
  _recent.erase(found);
  _recent.push_back(key);
}

// Failed entries hold no bytes and are not in the recent list, so nothing else needs adjusting. No
// load starts here; the next request() does that.
void MediaPreviewCache::forgetFailures() {
  for (auto it = _entries.begin(); it != _entries.end();) {
    if (it->state == MediaPreviewEntry::State::failed) {
      it = _entries.erase(it);
    } else {
      ++it;
    }
  }
}

// Videos that failed before the loader was set stay failed until a retry or forgetFailures().
void MediaPreviewCache::setVideoThumbnailLoader(VideoThumbnailLoader loader) {
  _videoLoader = std::move(loader);
}

void paintMediaPreview(QPainter& painter, const QRectF& rect, const MediaPreviewEntry& entry,
                       common::FileType type) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(rect, kPreviewCornerRadius, kPreviewCornerRadius);
  painter.setClipPath(clip);
  const bool video = type == common::FileType::video;
  const bool picture = entry.state == MediaPreviewEntry::State::ready && !entry.image.isNull();
  if (picture) {
    // Cover the area, cutting what does not fit.
    const QSizeF scaled =
        QSizeF(entry.image.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
    // A 440 x 330 picture in a 220 x 220 area is drawn 293.3 wide, and the clip cuts about 36.7
    // from each side.
    const QRectF target(rect.center().x() - scaled.width() / 2,
                        rect.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
    painter.drawImage(target, entry.image);
    if (video) {
      QLinearGradient shade(rect.topLeft(), rect.bottomLeft());
      shade.setColorAt(0, QColor(0, 0, 0, 33));
      shade.setColorAt(1, QColor(0, 0, 0, 69));
      painter.fillRect(rect, shade);
      paintPlayMark(painter, rect.center());
    }
  } else {
    // Reached while loading, after a failure and for a ready entry without a picture.
    painter.fillRect(rect, QColor(0x33, 0x41, 0x55));
    if (video) {
      paintPlayMark(painter, rect.center());
    } else {
      paintImageMark(painter, rect.center());
    }
  }
  painter.restore();
}

// With a fixed size policy the layout follows sizeHint() exactly, so each change of entry or ratio
// calls updateGeometry().
ChatMediaPreview::ChatMediaPreview(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(&MediaPreviewCache::instance(), &MediaPreviewCache::entryChanged, this,
          [this](const QString& key) {
            // Each preview hears about every key. Comparing with the current file also discards a
            // late result for a file shown earlier.
            if (key != MediaPreviewCache::cacheKey(_fileType, _filePath)) return;
            _entry = MediaPreviewCache::instance().peek(key);
            updateGeometry();
            update();
          });
}

void ChatMediaPreview::setMedia(const QString& filePath, common::FileType fileType,
                                double aspectRatio) {
  // Compared before the members are overwritten. Calling again with the same failed file does not
  // retry it, whereas a new widget starts at none and does.
  const bool reload = filePath != _filePath || fileType != _fileType ||
                      _entry.state == MediaPreviewEntry::State::none;
  _filePath = filePath;
  _fileType = fileType;
  _aspectRatio = aspectRatio;
  if (reload) {
    const bool media = fileType == common::FileType::image || fileType == common::FileType::video;
    _entry = media ? MediaPreviewCache::instance().request(fileType, filePath, true)
                   : MediaPreviewEntry{};
  }
  updateGeometry();
  update();
}

// Rounded to whole pixels, so 123.75 becomes 124, while paintEvent() draws with the exact size.
QSize ChatMediaPreview::sizeHint() const {
  return mediaPreviewSizeFor(_entry, _aspectRatio).toSize();
}

void ChatMediaPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QSizeF size = mediaPreviewSizeFor(_entry, _aspectRatio);
  paintMediaPreview(painter, QRectF(QPointF(0, 0), size), _entry, _fileType);
}

}  // namespace zt::app
