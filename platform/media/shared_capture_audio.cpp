#include "platform/media/shared_capture_audio.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/media/gst_support.h"

namespace zt::platform::media {

namespace {

const std::string kCaps = "audio/x-raw,format=S16LE,layout=interleaved,channels=1,rate=48000";

// Stands in for a microphone that cannot run (no sound server, no device): the connections
// keep sending, so the far end still hears a live peer instead of dropping it as vanished.
const char* const kSilence = "audiotestsrc is-live=true wave=silence";

// The running capture. Its pipeline is started, swapped and stopped on the state thread only,
// one step after another; the streaming thread reaches the connections' sources.
struct Capture : std::enable_shared_from_this<Capture> {
  std::mutex mutex;  // the sources
  std::vector<GstElement*> sources;
  std::atomic<bool> failed = false;  // an error was seen: one swap for silence is on its way
  // State thread only.
  GstElement* pipeline = nullptr;
  bool silent = false;
  bool closed = false;

  // On the state thread: the microphone, or silence when it cannot even start.
  void start(const std::shared_ptr<AudioIO>& inner) {
    try {
      pipeline = run(inner->makeCapture());
    } catch (const std::exception&) {
      // A microphone that cannot even be made is no reason to refuse the call.
    }
    if (!pipeline) fallBack();
  }

  // On the state thread, after an error: silence in place of the microphone.
  void fallBack() {
    if (closed || silent) return;
    silent = true;
    GstElement* failing = pipeline;
    pipeline = nullptr;
    try {
      pipeline = run(parseBin(kSilence));
    } catch (const std::exception&) {
      // Nothing to send at all; the connections stay as they are.
    }
    if (failing) stop(failing);
  }

  void close() {
    closed = true;
    if (pipeline) stop(pipeline);
    pipeline = nullptr;
    std::lock_guard lock(mutex);
    for (GstElement* src : sources) gst_object_unref(src);
    sources.clear();
  }

  static void stop(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }

  // `capture` into the copying sink, playing; nullptr when it cannot start.
  GstElement* run(GstElement* capture) {
    GstElement* pipeline = gst_pipeline_new("shared-capture");
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !convert || !resample || !filter || !sink) {
      throw std::runtime_error("cannot build the shared capture");
    }
    GstCaps* caps = gst_caps_from_string(kCaps.c_str());
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), capture, convert, resample, filter, sink, nullptr);
    if (!gst_element_link_many(capture, convert, resample, filter, sink, nullptr)) {
      gst_object_unref(pipeline);
      throw std::runtime_error("cannot link the shared capture");
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Capture::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, held(), &Capture::release);
    // The microphone may fail only once it streams; that error arrives here.
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &Capture::onMessage, held(), &Capture::release);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      stop(pipeline);
      return nullptr;
    }
    return pipeline;
  }

  gpointer held() { return new std::shared_ptr<Capture>(shared_from_this()); }
  static void release(gpointer data) { delete static_cast<std::shared_ptr<Capture>*>(data); }
  static Capture& of(gpointer data) { return **static_cast<std::shared_ptr<Capture>*>(data); }

  // On whichever thread posts, maybe one inside a state change: it only queues the swap.
  static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
    Capture& self = of(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !self.failed.exchange(true)) {
      boost::asio::post(statePool(), [self = self.shared_from_this()] { self->fallBack(); });
    }
    return GST_BUS_DROP;
  }

  // On the capture's streaming thread: a copy of each buffer for every connection.
  static GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    Capture& self = of(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    {
      std::lock_guard lock(self.mutex);
      for (auto it = self.sources.begin(); it != self.sources.end();) {
        // Only our reference left: its connection is gone.
        if (GST_OBJECT_REFCOUNT_VALUE(*it) <= 1) {
          gst_object_unref(*it);
          it = self.sources.erase(it);
          continue;
        }
        if (buffer) {
          GstBuffer* copy = gst_buffer_copy(buffer);
          GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
          GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
          gst_app_src_push_buffer(GST_APP_SRC(*it), copy);
        }
        ++it;
      }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
};

class SharedCaptureAudio final : public AudioIO {
 public:
  explicit SharedCaptureAudio(std::shared_ptr<AudioIO> inner) : _inner(std::move(inner)) {}
  ~SharedCaptureAudio() override {
    // Stopping joins the capture's threads: not on whichever thread lets go of this.
    boost::asio::post(statePool(), [capture = _capture] { capture->close(); });
  }

  GstElement* makeCapture() override {
    GstElement* bin = parseBin(
        "appsrc name=shared is-live=true format=time do-timestamp=true "
        "caps=" +
        kCaps + " ! audioconvert ! audioresample");
    GstElement* src = gst_bin_get_by_name(GST_BIN(bin), "shared");
    {
      std::lock_guard lock(_capture->mutex);
      // Our reference, dropped once the connection lets go of it.
      _capture->sources.push_back(src);
    }
    // Started off the caller's thread too: opening a sound device can take a while.
    if (!_started.exchange(true)) {
      boost::asio::post(statePool(),
                        [capture = _capture, inner = _inner] { capture->start(inner); });
    }
    return bin;
  }
  GstElement* makePlayback() override { return _inner->makePlayback(); }

 private:
  std::shared_ptr<AudioIO> _inner;
  std::shared_ptr<Capture> _capture = std::make_shared<Capture>();
  std::atomic<bool> _started = false;
};

}  // namespace

std::shared_ptr<AudioIO> makeSharedCaptureAudio(std::shared_ptr<AudioIO> inner) {
  return std::make_shared<SharedCaptureAudio>(std::move(inner));
}

}  // namespace zt::platform::media
