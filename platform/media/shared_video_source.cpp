/*
 * Runs one inner video source in a pipeline of its own and fans its frames out to an appsrc per
 * connection. makeElement registers the new appsrc in the shared Feeds and then starts the capture
 * if none is running. From then on the appsink callback walks the feeds under their mutex, drops
 * those whose connection has gone and pushes the frame to the rest. The capture keeps running
 * without any feeds, until the source is destroyed.
 */
#include "platform/media/shared_video_source.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/media/gst_support.h"

namespace zt::platform::media {

namespace {

// Frames queued for one connection before its oldest are dropped.
constexpr int kQueuedFrames = 2;

// What the capture's streaming thread reaches; it may outlive the source while the capture stops.
struct Feeds {
  struct Feed {
    GstElement* src;
    GstCaps* caps;  // the caps last set on it (not a reference of its own)
  };
  std::mutex mutex;
  std::vector<Feed> feeds;
  // Our own reference to the capture's latest caps, null until a sample brings some.
  GstCaps* caps = nullptr;

  // Releases again because a sample still in flight after the source's own release can store caps
  // anew.
  ~Feeds() { release(); }
  void release() {
    std::lock_guard lock(mutex);
    for (Feed& feed : feeds) gst_object_unref(feed.src);
    feeds.clear();
    if (caps) gst_caps_unref(caps);
    caps = nullptr;
  }

  // On the capture's streaming thread: the frame for every connection still holding its source.
  static GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    Feeds& self = **static_cast<std::shared_ptr<Feeds>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* sampleCaps = gst_sample_get_caps(sample);
    {
      std::lock_guard lock(self.mutex);
      // The pointer is replaced only when the content differs, so comparing pointers is enough
      // below. The new caps exist before the old are unreffed, so the two can't share an address.
      if (sampleCaps && (!self.caps || !gst_caps_is_equal(sampleCaps, self.caps))) {
        if (self.caps) gst_caps_unref(self.caps);
        self.caps = gst_caps_ref(sampleCaps);
      }
      // A connection that left is noticed only in this pass, so its appsrc lingers until the next
      // frame or release().
      for (auto it = self.feeds.begin(); it != self.feeds.end();) {
        // Only our reference left: its connection is gone.
        if (GST_OBJECT_REFCOUNT_VALUE(it->src) <= 1) {
          gst_object_unref(it->src);
          it = self.feeds.erase(it);
          continue;
        }
        if (self.caps && it->caps != self.caps) {
          gst_app_src_set_caps(GST_APP_SRC(it->src), self.caps);
          it->caps = self.caps;
        }
        if (buffer) {
          // A new buffer over the same memory; each connection stamps it with its own clock.
          GstBuffer* copy = gst_buffer_copy(buffer);
          // do-timestamp fills in only a buffer that carries no times, so the capture's own must
          // go.
          GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
          GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
          gst_app_src_push_buffer(GST_APP_SRC(it->src), copy);
        }
        ++it;
      }
    }
    // The buffer and caps above are borrowed from the sample, so it is let go last.
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  static void free(gpointer data) { delete static_cast<std::shared_ptr<Feeds>*>(data); }
};

class SharedVideoSource final : public VideoSource {
 public:
  explicit SharedVideoSource(std::shared_ptr<VideoSource> inner) : _inner(std::move(inner)) {}
  // The feeds are emptied first, so a frame arriving before the stop finds no connection. Going to
  // NULL waits for the streaming thread, hence the post; the lambda takes over the pipeline's
  // reference.
  ~SharedVideoSource() override {
    _feeds->release();
    if (GstElement* pipeline = _pipeline) {
      boost::asio::post(statePool(), [pipeline] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
      });
    }
  }

  GstElement* makeElement() override {
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    if (!src) throw std::runtime_error("cannot build the shared capture's source");
    // A connection that falls behind loses its own oldest frames, so neither the capture nor the
    // other connections wait for it.
    g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                 "max-buffers", static_cast<guint64>(kQueuedFrames), "leaky-type",
                 GST_APP_LEAKY_TYPE_DOWNSTREAM, nullptr);
    GstElement* bin = gst_bin_new(nullptr);
    gst_bin_add(GST_BIN(bin), src);
    GstPad* pad = gst_element_get_static_pad(src, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
    gst_object_unref(pad);
    {
      // The bin already owns the appsrc, so our reference makes two; a count of one later means
      // the bin has let go.
      std::lock_guard lock(_feeds->mutex);
      // Our reference, dropped once the connection lets go of the element.
      _feeds->feeds.push_back(Feeds::Feed{GST_ELEMENT(gst_object_ref(src)), nullptr});
      // A connection that joins late learns the format now, not with the next frame.
      if (_feeds->caps) {
        gst_app_src_set_caps(GST_APP_SRC(src), _feeds->caps);
        _feeds->feeds.back().caps = _feeds->caps;
      }
    }
    startCapture();
    return bin;
  }

 private:
  // The mutex keeps two simultaneous first calls from starting two captures. _pipeline is set only
  // after a successful start, so a call after a failed one tries again.
  void startCapture() {
    std::lock_guard lock(_startMutex);
    if (_pipeline) return;
    GstElement* capture = _inner->makeElement();
    GstElement* pipeline = gst_pipeline_new("shared-video");
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !capture || !sink) {
      if (pipeline) gst_object_unref(pipeline);
      throw std::runtime_error("cannot build the shared screen capture");
    }
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), capture, sink, nullptr);
    // Nobody reads the bus: let it drop messages instead of keeping them.
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
    // The pipeline owns both elements by now, so dropping it frees them too.
    if (!gst_element_link(capture, sink)) {
      gst_object_unref(pipeline);
      throw std::runtime_error("cannot link the shared screen capture");
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Feeds::onSample;
    // The callback gets its own heap-held share of the feeds, deleted through Feeds::free when the
    // sink drops its callbacks.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Feeds>(_feeds),
                               &Feeds::free);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      // Elements must be back in NULL before their last reference goes, even after a failed start.
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
      throw std::runtime_error("cannot start the shared screen capture");
    }
    _pipeline = pipeline;
  }

  std::shared_ptr<VideoSource> _inner;
  std::shared_ptr<Feeds> _feeds = std::make_shared<Feeds>();
  std::mutex _startMutex;
  GstElement* _pipeline = nullptr;
};

}  // namespace

std::shared_ptr<VideoSource> makeSharedVideoSource(std::shared_ptr<VideoSource> inner) {
  // Refused here because the inner source is otherwise first used when a connection asks for an
  // element.
  if (!inner) throw std::invalid_argument("makeSharedVideoSource without a source");
  return std::make_shared<SharedVideoSource>(std::move(inner));
}

}  // namespace zt::platform::media
