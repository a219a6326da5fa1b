/*
 * Runs one webrtcbin inside a pipeline and turns its callbacks into awaitable results and events.
 * Bus messages arrive on the thread that posts them; the shared Watch records the first error,
 * answers the promise steps that wait and posts the text to the owner's executor. A promise step
 * registers with the Watch before it emits its signal, so an element error can end it as well as a
 * reply. State changes are handed to their own executor, and GStreamer's callbacks hold the Watch
 * weakly, so they fall silent once it is gone.
 */
#include "platform/gst/webrtc_pipeline.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/async/async_stream.h"
#include "platform/async/timeout.h"
#include "platform/gst/gst_helpers.h"

namespace zt::platform::gst {

namespace {

namespace asio = boost::asio;

// An empty error means success, even with a null description: that is the answer of a step that
// asked for none.
struct Reply {
  std::shared_ptr<GstWebRTCSessionDescription> description;
  std::string error;
};

std::mutex& hookMutex() {
  static std::mutex mutex;
  return mutex;
}
// Guarded by hookMutex(): hold it for as long as the returned reference is used.
std::function<void(GstElement*, GstElement*)>& hook() {
  static std::function<void(GstElement*, GstElement*)> installed;
  return installed;
}

}  // namespace

// State shared by the owner, GStreamer's threads and the promise steps. The mutex guards failure,
// pending, nextId and stopped; owner and events are set before the bus handler is installed and
// only read after that, so they are used without it.
struct WebrtcPipeline::Watch : std::enable_shared_from_this<Watch> {
  asio::any_io_executor owner;
  PipelineEvents events;
  std::mutex mutex;
  std::optional<std::string> failure;
  std::map<std::uint64_t, StreamSink<Reply>> pending;
  std::uint64_t nextId = 0;
  bool stopped = false;

  // A promise step that will hear of an element error; throws once there was one.
  std::uint64_t enlist(StreamSink<Reply> sink) {
    std::lock_guard lock(mutex);
    // Checked under the lock that fail() holds while it empties the map: a step either sees the
    // failure here or is in the map in time to be answered.
    if (failure) throw std::runtime_error(*failure);
    pending.emplace(nextId, std::move(sink));
    return nextId++;
  }
  void delist(std::uint64_t id) {
    std::lock_guard lock(mutex);
    // Does nothing when fail() has already taken the entry out.
    pending.erase(id);
  }

  // On a streaming thread: answers the waiting steps here, tells the owner on its executor.
  void fail(std::string text) {
    std::map<std::uint64_t, StreamSink<Reply>> waiting;
    {
      std::lock_guard lock(mutex);
      // The first error wins; later ones, and those that come after stop(), change nothing.
      if (failure || stopped) return;
      failure = text;
      // Taken out so that the sinks are answered without the lock. The mutex is not recursive, and
      // both delist() and the tell() below lock it.
      waiting.swap(pending);
    }
    for (auto& [id, sink] : waiting) sink.add(Reply{.description = nullptr, .error = text});
    tell(&PipelineEvents::onError, std::move(text));
  }

  void tell(std::function<void(std::string)> PipelineEvents::*handler, std::string text) {
    // Posted under the lock: once stop() returned, nothing more reaches the owner's executor,
    // which may be gone by then.
    std::lock_guard lock(mutex);
    if (stopped) return;
    // The task holds the Watch weakly, so an event still queued does not keep it alive.
    asio::post(owner, [weak = weak_from_this(), handler, text = std::move(text)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mutex);
        // stop() may have run between the post and this task. The lock is released again before
        // the handler is called, so the handler may itself call stop() or failure().
        if (self->stopped) return;
      }
      if (self->events.*handler) (self->events.*handler)(std::move(text));
    });
  }

  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
  }
};

namespace {

// Nobody pops this bus: every message is read here, on the thread that posts it, and dropped.
// A dropped message is ours to release; kept, it would keep its source element alive.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  // Declared first, so it is destroyed last on each return path, after the error has been read
  // from the message.
  struct Release {
    GstMessage* message;
    ~Release() { gst_message_unref(message); }
  } release{message};
  auto watch = static_cast<std::weak_ptr<WebrtcPipeline::Watch>*>(data)->lock();
  if (!watch) return GST_BUS_DROP;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ||
      GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (isError)
      gst_message_parse_error(message, &error, &debug);
    else
      gst_message_parse_warning(message, &error, &debug);
    g_free(debug);
    std::string text = takeErrorText(error, isError ? "Element error" : "Element warning");
    if (isError)
      watch->fail(std::move(text));
    else
      watch->tell(&PipelineEvents::onWarning, std::move(text));
  }
  return GST_BUS_DROP;
}

void freeBusData(gpointer data) {
  delete static_cast<std::weak_ptr<WebrtcPipeline::Watch>*>(data);
}

// User data of one promise, deleted through freePromiseWait when the promise is freed. If that
// happens without an answer, the destructor sends an error, so the waiting step need not sit out
// its time limit.
struct PromiseWait {
  StreamSink<Reply> sink;
  const char* replyKey;  // nullptr: the step answers nothing but a possible error
  const char* signal;
  bool answered = false;

  ~PromiseWait() {
    if (!answered)
      sink.add(
          Reply{.description = nullptr, .error = std::string("WebRTC step dropped: ") + signal});
  }
};

// Called once the promise has left its pending state, so gst_promise_wait returns at once with the
// result. An "error" field takes precedence over a description.
void onPromiseChanged(GstPromise* promise, gpointer data) {
  auto* wait = static_cast<PromiseWait*>(data);
  Reply reply;
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    reply.error = "WebRTC promise interrupted";
  } else if (const GstStructure* answer = gst_promise_get_reply(promise)) {
    if (gst_structure_has_field(answer, "error")) {
      GError* error = nullptr;
      // gst_structure_get hands out a copy, which takeErrorText frees; the description below is a
      // copy too and is freed by its shared_ptr.
      gst_structure_get(answer, "error", G_TYPE_ERROR, &error, nullptr);
      reply.error = takeErrorText(error, "WebRTC error");
    } else if (wait->replyKey) {
      GstWebRTCSessionDescription* description = nullptr;
      gst_structure_get(answer, wait->replyKey, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                        nullptr);
      if (description)
        reply.description.reset(description, gst_webrtc_session_description_free);
      else
        reply.error = "WebRTC answered without a description";
    }
  } else if (wait->replyKey) {
    // No reply structure at all is an error only if a description was expected; otherwise the
    // empty Reply stands for success.
    reply.error = "WebRTC answered without a description";
  }
  // Tells the destructor that the step has its answer, so that it does not add a second one.
  wait->answered = true;
  wait->sink.add(std::move(reply));
}

void freePromiseWait(gpointer data) {
  delete static_cast<PromiseWait*>(data);
}

// Does its work only as far as the agent allows: each property is looked up first, because GObject
// warns about names it does not know. Both objects come with a reference of ours, released at the
// end.
void disableUpnp(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  GObject* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    g_object_get(ice, "agent", &agent, nullptr);
  }
  // libnice would otherwise look for a UPnP gateway on the LAN.
  if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) {
    g_object_set(agent, "upnp", FALSE, nullptr);
  }
  if (agent) g_object_unref(agent);
  gst_object_unref(ice);
}

}  // namespace

WebrtcPipeline::WebrtcPipeline(asio::any_io_executor owner, asio::any_io_executor stateChanges,
                               PipelineEvents events)
    : _stateChanges(std::move(stateChanges)), _watch(std::make_shared<Watch>()) {
  ensureInit();
  _watch->owner = std::move(owner);
  _watch->events = std::move(events);
  _pipeline = gst_pipeline_new(nullptr);
  _webrtc = gst_element_factory_make("webrtcbin", nullptr);
  // The bin does not own webrtcbin yet, so each element that was made has to be released on its
  // own. The destructor does not run when the constructor throws.
  if (!_pipeline || !_webrtc) {
    if (_pipeline) gst_object_unref(_pipeline);
    if (_webrtc) gst_object_unref(_webrtc);
    throw std::runtime_error("webrtcbin is not available");
  }
  // The bin takes over webrtcbin's floating reference. From here _webrtc is a borrowed pointer,
  // valid as long as the pipeline holds the element.
  gst_bin_add(GST_BIN(_pipeline), _webrtc);
  GstBus* bus = gst_element_get_bus(_pipeline);
  // Installed before any state change, so that no message goes by unread. The bus owns the weak
  // pointer and deletes it through freeBusData.
  gst_bus_set_sync_handler(bus, onBusMessage, new std::weak_ptr<Watch>(_watch), freeBusData);
  gst_object_unref(bus);
  disableUpnp(_webrtc);
  std::function<void(GstElement*, GstElement*)> observer;
  {
    std::lock_guard lock(hookMutex());
    observer = hook();
  }
  // Called on a copy and outside the lock, so the observer may call setPipelineHookForTests
  // itself.
  if (observer) observer(_pipeline, _webrtc);
}

WebrtcPipeline::~WebrtcPipeline() {
  _watch->stop();
  // Stopping joins GStreamer's threads: never on the caller's (maybe a GStreamer) thread.
  asio::post(_stateChanges, [pipeline = _pipeline] {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  });
}

asio::awaitable<bool> WebrtcPipeline::start() {
  GstElement* pipeline = _pipeline;
  auto playing = [pipeline]() -> asio::awaitable<GstStateChangeReturn> {
    co_return gst_element_set_state(pipeline, GST_STATE_PLAYING);
  };
  // Named, not built inside the co_await expression (g++ 12 destroys such temporaries twice).
  auto starting = asio::co_spawn(_stateChanges, playing, asio::use_awaitable);
  const GstStateChangeReturn started = co_await std::move(starting);
  // An asynchronous change counts as started, so true does not mean that the pipeline is playing
  // already.
  co_return started != GST_STATE_CHANGE_FAILURE;
}

void WebrtcPipeline::stop() {
  _watch->stop();
  // The task has its own reference and so does not depend on this object still being there.
  GstElement* pipeline = GST_ELEMENT(gst_object_ref(_pipeline));
  asio::post(_stateChanges, [pipeline] {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  });
}

asio::awaitable<std::shared_ptr<GstWebRTCSessionDescription>> WebrtcPipeline::promise(
    const char* signal, const char* replyKey, void* argument, std::chrono::milliseconds limit) {
  // Keeps the Watch alive for the whole step: delist refers to it even if the pipeline object goes
  // while the step waits.
  std::shared_ptr<Watch> watch = _watch;
  AsyncStream<Reply> replies;
  // Comes before the signal, so that no element error falls in between; after an earlier error it
  // throws before a promise is made.
  const std::uint64_t id = watch->enlist(replies.sink());
  // Leaves the map on every way out: reply, error or time limit.
  struct Delist {
    Watch& watch;
    std::uint64_t id;
    ~Delist() { watch.delist(id); }
  } delist{*watch, id};
  auto* wait = new PromiseWait{replies.sink(), replyKey, signal};
  GstPromise* promise = gst_promise_new_with_change_func(onPromiseChanged, wait, freePromiseWait);
  g_signal_emit_by_name(_webrtc, signal, argument, promise);
  // Drops our reference only. If nothing else kept the promise, this frees wait, whose destructor
  // then answers the step.
  gst_promise_unref(promise);
  auto next = replies.next();
  // The Watch and the promise both feed this stream; only the first reply is read, whichever side
  // sends it.
  std::optional<Reply> reply = co_await withTimeout(std::move(next), limit);
  if (!reply) throw std::runtime_error(std::string("WebRTC step dropped: ") + signal);
  if (!reply->error.empty()) throw std::runtime_error(reply->error);
  co_return std::move(reply->description);
}

std::optional<std::string> WebrtcPipeline::failure() const {
  std::lock_guard lock(_watch->mutex);
  return _watch->failure;
}

std::string connectionState(GstElement* webrtc) {
  GstWebRTCPeerConnectionState state{};
  g_object_get(webrtc, "connection-state", &state, nullptr);
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return "new";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return "connecting";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return "connected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return "disconnected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return "failed";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return "closed";
  }
  // Reached only for a value outside the states listed above.
  return "new";
}

void restrictToLoopback(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  // Without an agent the restriction cannot be applied, so this throws where disableUpnp just
  // returns.
  if (!ice) throw std::runtime_error("webrtcbin has no ICE agent");
  gboolean added = FALSE;
  // With a local address given, libnice gathers on it alone.
  g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
  gst_object_unref(ice);
  if (!added) throw std::runtime_error("Failed to add loopback ICE address");
}

void setPipelineHookForTests(std::function<void(GstElement*, GstElement*)> observer) {
  std::lock_guard lock(hookMutex());
  // Affects pipelines constructed from now on; existing ones have already made their call.
  hook() = std::move(observer);
}

}  // namespace zt::platform::gst
