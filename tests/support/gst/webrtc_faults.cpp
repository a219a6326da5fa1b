/*
 * Registers a process-wide pipeline hook that stores a reference to each new webrtcbin in a list
 * the hook co-owns, so a hook call still running during destruction has a valid list, and fail
 * picks its target from it by index.
 */
#include "tests/support/gst/webrtc_faults.h"

#include <gst/gst.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/gst/webrtc_pipeline.h"

namespace zt::testing {

struct WebrtcFaults::Made {
  std::mutex mutex;
  std::vector<GstElement*> elements;
  ~Made() {
    for (GstElement* element : elements) gst_object_unref(element);
  }
};

WebrtcFaults::WebrtcFaults() : _made(std::make_shared<Made>()) {
  platform::gst::setPipelineHookForTests([made = _made](GstElement*, GstElement* webrtc) {
    std::lock_guard lock(made->mutex);
    made->elements.push_back(GST_ELEMENT(gst_object_ref(webrtc)));
  });
}

WebrtcFaults::~WebrtcFaults() {
  platform::gst::setPipelineHookForTests(nullptr);
}

std::size_t WebrtcFaults::count() const {
  std::lock_guard lock(_made->mutex);
  return _made->elements.size();
}

void WebrtcFaults::fail(std::size_t index, const std::string& text) {
  GstElement* element = nullptr;
  {
    std::lock_guard lock(_made->mutex);
    if (index >= _made->elements.size()) throw std::out_of_range("no such webrtcbin");
    element = _made->elements[index];
  }
  // Posted after unlocking, because synchronous bus handlers run inside this call; the list's
  // reference keeps the element alive.
  GST_ELEMENT_ERROR(element, STREAM, FAILED, ("%s", text.c_str()), (nullptr));
}

}  // namespace zt::testing
