#include "app/widget/chat/chat_media_preview.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cmath>
#include <vector>

namespace zt::app {
namespace {

using State = MediaPreviewEntry::State;

TEST(ChatMediaPreviewTest, SizesFollowTheAspectRatio) {
  struct Case {
    const char* name;
    double ratio;
    double width, height;
  };
  const std::vector<Case> cases = {
      {"square", 1.0, 220, 220},
      {"16:9", 16.0 / 9, 220, 123.75},
      {"3:4", 3.0 / 4, 150, 200},
      {"9:16", 9.0 / 16, 146.25, 260},
      {"1:2 capped at 260", 0.5, 130, 260},
      {"no ratio", 0, 220, 220},
      {"negative ratio", -2, 220, 220},
      {"not a number", std::nan(""), 220, 220},
  };
  for (const Case& c : cases) {
    const QSizeF size = mediaPreviewSize(c.ratio);
    EXPECT_DOUBLE_EQ(size.width(), c.width) << c.name;
    EXPECT_DOUBLE_EQ(size.height(), c.height) << c.name;
  }
  // While loading: the known ratio, else the 220 x 140 fallback.
  EXPECT_EQ(mediaPreviewSizeFor({}, 0.5), QSizeF(130, 260));
  EXPECT_EQ(mediaPreviewSizeFor({}, 0), QSizeF(220, 140));
  EXPECT_EQ(mediaPreviewSizeFor({.state = State::ready, .ratio = 1}, 0.5), QSizeF(220, 220))
      << "a loaded picture follows its own ratio";
}

class MediaPreviewCacheTest : public ::testing::Test {
 protected:
  QString writeImage(const QString& name, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QString path = QDir(_dir.path()).filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }
  QString writeBytes(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(_dir.path()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  MediaPreviewEntry loaded(MediaPreviewCache& cache, common::FileType type, const QString& path) {
    QSignalSpy changed(&cache, &MediaPreviewCache::entryChanged);
    const MediaPreviewEntry first = cache.request(type, path);
    if (first.state != State::loading) return first;
    EXPECT_TRUE(changed.wait(5000));
    return cache.peek(MediaPreviewCache::cacheKey(type, path));
  }
  QTemporaryDir _dir;
};

TEST_F(MediaPreviewCacheTest, KeepsScaledCopiesAndLoadsAFileOnceForAllItsPreviews) {
  MediaPreviewCache cache(64 << 20);
  const QString path = writeImage("big.png", 2000, 1500);
  QSignalSpy changed(&cache, &MediaPreviewCache::entryChanged);
  EXPECT_EQ(cache.request(common::FileType::image, path).state, State::loading);
  EXPECT_EQ(cache.request(common::FileType::image, path).state, State::loading);
  ASSERT_TRUE(changed.wait(5000));
  EXPECT_EQ(cache.loadsStarted(), 1);
  const MediaPreviewEntry entry = cache.request(common::FileType::image, path);
  EXPECT_EQ(entry.state, State::ready);
  EXPECT_DOUBLE_EQ(entry.ratio, 4.0 / 3);
  EXPECT_LE(entry.image.width(), 440) << "a scaled copy, not the 2000 px original";
  EXPECT_EQ(cache.cachedBytes(), entry.image.sizeInBytes());
  EXPECT_EQ(cache.loadsStarted(), 1);
  // An image and a video at one path are different entries; no path means no load.
  EXPECT_NE(MediaPreviewCache::cacheKey(common::FileType::image, path),
            MediaPreviewCache::cacheKey(common::FileType::video, path));
  EXPECT_EQ(cache.request(common::FileType::image, QString()).state, State::none);
  EXPECT_EQ(cache.loadsStarted(), 1);
}

TEST_F(MediaPreviewCacheTest, DropsTheLeastRecentlyUsedPicturesBeyondItsByteBound) {
  // Each 100 x 100 RGB32 copy takes 40,000 bytes; room for two.
  MediaPreviewCache cache(90000);
  const QString a = writeImage("a.png", 100, 100);
  const QString b = writeImage("b.png", 100, 100);
  const QString c = writeImage("c.png", 100, 100);
  loaded(cache, common::FileType::image, a);
  loaded(cache, common::FileType::image, b);
  cache.request(common::FileType::image, a);  // a is used again: b is now the oldest
  loaded(cache, common::FileType::image, c);
  EXPECT_LE(cache.cachedBytes(), cache.maxBytes());
  EXPECT_EQ(cache.peek(MediaPreviewCache::cacheKey(common::FileType::image, a)).state,
            State::ready);
  EXPECT_EQ(cache.peek(MediaPreviewCache::cacheKey(common::FileType::image, b)).state, State::none);
  EXPECT_EQ(cache.peek(MediaPreviewCache::cacheKey(common::FileType::image, c)).state,
            State::ready);
}

TEST_F(MediaPreviewCacheTest, FailedLoadsEndInTheFallbackAndAreRetriedOnlyByANewPreview) {
  MediaPreviewCache cache(1 << 20);
  const QString missing = QDir(_dir.path()).filePath("gone.png");
  EXPECT_EQ(loaded(cache, common::FileType::image, missing).state, State::failed);
  EXPECT_EQ(cache.request(common::FileType::image, missing).state, State::failed);
  EXPECT_EQ(cache.loadsStarted(), 1) << "a repaint does not read the file again";
  writeImage("gone.png", 30, 10);
  EXPECT_EQ(cache.request(common::FileType::image, missing, /*retryFailed=*/true).state,
            State::loading);
  QSignalSpy changed(&cache, &MediaPreviewCache::entryChanged);
  ASSERT_TRUE(changed.wait(5000));
  EXPECT_DOUBLE_EQ(cache.peek(MediaPreviewCache::cacheKey(common::FileType::image, missing)).ratio,
                   3.0);

  // Bytes that are no picture are kept and drawn at ratio 1; a video without a thumbnail source
  // fails.
  const QString junk = writeBytes("junk.jpg", "not a picture");
  const MediaPreviewEntry entry = loaded(cache, common::FileType::video, junk);
  EXPECT_EQ(entry.state, State::failed);
  const MediaPreviewEntry image = loaded(cache, common::FileType::image, junk);
  EXPECT_EQ(image.state, State::ready);
  EXPECT_TRUE(image.image.isNull());
  EXPECT_EQ(mediaPreviewSizeFor(image, 0.5), QSizeF(220, 220));
}

TEST_F(MediaPreviewCacheTest, VideosAskTheThumbnailSource) {
  MediaPreviewCache cache(1 << 20);
  QImage frame(160, 90, QImage::Format_RGB32);
  frame.fill(Qt::green);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  frame.save(&buffer, "PNG");
  QStringList asked;
  cache.setVideoThumbnailLoader([&](const QString& path, std::function<void(QByteArray)> done) {
    asked << path;
    done(png);
  });
  const MediaPreviewEntry entry = loaded(cache, common::FileType::video, "/v/clip.mp4");
  EXPECT_EQ(asked, QStringList{"/v/clip.mp4"});
  EXPECT_EQ(entry.state, State::ready);
  EXPECT_DOUBLE_EQ(entry.ratio, 16.0 / 9);
}

}  // namespace
}  // namespace zt::app

namespace zt::app {
namespace {

TEST_F(MediaPreviewCacheTest, APreviewWidgetTakesTheKnownRatioUntilThePictureHasLoaded) {
  const QString path = writeImage("tall.png", 90, 160);
  ChatMediaPreview preview;
  preview.setMedia(path, common::FileType::image, 1.0);
  EXPECT_EQ(preview.sizeHint(), QSize(220, 220)) << "the message's ratio while loading";
  QSignalSpy changed(&MediaPreviewCache::instance(), &MediaPreviewCache::entryChanged);
  ASSERT_TRUE(changed.wait(5000));
  EXPECT_EQ(preview.sizeHint(), QSize(146, 260)) << "then the picture's own 9:16";

  ChatMediaPreview empty;
  empty.setMedia(QString(), common::FileType::image, 0);
  EXPECT_EQ(empty.sizeHint(), QSize(220, 140)) << "no path: the fallback, and no load";
}

}  // namespace
}  // namespace zt::app
