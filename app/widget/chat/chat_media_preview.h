#pragma once
// The preview of an image or video message: a rounded picture sized from the media's aspect
// ratio, a play mark on videos, a dark fallback surface while loading or when loading failed.
// Loads go through one process-wide cache of scaled copies, bounded by bytes (least recently
// used go first); two previews of one file share one load.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "common/model/dto/file_type.h"

class QPainter;

namespace zt::app {

inline constexpr double kPreviewLandscapeWidth = 220;
inline constexpr double kPreviewPortraitWidth = 150;
inline constexpr double kPreviewMaxHeight = 260;
inline constexpr double kPreviewCornerRadius = 10;
inline const QSizeF kPreviewFallbackSize(220, 140);

// Width and height for a width / height ratio (a ratio not above 0 counts as 1).
QSizeF mediaPreviewSize(double ratio, double landscapeWidth = kPreviewLandscapeWidth,
                        double portraitWidth = kPreviewPortraitWidth,
                        double maxHeight = kPreviewMaxHeight);

struct MediaPreviewEntry {
  enum class State { none, loading, ready, failed };
  State state = State::none;
  QImage image{};    // scaled copy; null when the bytes were no picture
  double ratio = 1;  // of the original's first frame; 1 when unknown
};

class MediaPreviewCache : public QObject {
  Q_OBJECT
 public:
  // Answers the encoded thumbnail of a video, empty when there is none; may answer on any
  // thread, once.
  using VideoThumbnailLoader =
      std::function<void(const QString& path, std::function<void(QByteArray)> done)>;

  explicit MediaPreviewCache(qsizetype maxBytes, QObject* parent = nullptr);
  static MediaPreviewCache& instance();

  // "image:<path>"; empty (never loaded) for an empty path.
  static QString cacheKey(common::FileType type, const QString& path);

  // The entry for the file, starting its load when it has none. A failed load stays failed
  // (a repainted row does not read the file again and again) unless retryFailed is set, as
  // it is for a newly created preview, or until forgetFailures.
  MediaPreviewEntry request(common::FileType type, const QString& path, bool retryFailed = false);
  MediaPreviewEntry peek(const QString& key) const;
  void forgetFailures();

  void setVideoThumbnailLoader(VideoThumbnailLoader loader);
  qsizetype cachedBytes() const { return _bytes; }
  qsizetype maxBytes() const { return _maxBytes; }
  int loadsStarted() const { return _loadsStarted; }

 signals:
  void entryChanged(const QString& key);

 private:
  void finish(const QString& key, QByteArray bytes);
  void store(const QString& key, MediaPreviewEntry entry);
  void touch(const QString& key);

  qsizetype _maxBytes;
  qsizetype _bytes = 0;
  int _loadsStarted = 0;
  QHash<QString, MediaPreviewEntry> _entries;  // ready, loading and failed
  std::vector<QString> _recent;                // ready keys, least recently used first
  VideoThumbnailLoader _videoLoader;
};

// Draws a preview into rect (already sized): the picture clipped to rounded corners, the dark
// gradient and play mark for videos, or the fallback surface with its icon.
void paintMediaPreview(QPainter& painter, const QRectF& rect, const MediaPreviewEntry& entry,
                       common::FileType type);
// The size a preview takes for an entry: the loaded ratio, else the known one, else 220 x 140.
QSizeF mediaPreviewSizeFor(const MediaPreviewEntry& entry, double knownRatio);

class ChatMediaPreview : public QWidget {
  Q_OBJECT
 public:
  explicit ChatMediaPreview(QWidget* parent = nullptr);

  // A change of path or type starts a new load through the cache; a ratio alone starts none.
  void setMedia(const QString& filePath, common::FileType fileType, double aspectRatio);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _filePath;
  common::FileType _fileType = common::FileType::image;
  double _aspectRatio = 0;
  MediaPreviewEntry _entry;
};

}  // namespace zt::app
