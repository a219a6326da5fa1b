/*
 * Turns a video file into a small PNG. The path is checked and made absolute, a grabber supplies
 * one still, and that still is scaled and encoded; a failure at each stage gives an empty result
 * rather than an exception. The default grabber prerolls a playbin with fake sinks, seeks a little
 * way in and asks for the current frame as RGBA. Its waits block the calling thread.
 */
#include "platform/qt/media/video_thumbnail.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QUrl>
#include <memory>
#include <mutex>

namespace zt::platform::qt {

namespace {

// Prerolling a local file takes well under a second; a broken one must not hang the caller.
constexpr GstClockTime kStateTimeout = 5 * GST_SECOND;
// Far enough in to skip a black first frame, near enough for short clips.
constexpr double kSeekFraction = 0.1;

// GStreamer wants an element in the NULL state before its last reference goes, so each early
// return below shuts the pipeline down through this deleter.
struct ElementDeleter {
  void operator()(GstElement* e) const {
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
  }
};
using ElementPtr = std::unique_ptr<GstElement, ElementDeleter>;

// A timeout is reported as an asynchronous change still under way, not as a failure, so the state
// actually reached has to be checked as well.
bool waitForPaused(GstElement* pipeline) {
  GstState current = GST_STATE_NULL;
  return gst_element_get_state(pipeline, &current, nullptr, kStateTimeout) !=
             GST_STATE_CHANGE_FAILURE &&
         current == GST_STATE_PAUSED;
}

QImage grabFrame(const QString& file) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { gst_init(nullptr, nullptr); });

  ElementPtr pipeline(gst_element_factory_make("playbin", nullptr));
  GstElement* videoSink = gst_element_factory_make("fakesink", nullptr);
  GstElement* audioSink = gst_element_factory_make("fakesink", nullptr);
  // Until playbin has taken the sinks nothing else releases them, so a partial failure must unref
  // whichever was made.
  if (!pipeline || !videoSink || !audioSink) {
    if (videoSink) gst_object_unref(videoSink);
    if (audioSink) gst_object_unref(audioSink);
    return {};
  }
  const QByteArray uri = QUrl::fromLocalFile(file).toEncoded();
  g_object_set(pipeline.get(), "uri", uri.constData(), "video-sink", videoSink, "audio-sink",
               audioSink, nullptr);
  // Going to PAUSED prerolls: the pipeline decodes up to the first frame and holds it, usually
  // finishing after the call has returned.
  if (gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
      !waitForPaused(pipeline.get()))
    return {};

  gint64 duration = 0;
  if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration) && duration > 0) {
    // A 60 s clip gives a target of 6 s. The key-unit flag lets the seek land on a nearby
    // keyframe, and the flush discards the first preroll, so the pipeline must settle again. With
    // no known duration the first frame is used.
    const auto target = static_cast<gint64>(static_cast<double>(duration) * kSeekFraction);
    if (gst_element_seek_simple(
            pipeline.get(), GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), target))
      waitForPaused(pipeline.get());
  }

  // Square pixels are demanded so that anamorphic video comes out in its display shape. Width and
  // height stay open and are read from the sample's own caps.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA",
                                      "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  GstSample* sample = nullptr;
  g_signal_emit_by_name(pipeline.get(), "convert-sample", caps, &sample);
  gst_caps_unref(caps);
  if (!sample) return {};

  QImage frame;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  // Mapping comes last in the condition, so the unmap below is reached only with a mapped buffer.
  // The plane's stride is passed on because rows may be padded.
  if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
      gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    // Copied: the image must outlive the sample's buffer.
    frame = QImage(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                   GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGBA8888)
                .copy();
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return frame;
}

}  // namespace

QByteArray makeVideoThumbnailPng(const QString& path) {
  return makeVideoThumbnailPng(path, grabFrame);
}

QByteArray makeVideoThumbnailPng(const QString& path, const VideoFrameGrabber& grab) {
  if (path.isEmpty()) return {};
  QString file = path;
  // Windows peers and callers may hand over backslashes.
  if (!QFileInfo::exists(file)) file.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QFileInfo info(file);
  if (!info.exists()) return {};

  const QImage frame = grab(info.absoluteFilePath());
  if (frame.isNull()) return {};
  // A 1920 × 1080 frame becomes 320 × 180, an upright 1080 × 1920 one 101 × 180. Smaller frames
  // are enlarged to fit.
  const QImage thumbnail = frame.scaled(kThumbnailWidth, kThumbnailHeight, Qt::KeepAspectRatio,
                                        Qt::SmoothTransformation);
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  if (!thumbnail.save(&out, "PNG")) return {};
  return png;
}

}  // namespace zt::platform::qt
