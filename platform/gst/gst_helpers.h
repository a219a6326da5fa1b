#pragma once
// Small helpers for the .cpp files that use GStreamer directly (this pulls in its headers):
// initialisation, GError texts, session descriptions, and signal handlers that hold their
// target weakly.

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <string>

namespace zt::platform::gst {

// gst_init once per process.
void ensureInit();

// The error's text (or `fallback` without one); frees the error.
std::string takeErrorText(GError* error, const char* fallback);

// A description parsed from SDP text; nullptr when the text does not parse.
std::shared_ptr<GstWebRTCSessionDescription> parseDescription(GstWebRTCSDPType type,
                                                              const std::string& text);
std::string sdpText(const GstWebRTCSessionDescription* description);

// Signal user data: a weak reference, freed with the handler, so that a handler of an element
// that outlives its target falls silent.
template <typename T>
void freeWeak(gpointer data, GClosure*) {
  delete static_cast<std::weak_ptr<T>*>(data);
}
template <typename T, typename Callback>
void connectWeak(gpointer instance, const char* signal, Callback callback,
                 const std::shared_ptr<T>& target) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), new std::weak_ptr<T>(target),
                        freeWeak<T>, GConnectFlags(0));
}
template <typename T>
std::shared_ptr<T> lockWeak(gpointer data) {
  return static_cast<std::weak_ptr<T>*>(data)->lock();
}

}  // namespace zt::platform::gst
