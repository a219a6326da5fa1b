#include "platform/qt/media/video_frame_sink.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QMetaObject>
#include <mutex>
#include <optional>

namespace zt::platform::qt {

namespace {

// BGRx is QImage::Format_RGB32 in memory on little-endian machines.
constexpr const char* kSinkCaps = "video/x-raw,format=BGRx";

void ensureGstInit() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Keeps the mapped buffer alive for as long as an image shows it.
struct MappedFrame {
  GstSample* sample = nullptr;
  GstBuffer* buffer = nullptr;
  GstMapInfo map{};
};

void releaseFrame(void* info) {
  auto* frame = static_cast<MappedFrame*>(info);
  gst_buffer_unmap(frame->buffer, &frame->map);
  gst_sample_unref(frame->sample);
  delete frame;
}

void releaseOwner(void* info) {
  delete static_cast<std::shared_ptr<const void>*>(info);
}

QImage wrapSample(GstSample* sample) {
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
    gst_sample_unref(sample);
    return {};
  }
  auto* frame = new MappedFrame{sample, buffer, {}};
  if (!gst_buffer_map(buffer, &frame->map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    delete frame;
    return {};
  }
  const uchar* plane = frame->map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
  return QImage(plane, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGB32, releaseFrame, frame);
}

}  // namespace

// What the streaming thread and the Qt thread share; outlives the sink object while GStreamer
// still holds the callbacks.
struct VideoFrameSink::Shared {
  // A frame waiting for the Qt thread: a GStreamer sample, or RGBA memory with its owner.
  struct Pending {
    GstSample* sample = nullptr;
    int width = 0;
    int height = 0;
    const unsigned char* rgba = nullptr;
    std::shared_ptr<const void> owner{};
  };

  std::mutex mutex;
  std::optional<Pending> pending;
  bool posted = false;
  std::uint64_t dropped = 0;
  VideoFrameSink* receiver = nullptr;

  ~Shared() { drop(); }

  void drop() {
    if (pending && pending->sample) gst_sample_unref(pending->sample);
    pending.reset();
  }

  void offer(Pending frame) {
    std::lock_guard lock(mutex);
    if (pending) {
      drop();
      ++dropped;
    }
    pending = std::move(frame);
    // One queued delivery at a time: it takes whatever is newest when it runs.
    if (!posted && receiver) {
      posted = true;
      VideoFrameSink* target = receiver;
      QMetaObject::invokeMethod(
          target, [target] { target->deliver(); }, Qt::QueuedConnection);
    }
  }

  static GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    auto& self = **static_cast<std::shared_ptr<Shared>*>(data);
    if (GstSample* sample = gst_app_sink_pull_sample(sink)) self.offer({.sample = sample});
    return GST_FLOW_OK;
  }
};

VideoFrameSink::VideoFrameSink(QObject* parent)
    : QObject(parent), _shared(std::make_shared<Shared>()) {
  ensureGstInit();
  _shared->receiver = this;
  _bin = gst_bin_new(nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  GstCaps* caps = gst_caps_from_string(kSinkCaps);
  // Shown as they come: waiting for the clock only adds latency to a live share.
  g_object_set(sink, "caps", caps, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, nullptr);
  gst_caps_unref(caps);
  gst_bin_add_many(GST_BIN(_bin), convert, sink, nullptr);
  gst_element_link(convert, sink);
  GstPad* pad = gst_element_get_static_pad(convert, "sink");
  gst_element_add_pad(_bin, gst_ghost_pad_new("sink", pad));
  gst_object_unref(pad);
  gst_object_ref_sink(_bin);

  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &Shared::onNewSample;
  gst_app_sink_set_callbacks(
      GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Shared>(_shared),
      [](gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); });
}

VideoFrameSink::~VideoFrameSink() {
  {
    // After this no delivery is posted; one already queued dies with this object.
    std::lock_guard lock(_shared->mutex);
    _shared->receiver = nullptr;
  }
  gst_object_unref(_bin);
}

GstElement* VideoFrameSink::element() const {
  return _bin;
}

void VideoFrameSink::offerRgbaFrame(int width, int height, const unsigned char* rgba,
                                    std::shared_ptr<const void> owner) {
  if (width <= 0 || height <= 0 || !rgba) return;
  _shared->offer({.width = width, .height = height, .rgba = rgba, .owner = std::move(owner)});
}

std::uint64_t VideoFrameSink::framesDropped() const {
  std::lock_guard lock(_shared->mutex);
  return _shared->dropped;
}

void VideoFrameSink::deliver() {
  std::optional<Shared::Pending> frame;
  {
    std::lock_guard lock(_shared->mutex);
    frame = std::exchange(_shared->pending, std::nullopt);
    _shared->posted = false;
  }
  if (!frame) return;
  QImage image = frame->sample ? wrapSample(frame->sample)
                               : QImage(frame->rgba, frame->width, frame->height, frame->width * 4,
                                        QImage::Format_RGBA8888, releaseOwner,
                                        new std::shared_ptr<const void>(std::move(frame->owner)));
  if (image.isNull()) return;
  _latest = std::move(image);
  ++_delivered;
  emit frameChanged();
}

}  // namespace zt::platform::qt
