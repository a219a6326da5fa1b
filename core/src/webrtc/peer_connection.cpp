/*
 * Turns GStreamer's signals and promises into the handlers and coroutines of a peer connection.
 * createPeerConnection checks the caps, builds a pipeline inside a shared PeerState, sets up the
 * channels and signal handlers, and only then starts it. Signal callbacks reach PeerState and the
 * data channels through weak references, so a signal that comes after their end does nothing.
 * Offers and answers run as promise steps, after which applyLocal waits for gathering and reads
 * the finished description back. Data channels and messages that arrive before their handler is
 * set are queued and replayed in order.
 */
#include "core/src/webrtc/peer_connection.h"

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <mutex>
#include <optional>

#include "core/src/async/core_runtime.h"
#include "core/src/crypto/core_error.h"
#include "core/src/util/debug_log.h"
#include "core/src/webrtc/bounded_wait.h"
#include "platform/async/timeout.h"
#include "platform/gst/gst_helpers.h"
#include "platform/gst/webrtc_pipeline.h"

namespace zt::core {

namespace {

using platform::gst::connectWeak;
using platform::gst::lockWeak;
using platform::gst::takeErrorText;

// Raised in createPeerConnection once a pipeline exists and lowered on that pipeline's strand
// after its stop. Those run on different threads, hence the atomic.
std::atomic<std::size_t> gLivePeerConnections{0};

// Counts the entries of /proc/self/fd. When the folder cannot be opened the result is 0, so
// peerConnectionRefusal then weighs only its fixed allowances against the limit.
std::size_t openDescriptorCount() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    // Skips "." and ".."; the descriptors themselves are listed under their numbers.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count > 0 ? count - 1 : 0;  // the listing's own descriptor
}

// Reads the soft limit, the one the kernel enforces. An unlimited or unreadable limit becomes the
// largest size_t, which the descriptor check in peerConnectionRefusal does not reach in practice.
std::size_t descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return static_cast<std::size_t>(-1);
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

constexpr std::string_view kLogTarget = "tessaline::webrtc::webrtc";

// Not bool: g++ 12 warns falsely on an optional<optional<bool>> in the channel. Empty: gathered;
// otherwise the element error that ended the wait.
struct GatheringDone {
  std::string error;
};

// Wraps one webrtcbin data channel. GStreamer signals come in through the static callbacks, which
// change the flags or queue under _mutex and call the user's handler after releasing it. State
// that arrived early is kept, so a handler set late still hears of an open, a close or waiting
// messages.
class GstDataChannel final : public DataChannel,
                             public std::enable_shared_from_this<GstDataChannel> {
 public:
  explicit GstDataChannel(GstWebRTCDataChannel* channel) : _channel(channel) {}
  // The handlers hold weak references, so they fall silent once this is gone.
  ~GstDataChannel() override { gst_object_unref(_channel); }

  // Takes over one reference to `channel`, which the destructor gives back; a caller holding a
  // borrowed pointer must add a reference first. The signals are connected here and not in the
  // constructor because a weak reference needs the finished shared_ptr.
  static std::shared_ptr<GstDataChannel> wrap(GstWebRTCDataChannel* channel) {
    auto wrapped = std::make_shared<GstDataChannel>(channel);
    connectWeak(channel, "on-message-string", onString, wrapped);
    connectWeak(channel, "on-message-data", onData, wrapped);
    connectWeak(channel, "on-open", onOpenSignal, wrapped);
    connectWeak(channel, "on-close", onCloseSignal, wrapped);
    connectWeak(channel, "on-buffered-amount-low", onLowSignal, wrapped);
    // The channel may have opened before the handlers were in place.
    if (wrapped->readyState() == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) wrapped->markOpen();
    return wrapped;
  }

  std::string label() const override {
    gchar* label = nullptr;
    g_object_get(_channel, "label", &label, nullptr);
    std::string text = label ? label : "";
    g_free(label);
    return text;
  }

  // _open is not reset by a close, so both flags are needed: a channel that opened and then closed
  // has both set and counts as not open.
  bool isOpen() const override {
    std::lock_guard lock(_mutex);
    return _open && !_closed;
  }

  void sendText(std::string_view text) override {
    if (text.empty()) throw CoreError("Empty text message");
    // A string_view need not end in a null byte, but the C function needs one.
    std::string owned(text);
    GError* error = nullptr;
    if (!gst_webrtc_data_channel_send_string_full(_channel, owned.c_str(), &error)) {
      throw CoreError(takeErrorText(error, "Failed to send text message"));
    }
  }

  void sendBinary(std::string bytes) override {
    // The buffer moves into the GBytes that the stack holds until the message has gone.
    auto* owned = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GError* error = nullptr;
    const gboolean sent = gst_webrtc_data_channel_send_data_full(_channel, data, &error);
    // Drops only this function's reference. The string is deleted with the last one, so a refused
    // send frees it too.
    g_bytes_unref(data);
    if (!sent) throw CoreError(takeErrorText(error, "Failed to send binary message"));
  }

  std::uint64_t bufferedAmount() const override {
    guint64 amount = 0;
    g_object_get(_channel, "buffered-amount", &amount, nullptr);
    return amount;
  }

  void setOnBufferedAmountLow(std::uint64_t threshold, std::function<void()> handler) override {
    {
      // The handler is stored before the threshold is set, so a signal caused by the new threshold
      // already finds it.
      std::lock_guard lock(_mutex);
      _onLow = std::make_shared<std::function<void()>>(std::move(handler));
    }
    g_object_set(_channel, "buffered-amount-low-threshold", guint64(threshold), nullptr);
  }

  void setOnMessage(std::function<void(DataChannelMessage)> handler) override {
    // Held for the whole replay, so new messages queue up behind old ones: with A and B pending, a
    // C arriving now waits in deliver() until the handler has returned from B. The mutex is not
    // recursive, so a message handler must not call setOnMessage on the same channel.
    std::lock_guard delivering(_deliverMutex);
    std::deque<DataChannelMessage> pending;
    {
      std::lock_guard lock(_mutex);
      _onMessage = std::make_shared<std::function<void(DataChannelMessage)>>(std::move(handler));
      pending.swap(_pending);
    }
    // _onMessage is replaced only with _deliverMutex held, so it cannot change during this loop
    // although _mutex is free again.
    for (DataChannelMessage& message : pending) (*_onMessage)(std::move(message));
  }

  void setOnOpen(std::function<void()> handler) override {
    bool open;
    {
      // Storing the handler and reading the flag under one lock leaves no gap: either markOpen
      // finds the handler, or this call sees _open and runs it itself. One handler is therefore
      // not run twice for the same opening.
      std::lock_guard lock(_mutex);
      _onOpen = std::make_shared<std::function<void()>>(std::move(handler));
      open = _open;
    }
    if (open) (*_onOpen)();
  }

  void setOnClose(std::function<void()> handler) override {
    bool closed;
    {
      // Same scheme as setOnOpen: a channel that has already closed runs the handler at once, on
      // the caller's thread.
      std::lock_guard lock(_mutex);
      _onClose = std::make_shared<std::function<void()>>(std::move(handler));
      closed = _closed;
    }
    if (closed) (*_onClose)();
  }

  void close() override { gst_webrtc_data_channel_close(_channel); }

 private:
  GstWebRTCDataChannelState readyState() const {
    GstWebRTCDataChannelState state{};
    g_object_get(_channel, "ready-state", &state, nullptr);
    return state;
  }

  void deliver(DataChannelMessage message) {
    // Lock order is _deliverMutex, then _mutex. The outer lock is kept while the handler runs,
    // which gives one message at a time; the inner one is released first, so the handler may call
    // isOpen() or set other handlers.
    std::lock_guard delivering(_deliverMutex);
    std::shared_ptr<std::function<void(DataChannelMessage)>> handler;
    {
      std::lock_guard lock(_mutex);
      if (!_onMessage) {
        _pending.push_back(std::move(message));
        return;
      }
      // The copied shared_ptr lets the handler be called after _mutex is released.
      handler = _onMessage;
    }
    (*handler)(std::move(message));
  }

  void markOpen() {
    std::shared_ptr<std::function<void()>> handler;
    {
      std::lock_guard lock(_mutex);
      // wrap() and the "on-open" signal can both report the same opening; the first one sets the
      // flag and the second returns here.
      if (_open) return;
      _open = true;
      handler = _onOpen;
    }
    if (handler) (*handler)();
  }

  void markClosed() {
    std::shared_ptr<std::function<void()>> handler;
    {
      std::lock_guard lock(_mutex);
      if (_closed) return;
      _closed = true;
      handler = _onClose;
    }
    if (handler) (*handler)();
  }

  static void onString(GstWebRTCDataChannel*, const gchar* text, gpointer data) {
    if (auto self = lockWeak<GstDataChannel>(data)) {
      self->deliver({text ? std::string(text) : std::string(), true});
    }
  }
  static void onData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    if (auto self = lockWeak<GstDataChannel>(data)) {
      gsize size = 0;
      // g_bytes_get_data may return null for zero bytes, so an empty binary message is delivered
      // as an empty payload and not dropped.
      const auto* raw = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
      self->deliver({raw ? std::string(raw, size) : std::string(), false});
    }
  }
  static void onOpenSignal(GstWebRTCDataChannel*, gpointer data) {
    if (auto self = lockWeak<GstDataChannel>(data)) self->markOpen();
  }
  static void onCloseSignal(GstWebRTCDataChannel*, gpointer data) {
    if (auto self = lockWeak<GstDataChannel>(data)) self->markClosed();
  }
  static void onLowSignal(GstWebRTCDataChannel*, gpointer data) {
    auto self = lockWeak<GstDataChannel>(data);
    if (!self) return;
    std::shared_ptr<std::function<void()>> handler;
    {
      std::lock_guard lock(self->_mutex);
      handler = self->_onLow;
    }
    if (handler) (*handler)();
  }

  // Owns one reference, given back in the destructor.
  GstWebRTCDataChannel* _channel;
  // Guards the handlers, both flags and _pending. It is not held while a handler runs.
  mutable std::mutex _mutex;
  // Serialises message delivery, both live and replayed; taken before _mutex when both are needed.
  std::mutex _deliverMutex;
  std::shared_ptr<std::function<void(DataChannelMessage)>> _onMessage;
  std::shared_ptr<std::function<void()>> _onOpen, _onClose, _onLow;
  // Messages that came while no handler was set, oldest first; setOnMessage empties it.
  std::deque<DataChannelMessage> _pending;
  bool _open = false;
  bool _closed = false;
};

// What the GStreamer callbacks reach, through weak references.
struct PeerState {
  // Owns the pipeline. Null only until createPeerConnection has built it, so the other methods use
  // it unchecked.
  std::unique_ptr<platform::gst::WebrtcPipeline> gst;
  GstElement* webrtc = nullptr;
  // Guards onDataChannel, pendingChannels, gatheringWaits and gatheringComplete.
  std::mutex mutex;
  Sender<Disconnected> disconnected;
  Sender<std::string> failure;
  std::function<void(std::shared_ptr<DataChannel>)> onDataChannel;
  std::deque<std::shared_ptr<DataChannel>> pendingChannels;
  // One sender for each applyLocal that is waiting for gathering. Whoever ends the waits, fail()
  // or onGatheringState, swaps the list out under the lock, so a sender is used once.
  std::vector<OneShotSender<GatheringDone>> gatheringWaits;
  bool gatheringComplete = false;

  ~PeerState() {
    // Without a pipeline the live count was not raised, so there is nothing to give back.
    if (!gst) return;
    // Copied out first, because the pipeline that hands out this executor is gone after the reset.
    asio::any_io_executor stateChanges = gst->stateChanges();
    gst.reset();  // queues the pipeline's stop on its strand
    // Queued behind that stop on the same strand: by then its threads and descriptors are back.
    asio::post(stateChanges, [] { --gLivePeerConnections; });
  }

  // An element error ends the connection: the waits end with its text, the session hears it.
  void fail(std::string text) {
    std::vector<OneShotSender<GatheringDone>> waits;
    {
      // The waits are taken out under the lock but sent to after it, so a woken receiver cannot
      // run into a held mutex.
      std::lock_guard lock(mutex);
      waits.swap(gatheringWaits);
    }
    for (auto& wait : waits) wait.send(GatheringDone{text});
    // Never waits: the first error is the one that counts.
    failure.trySend(text);
  }

  static void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto self = lockWeak<PeerState>(data);
    if (!self) return;
    // The state is read afresh from the element, since the notification says only that the
    // property changed.
    if (!countsAsDisconnection(platform::gst::connectionState(webrtc))) return;
    Disconnected item;
    // Never waits: one pending item is enough, a dropped receiver drops it.
    self->disconnected.trySend(item);
  }

  static void onGatheringState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto self = lockWeak<PeerState>(data);
    if (!self) return;
    GstWebRTCICEGatheringState state{};
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    std::vector<OneShotSender<GatheringDone>> waits;
    {
      // Flag and list change under one lock, matching applyLocal: a wait is either in the list and
      // swapped out here, or is registered later and sees the flag.
      std::lock_guard lock(self->mutex);
      self->gatheringComplete = true;
      waits.swap(self->gatheringWaits);
    }
    for (auto& wait : waits) wait.send(GatheringDone{});
  }

  static void onDataChannelSignal(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto self = lockWeak<PeerState>(data);
    if (!self) return;
    // The signal only lends `channel`, so a reference is added for the wrapper to own. Wrapping
    // before this callback returns also connects the message handlers early; what arrives before
    // setOnMessage is kept in the wrapper.
    std::shared_ptr<DataChannel> wrapped =
        GstDataChannel::wrap(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)));
    std::function<void(std::shared_ptr<DataChannel>)> handler;
    {
      std::lock_guard lock(self->mutex);
      if (!self->onDataChannel) {
        self->pendingChannels.push_back(std::move(wrapped));
        return;
      }
      // Copied so that it can run without the lock, as it may call back into the connection.
      handler = self->onDataChannel;
    }
    handler(std::move(wrapped));
  }
};

using Description = std::shared_ptr<GstWebRTCSessionDescription>;

// One promise step; the stack's and the pipeline's errors as CoreError, a time-out as TimedOut.
asio::awaitable<Description> promiseStep(std::shared_ptr<PeerState> state, const char* signal,
                                         const char* replyKey, void* argument,
                                         std::chrono::milliseconds limit) {
  // The order of the catch clauses matters: the time-out and CoreError must come before the
  // general std::runtime_error, which would otherwise take any that derive from it. `state` is
  // passed by value, so the coroutine keeps the pipeline alive while it is suspended.
  try {
    co_return co_await state->gst->promise(signal, replyKey, argument, limit);
  } catch (const platform::TimeoutError&) {
    throw TimedOut(signal);
  } catch (const CoreError&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw CoreError(error.what());
  }
}

// Text that cannot be parsed throws here, before any promise step has touched the connection.
Description parseDescription(GstWebRTCSDPType type, const std::string& text) {
  Description description = platform::gst::parseDescription(type, text);
  if (!description) throw CoreError("Invalid session description");
  return description;
}

class GstPeerConnection final : public PeerConnection {
 public:
  GstPeerConnection(std::shared_ptr<PeerState> state, PeerConnectionOptions options)
      : _state(std::move(state)), _options(options) {}
  ~GstPeerConnection() override = default;

  std::shared_ptr<DataChannel> createDataChannel(const std::string& label) override {
    GstWebRTCDataChannel* channel = nullptr;
    // Defaults: ordered and reliable.
    g_signal_emit_by_name(_state->webrtc, "create-data-channel", label.c_str(), nullptr, &channel);
    if (!channel) throw CoreError("Failed to create data channel");
    // The reference handed back by the signal passes to the wrapper, so none is added here, unlike
    // in onDataChannelSignal.
    return GstDataChannel::wrap(channel);
  }

  void setOnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> handler) override {
    std::deque<std::shared_ptr<DataChannel>> pending;
    {
      // Handler and queue are swapped under one lock, so a channel is either in `pending` or goes
      // straight to the new handler. The calls follow after the lock is released.
      std::lock_guard lock(_state->mutex);
      _state->onDataChannel = handler;
      pending.swap(_state->pendingChannels);
    }
    for (auto& channel : pending) handler(std::move(channel));
  }

  asio::awaitable<std::string> createOffer() override {
    Description offer =
        co_await promiseStep(_state, "create-offer", "offer", nullptr, _options.descriptionLimit);
    co_return co_await applyLocal(offer);
  }

  asio::awaitable<std::string> createAnswer(std::string remoteOffer) override {
    // The order is fixed: the answer is made from the remote offer, so that must be applied first.
    // `remote` stays in the coroutine frame because the step receives only its raw pointer.
    Description remote = parseDescription(GST_WEBRTC_SDP_TYPE_OFFER, remoteOffer);
    co_await promiseStep(_state, "set-remote-description", nullptr, remote.get(),
                         _options.descriptionLimit);
    Description answer =
        co_await promiseStep(_state, "create-answer", "answer", nullptr, _options.descriptionLimit);
    co_return co_await applyLocal(answer);
  }

  asio::awaitable<void> setRemoteAnswer(std::string remoteAnswer) override {
    Description remote = parseDescription(GST_WEBRTC_SDP_TYPE_ANSWER, remoteAnswer);
    co_await promiseStep(_state, "set-remote-description", nullptr, remote.get(),
                         _options.descriptionLimit);
  }

  std::string connectionState() const override {
    return platform::gst::connectionState(_state->webrtc);
  }

  // Stops the pipeline but keeps PeerState, so connectionState() can still be asked; the live
  // count falls only when the state itself goes.
  void close() override { _state->gst->stop(); }

 private:
  // Sets the local description and returns it once every candidate is in it.
  asio::awaitable<std::string> applyLocal(Description local) {
    // The wait is registered before the local description is set, because setting it starts
    // gathering, which may finish before that step resumes. Registered afterwards, the completion
    // could be missed and the wait would run into its limit. If gathering is already complete, the
    // result is sent ahead and the receive below returns at once.
    auto [sender, receiver] = makeOneShot<GatheringDone>();
    {
      std::lock_guard lock(_state->mutex);
      if (_state->gatheringComplete)
        sender.send(GatheringDone{});
      else
        _state->gatheringWaits.push_back(std::move(sender));
    }
    co_await promiseStep(_state, "set-local-description", nullptr, local.get(),
                         _options.descriptionLimit);
    std::optional<GatheringDone> gathered =
        co_await receiveWithin(receiver, _options.gatheringLimit, "ICE gathering timed out");
    // A non-empty text comes from PeerState::fail, an empty one from completed gathering.
    if (gathered && !gathered->error.empty()) throw CoreError(gathered->error);
    // fail() reaches only the waits registered at that moment, so the pipeline is asked as well
    // before its description is used.
    if (const std::optional<std::string> failure = _state->gst->failure())
      throw CoreError(*failure);
    // Read back from the element because `local` was made before gathering and lacks the
    // candidates. g_object_get hands over a copy, which is freed once its text is taken.
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(_state->webrtc, "local-description", &description, nullptr);
    if (!description) throw CoreError("No local description");
    std::string sdp = platform::gst::sdpText(description);
    gst_webrtc_session_description_free(description);
    co_return sdp;
  }

  // Shared with coroutines in progress, so a step still running keeps the pipeline alive after
  // this object has gone.
  std::shared_ptr<PeerState> _state;
  PeerConnectionOptions _options;
};

bool isLoopbackHost(std::string_view host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

}  // namespace

std::optional<std::string> stunServerValue(const std::string& url, bool loopbackOnly) {
  // webrtcbin wants "stun://host:port"; the W3C form is "stun:host:port".
  std::string value = url;
  if (value.rfind("stun:", 0) == 0 && value.rfind("stun://", 0) != 0) {
    value = "stun://" + value.substr(5);
  }
  // webrtcbin takes any text here and fails only when gathering.
  platform::gst::ensureInit();  // the URI parser needs it, and this may run before any pipeline
  GstUri* uri = gst_uri_from_string(value.c_str());
  const char* scheme = uri ? gst_uri_get_scheme(uri) : nullptr;
  const char* hostText = uri ? gst_uri_get_host(uri) : nullptr;
  // Scheme and host point into `uri`, so the host is copied and the scheme compared before the
  // unref.
  const std::string host = hostText ? hostText : "";
  const bool ok = scheme && !host.empty() && std::string_view(scheme) == "stun";
  if (uri) gst_uri_unref(uri);
  if (!ok) throw CoreError("Invalid STUN server URL: " + url);
  // Loopback ICE promises that nothing leaves the machine: not even the name lookup of a
  // STUN server elsewhere.
  if (loopbackOnly && !isLoopbackHost(host)) return std::nullopt;
  return value;
}

namespace {

void setStunServer(GstElement* webrtc, const std::string& url, bool loopbackOnly) {
  const std::optional<std::string> value = stunServerValue(url, loopbackOnly);
  // With no value the property stays unset, and gathering goes on without a STUN server.
  if (value) g_object_set(webrtc, "stun-server", value->c_str(), nullptr);
}

}  // namespace

// Works on its arguments alone, so the caps can be checked without opening anything. With a limit
// of 1024, 704 open descriptors pass (704 + 64 + 256 = 1024) and 705 are refused; 31 live
// connections pass and 32 are refused.
std::optional<std::string> peerConnectionRefusal(std::size_t live, std::size_t openDescriptors,
                                                 std::size_t descriptorLimit) {
  if (live >= kMaxPeerConnections) {
    return "Too many peer connections (" + std::to_string(live) + ")";
  }
  // Added up on the left and not subtracted from the limit, since a limit below 320 would wrap
  // around in unsigned arithmetic.
  if (openDescriptors + kDescriptorsPerPeerConnection + kReservedDescriptors > descriptorLimit) {
    return "Too few file descriptors left for a peer connection (" +
           std::to_string(openDescriptors) + " of " + std::to_string(descriptorLimit) + " open)";
  }
  return std::nullopt;
}

// May still include a connection just released, until its strand has run the stop and the
// decrement behind it.
std::size_t livePeerConnections() {
  return gLivePeerConnections.load();
}

bool countsAsDisconnection(std::string_view state) {
  // A failed or closed connection is as gone as a disconnected one.
  return state == "disconnected" || state == "failed" || state == "closed";
}

asio::awaitable<PeerConnectionPair> createPeerConnection(std::vector<std::string> stunUrls,
                                                         PeerConnectionOptions options) {
  if (auto refusal = peerConnectionRefusal(gLivePeerConnections.load(), openDescriptorCount(),
                                           descriptorLimit())) {
    throw CoreError(*refusal);
  }
  auto state = std::make_shared<PeerState>();
  platform::gst::PipelineEvents events;
  // Weak, because the state owns the pipeline and the pipeline holds these events; a strong
  // pointer would close a cycle and ~PeerState would never run.
  events.onError = [weak = std::weak_ptr<PeerState>(state)](std::string text) {
    if (auto self = weak.lock()) self->fail(std::move(text));
  };
  events.onWarning = [](std::string text) {
    logEvent(DebugLogLevel::Warn, kLogTarget, "WebRTC pipeline warning: " + text);
  };
  CoreRuntime& runtime = CoreRuntime::instance();
  try {
    // One strand per pipeline: its state changes run in order, apart from other pipelines'.
    state->gst = std::make_unique<platform::gst::WebrtcPipeline>(
        runtime.executor(), asio::make_strand(runtime.blockingExecutor()), std::move(events));
    ++gLivePeerConnections;  // given back by ~PeerState, once the pipeline is stopped
  } catch (const std::runtime_error& error) {
    throw CoreError(error.what());
  }
  GstElement* webrtc = state->webrtc = state->gst->webrtc();
  try {
    // Done before start(), so that gathering already finds the server and the loopback restriction
    // in place.
    if (!stunUrls.empty()) setStunServer(webrtc, stunUrls.front(), options.loopbackIce);
    if (options.loopbackIce) platform::gst::restrictToLoopback(webrtc);
  } catch (const CoreError&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw CoreError(error.what());
  }

  // Room for one item each: the callbacks use trySend, so repeated events neither block a
  // GStreamer thread nor pile up. The senders are stored before the signals are connected, as the
  // callbacks use them.
  auto [sender, receiver] = makeChannel<Disconnected>(1);
  state->disconnected = std::move(sender);
  auto [failureSender, failureReceiver] = makeChannel<std::string>(1);
  state->failure = std::move(failureSender);
  connectWeak(webrtc, "notify::connection-state", PeerState::onConnectionState, state);
  connectWeak(webrtc, "notify::ice-gathering-state", PeerState::onGatheringState, state);
  connectWeak(webrtc, "on-data-channel", PeerState::onDataChannelSignal, state);

  // Changing state starts webrtcbin's threads; done on the pool, not on the caller's thread.
  if (!co_await state->gst->start()) throw CoreError("Failed to start webrtcbin");
  // The state moves into the connection, while the signals and events hold it only weakly.
  // Releasing the connection thus ends the pipeline, once no step is still running.
  co_return PeerConnectionPair{std::make_shared<GstPeerConnection>(std::move(state), options),
                               std::move(receiver), std::move(failureReceiver)};
}

}  // namespace zt::core
