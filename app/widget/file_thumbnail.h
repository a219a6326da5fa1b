#pragma once
// The 50-px rounded square beside a file on the transfer screens: thumbnail bytes held in
// memory, else a preview made from the file's path (an image's pixels, a video's still from
// the program's thumbnail channel), else the icon of the file's type. Nothing fails loudly:
// every missing or undecodable source ends in the type icon.

#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <optional>

#include "common/model/dto/file_type.h"

namespace zt::app {

inline constexpr int kFileThumbnailSide = 50;
inline constexpr int kFileTypeIconSize = 32;

// The type icon: image, movie, document page, lines of text, android, a plain file.
QIcon fileTypeIcon(common::FileType type, QColor color, int size);

class SmartFileThumbnail : public QWidget {
  Q_OBJECT
 public:
  // bytes win over the path; a path gives a preview for images and videos only.
  SmartFileThumbnail(std::optional<QByteArray> bytes, std::optional<QString> path,
                     common::FileType type, QWidget* parent = nullptr);

  // What the square shows now: a picture, or (null) the type icon.
  const QImage& picture() const { return _picture; }
  bool showsPlayMark() const { return _playMark; }
  QSize sizeHint() const override { return {kFileThumbnailSide, kFileThumbnailSide}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void takeFromCache();

  common::FileType _type;
  QString _cacheKey;
  QImage _picture;
  bool _playMark = false;
};

}  // namespace zt::app
