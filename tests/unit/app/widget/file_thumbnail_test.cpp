// The 50-px file thumbnails: which source wins, and every missing source ends in the icon.

#include "app/widget/file_thumbnail.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>

#include "app/widget/chat/chat_media_preview.h"
#include "tests/support/qt_eventually.h"
#include "tests/support/temp_folder.h"

namespace zt::app {
namespace {

using common::FileType;

// Encodes a single-colour picture as PNG in memory. The size and colour chosen by a test let it
// recognise later which source was drawn.
QByteArray pngBytes(QSize size, QColor color) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(FileThumbnailTest, BytesInMemoryWinOverThePath) {
  zt::testing::TempFolder folder;
  // The file is a valid 8 by 8 picture while the bytes hold 20 by 10, so the size of the result
  // tells which source was used.
  const QString path = QString::fromStdString((folder.path() / "other.png").string());
  QImage(8, 8, QImage::Format_ARGB32).save(path);
  SmartFileThumbnail thumb(pngBytes({20, 10}, Qt::red), path, FileType::image);
  EXPECT_EQ(thumb.picture().size(), QSize(20, 10));
  EXPECT_EQ(thumb.size(), QSize(kFileThumbnailSide, kFileThumbnailSide));
}

TEST(FileThumbnailTest, AnApplicationIconSitsSmallInAFiftyPixelMargin) {
  SmartFileThumbnail thumb(pngBytes({48, 48}, Qt::green), std::nullopt, FileType::apk);
  // The 48-pixel icon gets 50 pixels on each side: 48 + 2 * 50 = 148. Pixel (10, 10) lies in the
  // transparent margin and (74, 74) in the middle of the icon.
  EXPECT_EQ(thumb.picture().size(), QSize(148, 148));
  EXPECT_EQ(thumb.picture().pixelColor(10, 10).alpha(), 0);
  EXPECT_EQ(thumb.picture().pixelColor(74, 74), QColor(Qt::green));
}

TEST(FileThumbnailTest, AnImagePathPreviewsAndEveryMissingSourceShowsTheIcon) {
  zt::testing::TempFolder folder;
  const QString image = QString::fromStdString((folder.path() / "photo.png").string());
  QImage big(400, 200, QImage::Format_ARGB32);
  big.fill(Qt::blue);
  ASSERT_TRUE(big.save(image));
  SmartFileThumbnail preview(std::nullopt, image, FileType::image);
  // The preview from a path may arrive later, so events are pumped until it is there.
  ASSERT_TRUE(zt::testing::pumpUntil([&] { return !preview.picture().isNull(); }));

  const QString deleted = QString::fromStdString((folder.path() / "gone.png").string());
  SmartFileThumbnail missing(std::nullopt, deleted, FileType::image);
  SmartFileThumbnail notYet(std::nullopt, std::nullopt, FileType::image);  // not received yet
  // The path leads to a picture that loads, so only the file type can keep the preview away.
  SmartFileThumbnail pdf(std::nullopt, image, FileType::pdf);  // only images and videos preview
  SmartFileThumbnail broken(QByteArray("not a picture"), std::nullopt, FileType::image);
  // The condition is never true, so this pumps events for the full 300 ms and gives a wrong late
  // preview time to appear before its absence is checked.
  zt::testing::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
  for (SmartFileThumbnail* t : {&missing, &notYet, &pdf, &broken}) {
    EXPECT_TRUE(t->picture().isNull());
    EXPECT_FALSE(t->showsPlayMark());
  }
}

TEST(FileThumbnailTest, AVideoShowsTheStillOfTheThumbnailChannelWithAPlayMark) {
  MediaPreviewCache& cache = MediaPreviewCache::instance();
  // Answers by file name alone, so neither video has to exist. Empty bytes stand for a video
  // without a frame.
  cache.setVideoThumbnailLoader([](const QString& path, std::function<void(QByteArray)> done) {
    done(path.endsWith(QStringLiteral("still.mp4")) ? pngBytes({64, 36}, Qt::gray) : QByteArray());
  });
  SmartFileThumbnail still(std::nullopt, QStringLiteral("/videos/still.mp4"), FileType::video);
  SmartFileThumbnail none(std::nullopt, QStringLiteral("/videos/none.mp4"), FileType::video);
  EXPECT_TRUE(zt::testing::pumpUntil([&] { return still.showsPlayMark(); }));
  EXPECT_FALSE(still.picture().isNull());
  EXPECT_TRUE(none.picture().isNull());  // no frame: the movie icon
  EXPECT_FALSE(none.showsPlayMark());
  // The cache is shared by the whole process; without this reset the loader would stay in place
  // for later tests.
  cache.setVideoThumbnailLoader({});
}

}  // namespace
}  // namespace zt::app
