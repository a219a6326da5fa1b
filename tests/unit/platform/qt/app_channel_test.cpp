// The program's method channel and its video thumbnails. The test video is made here with
// GStreamer (test pattern, JPEG frames in AVI: both in the installed good plugins).

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "platform/qt/channel/method_channel.h"
#include "platform/qt/host/program_arguments.h"
#include "platform/qt/media/video_thumbnail.h"

namespace zt::platform::qt {
namespace {

// A 640 × 360 clip of one second; false when the encoder plugins are missing.
bool makeTestVideo(const QString& path) {
  // Repeated calls to gst_init do no harm, so each test that needs a clip can call this helper
  // without shared setup.
  gst_init(nullptr, nullptr);
  // Ten frames at 10/1 give exactly one second. The path is quoted inside the description, because
  // the launch parser would otherwise split it at a space.
  const std::string description =
      "videotestsrc num-buffers=10 ! video/x-raw,width=640,height=360,framerate=10/1 ! jpegenc ! "
      "avimux ! filesink location=\"" +
      path.toStdString() + "\"";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    if (error) g_error_free(error);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits for the end of the stream, since avimux completes the file only then; stopping earlier
  // would leave a clip without its final index. The result is null after ten seconds without a
  // message, so a timeout counts as failure just like an error message.
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  // An element has to be back in the NULL state before its last reference goes; this also stops
  // the streaming threads and closes the file before the caller reads it.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

MethodCall thumbnailCall(QVariant arguments) {
  return {QString::fromUtf8(kGetVideoThumbnailMethod), std::move(arguments)};
}

TEST(AppChannelTest, VideoThumbnailIsAPngWithinTheRequestedBox) {
  QTemporaryDir dir;
  const QString video = dir.filePath(QStringLiteral("clip.avi"));
  ASSERT_TRUE(makeTestVideo(video));

  // This test goes through the messenger, so it covers looking up the handler by channel name as
  // well as the thumbnail itself. The next test calls the handler directly.
  MethodMessenger messenger;
  messenger.setHandler(QString::fromUtf8(kAppChannelName), handleAppChannelCall);
  const MethodResult result =
      messenger.invoke(QString::fromUtf8(kAppChannelName),
                       thumbnailCall(QVariantMap{{QStringLiteral("path"), video}}));
  ASSERT_EQ(result.kind, MethodResult::Kind::success);
  ASSERT_EQ(result.value.typeId(), QMetaType::QByteArray);
  const QByteArray png = result.value.toByteArray();
  EXPECT_TRUE(png.startsWith("\x89PNG"));
  const QImage image = QImage::fromData(png, "PNG");
  // The call names no size. 640 × 360 halved on both sides gives 320 × 180, so the 16:9 shape is
  // kept.
  EXPECT_EQ(image.size(), QSize(320, 180));
}

TEST(AppChannelTest, AnythingWithoutAThumbnailAnswersNull) {
  QTemporaryDir dir;
  const QString text = dir.filePath(QStringLiteral("notes.txt"));
  // The temporary stream closes at the end of this statement, so the text is on disk before a call
  // reads it.
  std::ofstream(text.toStdString()) << "not a video";
  // In order: no such file, an empty path, a path of the wrong type, no path at all, arguments
  // that are no map, a file that is no video, and a folder. A caller gets success with an invalid
  // QVariant for each of them, not an error kind.
  const std::vector<QVariant> arguments = {
      QVariantMap{{QStringLiteral("path"), dir.filePath(QStringLiteral("missing.mp4"))}},
      QVariantMap{{QStringLiteral("path"), QString()}},
      QVariantMap{{QStringLiteral("path"), 42}},
      QVariantMap{},
      QVariant(QStringLiteral("/not/a/map")),
      QVariantMap{{QStringLiteral("path"), text}},
      QVariantMap{{QStringLiteral("path"), dir.path()}},
  };
  for (const QVariant& argument : arguments) {
    const MethodResult result = handleAppChannelCall(thumbnailCall(argument));
    EXPECT_EQ(result.kind, MethodResult::Kind::success);
    EXPECT_FALSE(result.value.isValid());
  }
}

TEST(AppChannelTest, EveryExistingPathFileOrFolderIsAskedForAStill) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("clips"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = dir.filePath(QStringLiteral("notes.txt"));
  std::ofstream(file.toStdString()) << "x";
  QStringList asked;
  const VideoFrameGrabber grab = [&asked](const QString& path) {
    asked << path;
    QImage still(640, 360, QImage::Format_RGBA8888);
    still.fill(Qt::darkCyan);
    return still;
  };

  struct Case {
    QString path;
    QString grabbed;  // empty: nothing to grab
  };
  // The same folder written with backslashes. The grabber must still receive the slash form, so
  // the path has to be normalised before it is looked up and passed on.
  QString backslashed = folder;
  backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
  const std::vector<Case> cases = {
      {folder, folder},
      {backslashed, folder},
      {file, file},
      {dir.filePath(QStringLiteral("missing")), QString()},
  };
  for (const Case& c : cases) {
    // The list is shared by all the cases; without clearing it, the paths of earlier cases would
    // break the comparison below.
    asked.clear();
    const QByteArray png = makeVideoThumbnailPng(c.path, grab);
    if (c.grabbed.isEmpty()) {
      EXPECT_TRUE(png.isEmpty()) << c.path.toStdString();
      // A missing path must be turned away before the grabber runs, not merely yield an empty
      // picture afterwards.
      EXPECT_TRUE(asked.isEmpty()) << c.path.toStdString();
    } else {
      // Comparing the whole list also proves that the grabber ran only once for the path.
      EXPECT_EQ(asked, QStringList{c.grabbed}) << c.path.toStdString();
      EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(320, 180)) << c.path.toStdString();
    }
  }
}

TEST(AppChannelTest, OtherMethodsAndChannelsAreNotImplemented) {
  MethodMessenger messenger;
  messenger.setHandler(QString::fromUtf8(kAppChannelName), handleAppChannelCall);
  // Two different misses: an unknown method on the registered channel, then a known method on a
  // channel without a handler. Both give the same kind, so a caller can't tell them apart.
  EXPECT_EQ(
      messenger.invoke(QString::fromUtf8(kAppChannelName), {QStringLiteral("getIcon"), {}}).kind,
      MethodResult::Kind::notImplemented);
  EXPECT_EQ(messenger.invoke(QStringLiteral("other/channel"), thumbnailCall({})).kind,
            MethodResult::Kind::notImplemented);
}

TEST(ProgramArgumentsTest, KeepsOrderAndEmptiesInvalidUtf8) {
  // The program name is dropped, and an entry that is not valid UTF-8 becomes an empty string
  // instead of vanishing. Five entries therefore give four results, and "--hidden" stays third
  // among them.
  const char* argv[] = {"zentrove_app", "/tmp/Grüße.txt", "\xff\xfe", "--hidden", "\xed\xa0\x80"};
  EXPECT_EQ(collectCommandLineArguments(5, argv),
            (std::vector<std::string>{"/tmp/Grüße.txt", "", "--hidden", ""}));
  // With a count of one there is only the program name, and the entries behind it must not be
  // read.
  EXPECT_TRUE(collectCommandLineArguments(1, argv).empty());
}

}  // namespace
}  // namespace zt::platform::qt
