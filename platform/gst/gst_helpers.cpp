/*
 * Wraps GStreamer's C calls so that the errors, SDP messages and strings they allocate end up
 * owned by C++ objects or freed on the spot.
 */
#include "platform/gst/gst_helpers.h"

#include <gst/sdp/sdp.h>

#include <mutex>

namespace zt::platform::gst {

void ensureInit() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::string takeErrorText(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

std::shared_ptr<GstWebRTCSessionDescription> parseDescription(GstWebRTCSDPType type,
                                                              const std::string& text) {
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new_from_text(text.c_str(), &sdp);
  if (!sdp) return nullptr;
  // The description takes over sdp and frees it with itself, so sdp must not be freed here as
  // well.
  return {gst_webrtc_session_description_new(type, sdp), gst_webrtc_session_description_free};
}

std::string sdpText(const GstWebRTCSessionDescription* description) {
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string sdp = text ? text : "";
  // The text is a fresh allocation that is ours to free; g_free accepts null.
  g_free(text);
  return sdp;
}

}  // namespace zt::platform::gst
