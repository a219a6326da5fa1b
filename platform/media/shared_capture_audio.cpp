#include "platform/media/shared_capture_audio.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zt::platform::media {

namespace {

const std::string kCaps = "audio/x-raw,format=S16LE,layout=interleaved,channels=1,rate=48000";

// Stands in for a microphone that cannot run (no sound server, no device): the connections
// keep sending, so the far end still hears a live peer instead of dropping it as vanished.
const char* const kSilence = "audiotestsrc is-live=true wave=silence";

class SharedCaptureAudio final : public AudioIO {
 public:
  explicit SharedCaptureAudio(std::shared_ptr<AudioIO> inner) : _inner(std::move(inner)) {}
  ~SharedCaptureAudio() override {
    _closing = true;
    waitForSwitch();
    if (_pipeline) stop(_pipeline);
    std::lock_guard lock(_mutex);
    for (GstElement* src : _sources) gst_object_unref(src);
  }

  GstElement* makeCapture() override {
    GError* error = nullptr;
    const std::string description =
        "appsrc name=shared is-live=true format=time do-timestamp=true "
        "caps=" +
        kCaps + " ! audioconvert ! audioresample";
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) g_error_free(error);
    if (!bin) throw std::runtime_error("cannot build the shared capture's source");
    GstElement* src = gst_bin_get_by_name(GST_BIN(bin), "shared");
    {
      std::lock_guard lock(_mutex);
      _sources.push_back(src);  // our reference, dropped once the connection lets go of it
    }
    if (!_started.exchange(true)) startCapture();
    return bin;
  }
  GstElement* makePlayback() override { return _inner->makePlayback(); }

 private:
  static GstElement* makeSilence() {
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(kSilence, TRUE, &error);
    if (error) g_error_free(error);
    return bin;
  }

  static void stop(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }

  // `capture` into the copying sink, playing; nullptr when it cannot even start.
  GstElement* start(GstElement* capture) {
    if (!capture) return nullptr;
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
    callbacks.new_sample = &SharedCaptureAudio::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    // The microphone may fail only once it streams; that error arrives here.
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &SharedCaptureAudio::onMessage, this, nullptr);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      stop(pipeline);
      return nullptr;
    }
    return pipeline;
  }

  void startCapture() {
    GstElement* capture = nullptr;
    try {
      capture = start(_inner->makeCapture());
    } catch (const std::exception&) {
      // A microphone that cannot even be made is no reason to refuse the call.
    }
    // A failure while it started may already have put silence in its place.
    waitForSwitch();
    std::lock_guard lock(_switchMutex);
    if (_pipeline) {
      if (capture) stop(capture);
      return;
    }
    if (!capture) {
      capture = start(makeSilence());
      _fellBack = true;
    }
    if (!capture) throw std::runtime_error("cannot start the shared capture");
    _pipeline = capture;
  }

  void waitForSwitch() {
    std::unique_lock lock(_switchMutex);
    _switched.wait(lock, [this] { return !_switching; });
  }

  void finishSwitch() {
    std::lock_guard lock(_switchMutex);
    _switching = false;
    _switched.notify_all();
  }

  // On whichever thread posts, maybe one that holds a state change: takes no lock. A failed
  // microphone is swapped for silence on another thread, since a streaming thread cannot stop
  // its own pipeline.
  static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<SharedCaptureAudio*>(data);
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR || self->_fellBack || self->_closing) {
      return GST_BUS_DROP;
    }
    if (self->_switching.exchange(true)) return GST_BUS_DROP;
    GstObject* source = GST_MESSAGE_SRC(message);
    if (self->_closing || !GST_IS_ELEMENT(source)) {
      self->finishSwitch();
      return GST_BUS_DROP;
    }
    gst_element_call_async(GST_ELEMENT(source), &SharedCaptureAudio::fallBack, self, nullptr);
    return GST_BUS_DROP;
  }

  static void fallBack(GstElement*, gpointer data) {
    auto* self = static_cast<SharedCaptureAudio*>(data);
    if (!self->_closing) {
      GstElement* silence = self->start(makeSilence());
      GstElement* failed = nullptr;
      {
        std::lock_guard lock(self->_switchMutex);
        failed = self->_pipeline;
        self->_pipeline = silence;
        self->_fellBack = true;
      }
      if (failed) stop(failed);
    }
    self->finishSwitch();
  }

  // On the capture's streaming thread: a copy of each buffer for every connection.
  static GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<SharedCaptureAudio*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    {
      std::lock_guard lock(self->_mutex);
      for (auto it = self->_sources.begin(); it != self->_sources.end();) {
        // Only our reference left: its connection is gone.
        if (GST_OBJECT_REFCOUNT_VALUE(*it) <= 1) {
          gst_object_unref(*it);
          it = self->_sources.erase(it);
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

  std::shared_ptr<AudioIO> _inner;
  std::mutex _switchMutex;  // the pipeline; waits for a fallback under way
  std::condition_variable _switched;
  GstElement* _pipeline = nullptr;
  std::atomic<bool> _started = false;
  std::atomic<bool> _fellBack = false;
  std::atomic<bool> _switching = false;
  std::atomic<bool> _closing = false;
  std::mutex _mutex;  // the connections' sources
  std::vector<GstElement*> _sources;
};

}  // namespace

std::shared_ptr<AudioIO> makeSharedCaptureAudio(std::shared_ptr<AudioIO> inner) {
  return std::make_shared<SharedCaptureAudio>(std::move(inner));
}

}  // namespace zt::platform::media
