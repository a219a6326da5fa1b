#include "core/src/webrtc/peer_connection.h"

#define GST_USE_UNSTABLE_API
#include <dirent.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <sys/resource.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "core/src/async/core_runtime.h"
#include "core/src/crypto/core_error.h"
#include "core/src/webrtc/bounded_wait.h"

namespace zt::core {

namespace {

std::atomic<std::size_t> gLivePeerConnections{0};

std::size_t openDescriptorCount() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count > 0 ? count - 1 : 0;  // the listing's own descriptor
}

std::size_t descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return static_cast<std::size_t>(-1);
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

void ensureGstInit() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::string takeErrorText(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// Not bool: g++ 12 warns falsely on an optional<optional<bool>> in the channel.
struct GatheringDone {};

struct Description {
  std::shared_ptr<GstWebRTCSessionDescription> value;
  std::string error;
};

struct PromiseWait {
  OneShotSender<Description> sender;
  const char* replyKey;  // nullptr: the step answers nothing but a possible error
};

void onPromiseChanged(GstPromise* promise, gpointer data) {
  auto* wait = static_cast<PromiseWait*>(data);
  Description result;
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    result.error = "WebRTC promise interrupted";
  } else if (const GstStructure* reply = gst_promise_get_reply(promise)) {
    GError* error = nullptr;
    if (gst_structure_has_field(reply, "error")) {
      gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
      result.error = takeErrorText(error, "WebRTC error");
    } else if (wait->replyKey) {
      GstWebRTCSessionDescription* description = nullptr;
      gst_structure_get(reply, wait->replyKey, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                        nullptr);
      if (!description)
        result.error = "WebRTC answered without a description";
      else
        result.value.reset(description, gst_webrtc_session_description_free);
    }
  } else if (wait->replyKey) {
    result.error = "WebRTC answered without a description";
  }
  wait->sender.send(std::move(result));
  gst_promise_unref(promise);
}

void freePromiseWait(gpointer data) {
  delete static_cast<PromiseWait*>(data);
}

// Emits `signal` with a fresh promise and waits for its reply.
template <typename... Args>
asio::awaitable<Description> promiseStep(GstElement* webrtc, const char* signal,
                                         const char* replyKey, std::chrono::milliseconds limit,
                                         Args... args) {
  auto [sender, receiver] = makeOneShot<Description>();
  auto* wait = new PromiseWait{std::move(sender), replyKey};
  GstPromise* promise = gst_promise_new_with_change_func(onPromiseChanged, wait, freePromiseWait);
  // The change function drops the reference taken here.
  gst_promise_ref(promise);
  g_signal_emit_by_name(webrtc, signal, args..., promise);
  gst_promise_unref(promise);
  std::optional<Description> result = co_await receiveWithin(receiver, limit, signal);
  if (!result) throw CoreError("WebRTC promise dropped");
  if (!result->error.empty()) throw CoreError(result->error);
  co_return std::move(*result);
}

std::shared_ptr<GstWebRTCSessionDescription> parseDescription(GstWebRTCSDPType type,
                                                              const std::string& text) {
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new_from_text(text.c_str(), &sdp);
  if (!sdp) throw CoreError("Invalid session description");
  return {gst_webrtc_session_description_new(type, sdp), gst_webrtc_session_description_free};
}

const char* stateName(GstWebRTCPeerConnectionState state) {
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
  return "new";
}

// Signal user data: a weak reference, freed with the handler.
template <typename T>
gpointer weakData(const std::shared_ptr<T>& target) {
  return new std::weak_ptr<T>(target);
}
template <typename T>
void freeWeakData(gpointer data, GClosure*) {
  delete static_cast<std::weak_ptr<T>*>(data);
}
template <typename T>
std::shared_ptr<T> lockData(gpointer data) {
  return static_cast<std::weak_ptr<T>*>(data)->lock();
}

template <typename T, typename Callback>
void connectWeak(gpointer instance, const char* signal, Callback callback,
                 const std::shared_ptr<T>& target) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), weakData(target), freeWeakData<T>,
                        GConnectFlags(0));
}

class GstDataChannel final : public DataChannel,
                             public std::enable_shared_from_this<GstDataChannel> {
 public:
  explicit GstDataChannel(GstWebRTCDataChannel* channel) : _channel(channel) {}
  // The handlers hold weak references, so they fall silent once this is gone.
  ~GstDataChannel() override { gst_object_unref(_channel); }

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

  bool isOpen() const override {
    std::lock_guard lock(_mutex);
    return _open && !_closed;
  }

  void sendText(std::string_view text) override {
    if (text.empty()) throw CoreError("Empty text message");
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
      std::lock_guard lock(_mutex);
      _onLow = std::make_shared<std::function<void()>>(std::move(handler));
    }
    g_object_set(_channel, "buffered-amount-low-threshold", guint64(threshold), nullptr);
  }

  void setOnMessage(std::function<void(DataChannelMessage)> handler) override {
    std::lock_guard delivering(_deliverMutex);
    std::deque<DataChannelMessage> pending;
    {
      std::lock_guard lock(_mutex);
      _onMessage = std::make_shared<std::function<void(DataChannelMessage)>>(std::move(handler));
      pending.swap(_pending);
    }
    for (DataChannelMessage& message : pending) (*_onMessage)(std::move(message));
  }

  void setOnOpen(std::function<void()> handler) override {
    bool open;
    {
      std::lock_guard lock(_mutex);
      _onOpen = std::make_shared<std::function<void()>>(std::move(handler));
      open = _open;
    }
    if (open) (*_onOpen)();
  }

  void setOnClose(std::function<void()> handler) override {
    bool closed;
    {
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
    std::lock_guard delivering(_deliverMutex);
    std::shared_ptr<std::function<void(DataChannelMessage)>> handler;
    {
      std::lock_guard lock(_mutex);
      if (!_onMessage) {
        _pending.push_back(std::move(message));
        return;
      }
      handler = _onMessage;
    }
    (*handler)(std::move(message));
  }

  void markOpen() {
    std::shared_ptr<std::function<void()>> handler;
    {
      std::lock_guard lock(_mutex);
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
    if (auto self = lockData<GstDataChannel>(data)) {
      self->deliver({text ? std::string(text) : std::string(), true});
    }
  }
  static void onData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    if (auto self = lockData<GstDataChannel>(data)) {
      gsize size = 0;
      const auto* raw = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
      self->deliver({raw ? std::string(raw, size) : std::string(), false});
    }
  }
  static void onOpenSignal(GstWebRTCDataChannel*, gpointer data) {
    if (auto self = lockData<GstDataChannel>(data)) self->markOpen();
  }
  static void onCloseSignal(GstWebRTCDataChannel*, gpointer data) {
    if (auto self = lockData<GstDataChannel>(data)) self->markClosed();
  }
  static void onLowSignal(GstWebRTCDataChannel*, gpointer data) {
    auto self = lockData<GstDataChannel>(data);
    if (!self) return;
    std::shared_ptr<std::function<void()>> handler;
    {
      std::lock_guard lock(self->_mutex);
      handler = self->_onLow;
    }
    if (handler) (*handler)();
  }

  GstWebRTCDataChannel* _channel;
  mutable std::mutex _mutex;
  std::mutex _deliverMutex;
  std::shared_ptr<std::function<void(DataChannelMessage)>> _onMessage;
  std::shared_ptr<std::function<void()>> _onOpen, _onClose, _onLow;
  std::deque<DataChannelMessage> _pending;
  bool _open = false;
  bool _closed = false;
};

// What the GStreamer callbacks reach, through weak references.
struct PeerState {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  std::mutex mutex;
  Sender<Disconnected> disconnected;
  std::function<void(std::shared_ptr<DataChannel>)> onDataChannel;
  std::deque<std::shared_ptr<DataChannel>> pendingChannels;
  std::vector<OneShotSender<GatheringDone>> gatheringWaits;
  bool gatheringComplete = false;

  ~PeerState() {
    // Stopping joins GStreamer's threads: never on the caller's (maybe a GStreamer) thread.
    GstElement* stopping = pipeline;
    if (!stopping) return;
    CoreRuntime::instance().queueJob([stopping] {
      gst_element_set_state(stopping, GST_STATE_NULL);
      gst_object_unref(stopping);
      --gLivePeerConnections;  // its threads and descriptors are given back
    });
  }

  static void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto self = lockData<PeerState>(data);
    if (!self) return;
    GstWebRTCPeerConnectionState state{};
    g_object_get(webrtc, "connection-state", &state, nullptr);
    if (!countsAsDisconnection(stateName(state))) return;
    Disconnected item;
    // Never waits: one pending item is enough, a dropped receiver drops it.
    self->disconnected.trySend(item);
  }

  static void onGatheringState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto self = lockData<PeerState>(data);
    if (!self) return;
    GstWebRTCICEGatheringState state{};
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    std::vector<OneShotSender<GatheringDone>> waits;
    {
      std::lock_guard lock(self->mutex);
      self->gatheringComplete = true;
      waits.swap(self->gatheringWaits);
    }
    for (auto& wait : waits) wait.send(GatheringDone{});
  }

  static void onDataChannelSignal(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto self = lockData<PeerState>(data);
    if (!self) return;
    std::shared_ptr<DataChannel> wrapped =
        GstDataChannel::wrap(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)));
    std::function<void(std::shared_ptr<DataChannel>)> handler;
    {
      std::lock_guard lock(self->mutex);
      if (!self->onDataChannel) {
        self->pendingChannels.push_back(std::move(wrapped));
        return;
      }
      handler = self->onDataChannel;
    }
    handler(std::move(wrapped));
  }
};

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
    return GstDataChannel::wrap(channel);
  }

  void setOnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> handler) override {
    std::deque<std::shared_ptr<DataChannel>> pending;
    {
      std::lock_guard lock(_state->mutex);
      _state->onDataChannel = handler;
      pending.swap(_state->pendingChannels);
    }
    for (auto& channel : pending) handler(std::move(channel));
  }

  asio::awaitable<std::string> createOffer() override {
    Description offer =
        co_await promiseStep(_state->webrtc, "create-offer", "offer", _options.descriptionLimit,
                             static_cast<GstStructure*>(nullptr));
    co_return co_await applyLocal(offer.value);
  }

  asio::awaitable<std::string> createAnswer(std::string remoteOffer) override {
    auto remote = parseDescription(GST_WEBRTC_SDP_TYPE_OFFER, remoteOffer);
    co_await promiseStep(_state->webrtc, "set-remote-description", nullptr,
                         _options.descriptionLimit, remote.get());
    Description answer =
        co_await promiseStep(_state->webrtc, "create-answer", "answer", _options.descriptionLimit,
                             static_cast<GstStructure*>(nullptr));
    co_return co_await applyLocal(answer.value);
  }

  asio::awaitable<void> setRemoteAnswer(std::string remoteAnswer) override {
    auto remote = parseDescription(GST_WEBRTC_SDP_TYPE_ANSWER, remoteAnswer);
    co_await promiseStep(_state->webrtc, "set-remote-description", nullptr,
                         _options.descriptionLimit, remote.get());
  }

  std::string connectionState() const override {
    GstWebRTCPeerConnectionState state{};
    g_object_get(_state->webrtc, "connection-state", &state, nullptr);
    return stateName(state);
  }

  void close() override {
    GstElement* pipeline = GST_ELEMENT(gst_object_ref(_state->pipeline));
    CoreRuntime::instance().queueJob([pipeline] {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    });
  }

 private:
  // Sets the local description and returns it once every candidate is in it.
  asio::awaitable<std::string> applyLocal(std::shared_ptr<GstWebRTCSessionDescription> local) {
    auto [sender, receiver] = makeOneShot<GatheringDone>();
    {
      std::lock_guard lock(_state->mutex);
      if (_state->gatheringComplete)
        sender.send(GatheringDone{});
      else
        _state->gatheringWaits.push_back(std::move(sender));
    }
    co_await promiseStep(_state->webrtc, "set-local-description", nullptr,
                         _options.descriptionLimit, local.get());
    co_await receiveWithin(receiver, _options.gatheringLimit, "ICE gathering timed out");
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(_state->webrtc, "local-description", &description, nullptr);
    if (!description) throw CoreError("No local description");
    gchar* text = gst_sdp_message_as_text(description->sdp);
    std::string sdp = text ? text : "";
    g_free(text);
    gst_webrtc_session_description_free(description);
    co_return sdp;
  }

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
  ensureGstInit();  // the URI parser needs it, and this may run before any pipeline exists
  GstUri* uri = gst_uri_from_string(value.c_str());
  const char* scheme = uri ? gst_uri_get_scheme(uri) : nullptr;
  const char* hostText = uri ? gst_uri_get_host(uri) : nullptr;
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
  if (value) g_object_set(webrtc, "stun-server", value->c_str(), nullptr);
}

void restrictToLoopback(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) throw CoreError("webrtcbin has no ICE agent");
  gboolean added = FALSE;
  // With a local address given, libnice gathers on it alone.
  g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
  gst_object_unref(ice);
  if (!added) throw CoreError("Failed to add loopback ICE address");
}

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

std::optional<std::string> peerConnectionRefusal(std::size_t live, std::size_t openDescriptors,
                                                 std::size_t descriptorLimit) {
  if (live >= kMaxPeerConnections) {
    return "Too many peer connections (" + std::to_string(live) + ")";
  }
  if (openDescriptors + kDescriptorsPerPeerConnection + kReservedDescriptors > descriptorLimit) {
    return "Too few file descriptors left for a peer connection (" +
           std::to_string(openDescriptors) + " of " + std::to_string(descriptorLimit) + " open)";
  }
  return std::nullopt;
}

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
  ensureGstInit();
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline || !webrtc) {
    if (pipeline) gst_object_unref(pipeline);
    if (webrtc) gst_object_unref(webrtc);
    throw CoreError("webrtcbin is not available");
  }
  gst_bin_add(GST_BIN(pipeline), webrtc);
  // Nobody reads the bus: let it drop messages instead of keeping them.
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_flushing(bus, TRUE);
  gst_object_unref(bus);

  auto state = std::make_shared<PeerState>();
  state->pipeline = pipeline;
  state->webrtc = webrtc;
  ++gLivePeerConnections;
  try {
    if (!stunUrls.empty()) setStunServer(webrtc, stunUrls.front(), options.loopbackIce);
    disableUpnp(webrtc);
    if (options.loopbackIce) restrictToLoopback(webrtc);
  } catch (...) {
    state.reset();
    throw;
  }

  auto [sender, receiver] = makeChannel<Disconnected>(1);
  state->disconnected = std::move(sender);
  connectWeak(webrtc, "notify::connection-state", PeerState::onConnectionState, state);
  connectWeak(webrtc, "notify::ice-gathering-state", PeerState::onGatheringState, state);
  connectWeak(webrtc, "on-data-channel", PeerState::onDataChannelSignal, state);

  // Changing state starts webrtcbin's threads; done on the pool, not on the caller's thread.
  const GstStateChangeReturn started = co_await runBlocking(
      [pipeline] { return gst_element_set_state(pipeline, GST_STATE_PLAYING); });
  if (started == GST_STATE_CHANGE_FAILURE) throw CoreError("Failed to start webrtcbin");
  co_return PeerConnectionPair{std::make_shared<GstPeerConnection>(std::move(state), options),
                               std::move(receiver)};
}

}  // namespace zt::core
