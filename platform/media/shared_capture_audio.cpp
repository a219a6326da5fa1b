#include "platform/media/shared_capture_audio.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zt::platform::media {

namespace {

const std::string kCaps = "audio/x-raw,format=S16LE,layout=interleaved,channels=1,rate=48000";

class SharedCaptureAudio final : public AudioIO {
 public:
  explicit SharedCaptureAudio(std::shared_ptr<AudioIO> inner) : _inner(std::move(inner)) {}
  ~SharedCaptureAudio() override {
    if (_pipeline) {
      gst_element_set_state(_pipeline, GST_STATE_NULL);
      gst_object_unref(_pipeline);
    }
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
    startCapture();
    return bin;
  }
  GstElement* makePlayback() override { return _inner->makePlayback(); }

 private:
  void startCapture() {
    if (_pipeline) return;
    GstElement* capture = _inner->makeCapture();
    GstElement* pipeline = gst_pipeline_new("shared-capture");
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !capture || !convert || !resample || !filter || !sink) {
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
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    _pipeline = pipeline;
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
  GstElement* _pipeline = nullptr;
  std::mutex _mutex;
  std::vector<GstElement*> _sources;
};

}  // namespace

std::shared_ptr<AudioIO> makeSharedCaptureAudio(std::shared_ptr<AudioIO> inner) {
  return std::make_shared<SharedCaptureAudio>(std::move(inner));
}

}  // namespace zt::platform::media
