#pragma once
// A pipeline around one webrtcbin, with what both of its users (the transfer engine's data
// channels and the call media) need around it: promise steps that end with the stack's answer,
// its error or a time limit; the bus read from the start, its errors and warnings posted to the
// owner's executor; state changes on an executor of the owner's choosing, never the caller's.
// An element error is final: every pending and later promise step ends with the element's text.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GstElement GstElement;
typedef struct _GstWebRTCSessionDescription GstWebRTCSessionDescription;

namespace zt::platform::gst {

struct PipelineEvents {
  // The first element error's text; the pipeline is of no further use.
  std::function<void(std::string)> onError{};
  std::function<void(std::string)> onWarning{};
};

class WebrtcPipeline {
 public:
  // Events go to `owner`; state changes run on `stateChanges`, which must run them in order.
  // Throws std::runtime_error when webrtcbin cannot be made.
  WebrtcPipeline(boost::asio::any_io_executor owner, boost::asio::any_io_executor stateChanges,
                 PipelineEvents events);
  // Stops the pipeline on the state executor; events stop at once.
  ~WebrtcPipeline();
  WebrtcPipeline(const WebrtcPipeline&) = delete;
  WebrtcPipeline& operator=(const WebrtcPipeline&) = delete;

  GstElement* pipeline() const { return _pipeline; }
  GstElement* webrtc() const { return _webrtc; }
  const boost::asio::any_io_executor& stateChanges() const { return _stateChanges; }

  // Sets the pipeline playing; false when GStreamer refused.
  boost::asio::awaitable<bool> start();
  // Sets it to NULL without waiting; the elements stay until this goes.
  void stop();

  // Emits `signal` on webrtcbin with `argument` and a new promise, and waits for the reply: the
  // description under `replyKey` (none asked for when it is nullptr). Throws std::runtime_error
  // with the stack's text or the element error's, TimeoutError after `limit`.
  boost::asio::awaitable<std::shared_ptr<GstWebRTCSessionDescription>> promise(
      const char* signal, const char* replyKey, void* argument, std::chrono::milliseconds limit);

  // The element error that ended the pipeline, if one did.
  std::optional<std::string> failure() const;

  struct Watch;

 private:
  GstElement* _pipeline = nullptr;
  GstElement* _webrtc = nullptr;
  boost::asio::any_io_executor _stateChanges;
  std::shared_ptr<Watch> _watch;
};

// webrtcbin's connection state as the W3C names it: "new", "connecting", "connected",
// "disconnected", "failed" or "closed".
std::string connectionState(GstElement* webrtc);

// Keeps every ICE candidate on 127.0.0.1 (libnice skips loopback by itself).
void restrictToLoopback(GstElement* webrtc);

// Tests: called with each new pipeline and its webrtcbin before it starts; nullptr removes it.
void setPipelineHookForTests(std::function<void(GstElement* pipeline, GstElement* webrtc)> hook);

}  // namespace zt::platform::gst
