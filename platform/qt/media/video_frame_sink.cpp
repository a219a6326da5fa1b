#include "platform/qt/media/video_frame_sink.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QMetaObject>
#include <mutex>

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
  std::mutex mutex;
  GstSample* pending = nullptr;
  bool posted = false;
  std::uint64_t dropped = 0;
  VideoFrameSink* receiver = nullptr;

  ~Shared() {
    if (pending) gst_sample_unref(pending);
  }

  static GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    auto& self = **static_cast<std::shared_ptr<Shared>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    std::lock_guard lock(self.mutex);
    if (self.pending) {
      gst_sample_unref(self.pending);
      ++self.dropped;
    }
    self.pending = sample;
    // One queued delivery at a time: it takes whatever is newest when it runs.
    if (!self.posted && self.receiver) {
      self.posted = true;
      VideoFrameSink* receiver = self.receiver;
      QMetaObject::invokeMethod(
          receiver, [receiver] { receiver->deliver(); }, Qt::QueuedConnection);
    }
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

std::uint64_t VideoFrameSink::framesDropped() const {
  std::lock_guard lock(_shared->mutex);
  return _shared->dropped;
}

void VideoFrameSink::deliver() {
  GstSample* sample = nullptr;
  {
    std::lock_guard lock(_shared->mutex);
    sample = std::exchange(_shared->pending, nullptr);
    _shared->posted = false;
  }
  if (!sample) return;
  QImage image = wrapSample(sample);
  if (image.isNull()) return;
  _latest = std::move(image);
  ++_delivered;
  emit frameChanged();
}

}  // namespace zt::platform::qt
