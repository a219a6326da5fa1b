/*
 * Runs one WebRTC connection on a GStreamer pipeline: audio and optional video go out through
 * webrtcbin, and the peer's streams are decoded into playback or a frame sink. createMediaPeer()
 * builds and starts the pipeline and returns a GstMediaPeer, the caller's handle on a shared
 * PeerCore. GStreamer callbacks reach the core through weak references; candidates and state
 * changes are posted to the events executor. Pad probes stamp the time of arriving media, and a
 * periodic watch() turns the stamps into track and dead-peer reports. Closing sets a flag that
 * silences later callbacks, then releases the pipeline.
 */
#include "platform/media/media_peer.h"

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/async/sleep.h"
#include "platform/gst/gst_helpers.h"
#include "platform/gst/webrtc_pipeline.h"
#include "platform/media/audio_io.h"
#include "platform/media/gst_support.h"

namespace zt::platform::media {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using gst::connectWeak;
using gst::lockWeak;
using Description = std::shared_ptr<GstWebRTCSessionDescription>;

// These are positions of m-lines in the SDP. They must agree with the pads build() requests,
// sink_0 for audio and sink_1 for video, because describe() looks up track ids by them.
constexpr int kAudioLine = 0;
constexpr int kVideoLine = 1;
// The payload numbers appear again as text in the caps below and must be changed together with
// them, or the payloaders would send a type that was not negotiated.
constexpr int kAudioPayload = 111;
constexpr int kVideoPayload = 96;
constexpr auto kWatchPeriod = std::chrono::milliseconds(200);
// How long an offer waits for its tracks' caps, and how often it looks.
constexpr auto kTrackCapsWait = std::chrono::seconds(1);
constexpr auto kTrackCapsPoll = std::chrono::milliseconds(10);
constexpr const char* kAudioCaps =
    "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111";
constexpr const char* kVideoCaps =
    "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96";

// The msid lines ("a=msid:<stream> <track>") of each m-line of an SDP text.
struct LineIds {
  std::string trackId;
  std::vector<std::string> streamIds;
};
// Returns one entry per m-line, in order, even when it has no msid, so the index equals the line
// number. For "a=msid:s1 t1" the value is "s1 t1", giving stream "s1" and track "t1"; without a
// space the whole value is the stream and the track id stays as it was. Further msid lines add
// streams, and the last track id wins. An msid before the first m-line is ignored.
std::vector<LineIds> msidsByLine(const std::string& sdp) {
  std::vector<LineIds> lines;
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) {
      lines.emplace_back();
    } else if (!lines.empty() && line.rfind("a=msid:", 0) == 0) {
      std::string value = line.substr(7);
      const auto space = value.find(' ');
      lines.back().streamIds.push_back(value.substr(0, space));
      if (space != std::string::npos) lines.back().trackId = value.substr(space + 1);
    }
  }
  return lines;
}

// One per incoming media kind. The probe writes lastSeen on a streaming thread while watch() reads
// it, hence the atomic; `present` remembers what was last reported, so handlers hear only changes.
struct TrackWatch {
  std::atomic<std::int64_t> lastSeen{0};  // steady ticks of the newest buffer; 0: none yet
  bool present = false;                   // events executor only
};

std::int64_t ticksNow() {
  return Clock::now().time_since_epoch().count();
}

// What the GStreamer callbacks reach; owns the pipeline.
struct PeerCore : std::enable_shared_from_this<PeerCore> {
  std::unique_ptr<gst::WebrtcPipeline> gst;
  GstElement* pipeline = nullptr;  // under mutex; nullptr once released
  GstElement* webrtc = nullptr;
  GstElement* mute = nullptr;
  GstPad* videoSinkPad = nullptr;  // webrtcbin's pad of the video transceiver
  GstElement* videoChain = nullptr;
  asio::any_io_executor events;
  std::shared_ptr<AudioIO> audio;
  MediaPeerEvents handlers;
  std::atomic<bool> closed{false};

  std::mutex mutex;
  VideoFrameSink frameSink;
  std::string remoteSdp;

  TrackWatch audioWatch, videoWatch;
  // Events executor only.
  std::optional<Clock::time_point> connectedSince;
  bool deadReported = false;
  std::unique_ptr<asio::steady_timer> watchTimer;
  std::chrono::milliseconds trackIdleLimit{};
  std::chrono::milliseconds deadPeerLimit{};

  ~PeerCore() {
    release();
    // Timers belong to their loop's thread; this may run on a streaming thread.
    if (watchTimer) asio::post(events, [timer = std::move(watchTimer)] {});
  }

  // Runs from close() and again from the destructor, so each pointer is cleared after its unref.
  // The pipeline pointer goes first, under the mutex: onPadAdded() and trackPadsHaveCaps() then
  // either find it set and finish their use under the lock or with their own reference, or see
  // nullptr and leave the rest alone.
  void release() {
    {
      std::lock_guard lock(mutex);
      pipeline = nullptr;
    }
    if (videoSinkPad) gst_object_unref(videoSinkPad);
    videoSinkPad = nullptr;
    if (mute) gst_object_unref(mute);
    mute = nullptr;
    if (gst) gst->stop();
  }

  // An element failed: the peer is of no further use, as when it vanishes.
  void fail(std::string text) {
    if (closed) return;
    // Keeps watch() from reporting "failed" a second time for the same peer.
    deadReported = true;
    if (handlers.onError) handlers.onError(std::move(text));
    // The error handler may have closed the peer, and a closed peer reports nothing more.
    if (closed) return;
    if (handlers.onConnectionState) handlers.onConnectionState("failed");
  }

  // Moves a callback's work to the events executor. `closed` is checked again on arrival, since
  // the peer may close while the work is queued, and the weak reference keeps queued work from
  // prolonging the core's life.
  template <typename F>
  void post(F fn) {
    if (closed) return;
    asio::post(events, [weak = weak_from_this(), fn = std::move(fn)]() mutable {
      auto self = weak.lock();
      if (self && !self->closed) fn(*self);
    });
  }

  static void onIceCandidate(GstElement* webrtc, guint line, gchar* text, gpointer data) {
    auto self = lockWeak<PeerCore>(data);
    if (!self || !text || !*text) return;
    IceCandidate candidate{.candidate = text, .sdpMLineIndex = static_cast<int>(line)};
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // The candidate signal carries only the line number, so the line's mid is looked up from its
    // transceiver. When there is none yet, sdpMid stays unset and the line index alone identifies
    // the line.
    g_signal_emit_by_name(webrtc, "get-transceiver", static_cast<gint>(line), &transceiver);
    if (transceiver) {
      gchar* mid = nullptr;
      g_object_get(transceiver, "mid", &mid, nullptr);
      if (mid) candidate.sdpMid = mid;
      g_free(mid);
      gst_object_unref(transceiver);
    }
    self->post([candidate = std::move(candidate)](PeerCore& core) mutable {
      if (core.handlers.onIceCandidate) core.handlers.onIceCandidate(std::move(candidate));
    });
  }

  static void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto self = lockWeak<PeerCore>(data);
    if (!self) return;
    std::string name = gst::connectionState(webrtc);
    self->post([name](PeerCore& core) {
      // Only the first connection sets this. It is the starting point for the dead-peer limit
      // until media arrives, so a peer that connects and never sends is noticed too.
      if (name == "connected" && !core.connectedSince) core.connectedSince = Clock::now();
      if (core.handlers.onConnectionState) core.handlers.onConnectionState(name);
    });
  }

  struct ProbeData {
    std::weak_ptr<PeerCore> core;
    bool video = false;
  };
  // The pipeline stops after this record may be gone: the probe holds it weakly.
  static GstPadProbeReturn onMedia(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* probe = static_cast<ProbeData*>(data);
    if (auto self = probe->core.lock()) {
      (probe->video ? self->videoWatch : self->audioWatch).lastSeen = ticksNow();
    }
    return GST_PAD_PROBE_OK;
  }
  static void freeProbeData(gpointer data) { delete static_cast<ProbeData*>(data); }

  // Copies each decoded picture into a VideoFrame of its own, so the receiver may keep it after
  // the GStreamer buffer is released. Without a frame sink the sample is still pulled and dropped.
  static GstFlowReturn onFrame(GstAppSink* sink, gpointer data) {
    auto self = lockWeak<PeerCore>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    VideoFrameSink target;
    if (self) {
      // The sink is copied under the lock and called outside it, so a sink that calls
      // setVideoFrameSink() does not deadlock.
      std::lock_guard lock(self->mutex);
      target = self->frameSink;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    auto frame = std::make_shared<VideoFrame>();
    gst_structure_get_int(caps, "width", &frame->width);
    gst_structure_get_int(caps, "height", &frame->height);
    GstMapInfo map;
    if (target && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const std::size_t row = static_cast<std::size_t>(frame->width) * 4;
      // Rows in the buffer may be padded, while the frame's rows are packed at 4 bytes a pixel. At
      // 640x360 a row is 2560 bytes, and a 921600-byte buffer gives a stride of 2560 as well. A
      // height of 0 would divide by zero, so the row length stands in and no row is copied.
      const std::size_t stride = frame->height > 0 ? map.size / frame->height : row;
      frame->rgba.resize(row * frame->height);
      for (int y = 0; y < frame->height; ++y) {
        std::copy_n(map.data + y * stride, row, frame->rgba.data() + y * row);
      }
      gst_buffer_unmap(buffer, &map);
      target(std::move(frame));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  static void freeWeakCore(gpointer data) { delete static_cast<std::weak_ptr<PeerCore>*>(data); }

  // The peer's RTP appears: decode it into the playback or the frame sink.
  static void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto self = lockWeak<PeerCore>(data);
    if (!self || GST_PAD_DIRECTION(pad) != GST_PAD_SRC || self->closed) return;
    // A new pad may not have fixed caps yet; the query then tells what it can carry. Whatever is
    // not "video" is treated as audio.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    const bool video = media && std::string_view(media) == "video";
    gst_caps_unref(caps);
    GstElement* decode = nullptr;
    try {
      if (video) {
        decode = parseBin(
            "rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=RGBA ! appsink name=frames "
            "sync=false max-buffers=2 drop=true");
        GstElement* frames = gst_bin_get_by_name(GST_BIN(decode), "frames");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = onFrame;
        gst_app_sink_set_callbacks(GST_APP_SINK(frames), &callbacks,
                                   new std::weak_ptr<PeerCore>(self), freeWeakCore);
        gst_object_unref(frames);
      } else {
        GstElement* playback = self->audio->makePlayback();
        decode = gst_bin_new(nullptr);
        GstElement* depay = gst_element_factory_make("rtpopusdepay", nullptr);
        GstElement* decoder = gst_element_factory_make("opusdec", nullptr);
        gst_bin_add_many(GST_BIN(decode), depay, decoder, playback, nullptr);
        gst_element_link_many(depay, decoder, playback, nullptr);
        // The depayloader's sink pad becomes the bin's own under the name "sink", the name by
        // which either kind of chain is linked below.
        GstPad* inner = gst_element_get_static_pad(depay, "sink");
        gst_element_add_pad(decode, gst_ghost_pad_new("sink", inner));
        gst_object_unref(inner);
      }
    } catch (const std::exception&) {
      // Exceptions must not unwind through GStreamer's C code, so a chain that cannot be built
      // leaves this stream undecoded.
      if (decode) gst_object_unref(decode);
      return;
    }
    GstElement* pipeline = nullptr;
    {
      std::lock_guard lock(self->mutex);
      // An own reference keeps the pipeline alive through gst_bin_add even if release() runs on
      // another thread right after the lock is dropped.
      if (self->pipeline) pipeline = GST_ELEMENT(gst_object_ref(self->pipeline));
    }
    if (!pipeline) {
      gst_object_unref(decode);
      return;
    }
    gst_bin_add(GST_BIN(pipeline), decode);
    gst_object_unref(pipeline);
    // Started before it is linked: a pad of a stopped element is flushing and would refuse the
    // first packets.
    gst_element_sync_state_with_parent(decode);
    GstPad* sink = gst_element_get_static_pad(decode, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    // Watches buffers as they leave webrtcbin, before decoding, so presence depends on packets
    // arriving and not on their being decodable.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onMedia,
                      new ProbeData{.core = self, .video = video}, freeProbeData);
  }

  // Names a track by the msid of its line in the newest remote description. When the line or its
  // track id is missing, the id falls back to "audio" or "video" and the streams may be empty.
  RemoteTrack describe(MediaKind kind) {
    const int line = kind == MediaKind::audio ? kAudioLine : kVideoLine;
    RemoteTrack track{.id = kind == MediaKind::audio ? "audio" : "video", .kind = kind};
    std::string sdp;
    {
      std::lock_guard lock(mutex);
      sdp = remoteSdp;
    }
    auto lines = msidsByLine(sdp);
    if (line < static_cast<int>(lines.size())) {
      if (!lines[line].trackId.empty()) track.id = lines[line].trackId;
      track.streamIds = lines[line].streamIds;
    }
    return track;
  }

  // Presence of the peer's tracks and of the peer itself, from the media seen.
  void watch() {
    if (closed) return;
    const auto now = Clock::now();
    auto check = [&](TrackWatch& track, MediaKind kind) {
      // Zero means no buffer yet and is never fresh. With an idle limit of 2 s, a buffer seen 1.9
      // s ago keeps the track present; one look later it is 2.1 s old, and the removal is reported
      // once. Packets that resume report the track again.
      const std::int64_t seen = track.lastSeen;
      const bool fresh =
          seen != 0 && now - Clock::time_point(Clock::duration(seen)) < trackIdleLimit;
      if (fresh == track.present) return;
      track.present = fresh;
      auto& handler = fresh ? handlers.onRemoteTrack : handlers.onRemoteTrackRemoved;
      if (handler) handler(describe(kind));
    };
    check(audioWatch, MediaKind::audio);
    // A handler may close the peer from inside its call; each report is therefore followed by this
    // check before anything else is touched.
    if (closed) return;
    check(videoWatch, MediaKind::video);
    if (closed) return;
    if (connectedSince && !deadReported) {
      const std::int64_t seen = std::max(audioWatch.lastSeen.load(), videoWatch.lastSeen.load());
      // Silence is counted from the connection or the newest buffer of either kind, whichever is
      // later. With a limit of 10 s, connected at 3 s and last heard at 8 s, the peer is reported
      // as failed at the first look from 18 s on. Having seen nothing gives the clock's epoch, so
      // the connection time decides.
      auto last = std::max(*connectedSince, Clock::time_point(Clock::duration(seen)));
      if (now - last >= deadPeerLimit) {
        deadReported = true;
        if (handlers.onConnectionState) handlers.onConnectionState("failed");
        if (closed) return;
      }
    }
    watchTimer->expires_after(kWatchPeriod);
    // Each run arms the next one, so the chain ends by itself when the peer is closed, the core is
    // gone or close() cancels the timer.
    watchTimer->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
      auto self = weak.lock();
      if (!error && self) self->watch();
    });
  }
};

class GstMediaPeer final : public MediaPeer {
 public:
  GstMediaPeer(std::shared_ptr<PeerCore> core, MediaPeerOptions options)
      : _core(std::move(core)), _options(options) {}
  ~GstMediaPeer() override { close(); }

  asio::awaitable<SessionDescription> createOffer() override {
    co_await awaitTrackCaps();
    co_return co_await createLocal("create-offer", "offer");
  }

  asio::awaitable<SessionDescription> createAnswer() override {
    co_return co_await createLocal("create-answer", "answer");
  }

  asio::awaitable<void> setRemoteDescription(SessionDescription description) override {
    ensureOpen();
    GstWebRTCSDPType type;
    if (description.type == "offer")
      type = GST_WEBRTC_SDP_TYPE_OFFER;
    else if (description.type == "answer")
      type = GST_WEBRTC_SDP_TYPE_ANSWER;
    else
      throw std::invalid_argument("Unknown session description type: " + description.type);
    Description remote = gst::parseDescription(type, description.sdp);
    if (!remote) throw std::invalid_argument("Invalid session description");
    {
      // Stored before the description is applied, because the peer's media can start during the
      // wait below and describe() then needs these ids.
      std::lock_guard lock(_core->mutex);
      _core->remoteSdp = description.sdp;
    }
    // The copy lives in the coroutine's frame, so the core and its pipeline outlast the wait even
    // when the peer object is dropped meanwhile.
    std::shared_ptr<PeerCore> core = _core;
    co_await core->gst->promise("set-remote-description", nullptr, remote.get(),
                                _options.stepLimit);
  }

  // Like createOffer(), but leaves out set-local-description: webrtcbin's state is unchanged and
  // the offer can simply be forgotten. setLocalDescription() applies it later from its text.
  asio::awaitable<SessionDescription> createUnappliedOffer() override {
    co_await awaitTrackCaps();
    ensureOpen();
    std::shared_ptr<PeerCore> core = _core;
    Description created =
        co_await core->gst->promise("create-offer", "offer", nullptr, _options.stepLimit);
    SessionDescription offer{.type = "offer", .sdp = gst::sdpText(created.get())};
    co_return offer;
  }

  asio::awaitable<void> setLocalDescription(SessionDescription description) override {
    ensureOpen();
    if (description.type != "offer")
      throw std::invalid_argument("Only an offer is applied later: " + description.type);
    Description local = gst::parseDescription(GST_WEBRTC_SDP_TYPE_OFFER, description.sdp);
    if (!local) throw std::invalid_argument("Invalid session description");
    std::shared_ptr<PeerCore> core = _core;
    co_await core->gst->promise("set-local-description", nullptr, local.get(), _options.stepLimit);
  }

  asio::awaitable<void> addIceCandidate(IceCandidate candidate) override {
    ensureOpen();
    // A missing index becomes -1 and is rejected with the other values outside 0..255. An empty
    // candidate on a valid line is accepted without effect.
    const int line = candidate.sdpMLineIndex.value_or(-1);
    if (line < 0 || line > 255) {
      throw std::invalid_argument("sdpMLineIndex out of range: " + std::to_string(line));
    }
    if (candidate.candidate.empty()) co_return;
    g_signal_emit_by_name(_core->webrtc, "add-ice-candidate", static_cast<guint>(line),
                          candidate.candidate.c_str());
    co_return;
  }

  // Mutes the volume element inside the sending chain, so silence goes on being encoded and sent.
  // Stopping the stream instead would look to a peer running watch() like a removed track. After
  // closing, only the flag changes.
  void setAudioMuted(bool muted) override {
    _muted = muted;
    if (_core->mute) g_object_set(_core->mute, "mute", muted ? TRUE : FALSE, nullptr);
  }
  bool audioMuted() const override { return _muted; }

  // Replaces the sending video chain while the call runs; an empty source just removes it. The
  // webrtcbin pad stays requested throughout, so a later source links to the same video line.
  void setVideoSource(std::shared_ptr<VideoSource> source) override {
    ensureOpen();
    GstElement* old = _core->videoChain;
    _core->videoChain = nullptr;
    _videoRest = nullptr;
    if (old) {
      GstPad* src = gst_element_get_static_pad(old, "src");
      gst_pad_unlink(src, _core->videoSinkPad);
      gst_object_unref(src);
      GstElement* pipeline = GST_ELEMENT(gst_object_ref(_core->pipeline));
      // Stopping the old chain waits for its streaming threads, so it is left to the state thread.
      // The chain is already unlinked, and the closure carries a reference to both chain and
      // pipeline, which it gives back after the removal.
      asio::post(_core->gst->stateChanges(), [pipeline, old] {
        gst_element_set_state(old, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), old);
        gst_object_unref(old);
        gst_object_unref(pipeline);
      });
    }
    _videoSource = std::move(source);
    if (!_videoSource) return;
    GstElement* chain = gst_bin_new(nullptr);
    GstElement* raw = _videoSource->makeElement();
    GstElement* rest = parseBin(
        "videoconvert ! videorate name=rate drop-only=true ! queue ! vp8enc name=encoder "
        "deadline=1 ! rtpvp8pay pt=" +
        std::to_string(kVideoPayload));
    // Set before the chain starts, so the first frames already keep to the current limits.
    applyEncoding(rest);
    gst_bin_add_many(GST_BIN(chain), raw, rest, nullptr);
    if (!gst_element_link(raw, rest)) {
      gst_object_unref(chain);
      throw std::runtime_error("Cannot link the video source");
    }
    GstPad* inner = gst_element_get_static_pad(rest, "src");
    gst_element_add_pad(chain, gst_ghost_pad_new("src", inner));
    gst_object_unref(inner);
    // The new chain's reference is still floating and gst_bin_add takes it over. This extra one is
    // ours: it keeps the chain alive through gst_bin_remove until setVideoSource() or close()
    // gives it up.
    gst_object_ref(chain);
    gst_bin_add(GST_BIN(_core->pipeline), chain);
    GstPad* src = gst_element_get_static_pad(chain, "src");
    const GstPadLinkReturn linked = gst_pad_link(src, _core->videoSinkPad);
    gst_object_unref(src);
    if (linked != GST_PAD_LINK_OK) {
      gst_bin_remove(GST_BIN(_core->pipeline), chain);
      gst_object_unref(chain);
      throw std::runtime_error("Cannot link the video source to the connection");
    }
    // Started only once linked through to webrtcbin; a source pushing into an unlinked pad would
    // stop with a not-linked error.
    gst_element_sync_state_with_parent(chain);
    _core->videoChain = chain;
    _videoRest = rest;
  }

  // The lock must end before applyEncoding(), which takes the same non-recursive mutex through
  // videoEncoding(). Without a chain the values are only stored, and the next setVideoSource()
  // applies them.
  void setVideoEncoding(VideoEncoding encoding) override {
    {
      std::lock_guard lock(_core->mutex);
      _encoding = encoding;
    }
    if (_videoRest) applyEncoding(_videoRest);
  }
  VideoEncoding videoEncoding() const override {
    std::lock_guard lock(_core->mutex);
    return _encoding;
  }

  void setVideoFrameSink(VideoFrameSink sink) override {
    std::lock_guard lock(_core->mutex);
    _core->frameSink = std::move(sink);
  }

  std::string connectionState() const override {
    // Closing releases webrtcbin.
    if (_core->closed) return "closed";
    return gst::connectionState(_core->webrtc);
  }

  void close() override {
    // Only the first call goes on; the destructor's call after an explicit close returns here.
    // Setting the flag before anything is released makes posted work and callbacks turn back
    // early.
    if (_core->closed.exchange(true)) return;
    if (_core->watchTimer) {
      // The timer is used on the events executor only, so the cancel is posted there, with a
      // strong reference that keeps the core until it has run.
      asio::post(_core->events, [core = _core] { core->watchTimer->cancel(); });
    }
    if (_core->videoChain) gst_object_unref(_core->videoChain);
    _core->videoChain = nullptr;
    _videoRest = nullptr;
    _core->release();
  }

 private:
  void ensureOpen() const {
    if (_core->closed) throw std::runtime_error("Media peer closed");
  }

  // A track's SSRC reaches the offer through the caps of its webrtcbin pad, which come once
  // its chain has negotiated. An offer made before that leaves the stream unannounced: the peer
  // then takes its packets for another line's, and answers that line against the wrong chain
  // (a share started just before the offer lost the call's audio that way). Waits, bounded,
  // until every linked track pad has its caps.
  asio::awaitable<void> awaitTrackCaps() {
    const auto giveUpAt = Clock::now() + kTrackCapsWait;
    // Looks every 10 ms for up to 1 s, about 100 times. When the time runs out the offer is made
    // anyway. With the caps already there nothing is awaited, so callers check for closing
    // themselves.
    while (!trackPadsHaveCaps() && Clock::now() < giveUpAt) {
      co_await sleepFor(kTrackCapsPoll);
      ensureOpen();
    }
  }

  // Holding the mutex with the pipeline still set keeps release() from dropping videoSinkPad
  // during the check. A released pipeline counts as ready, which ends the wait.
  bool trackPadsHaveCaps() {
    std::lock_guard lock(_core->mutex);
    if (!_core->pipeline) return true;
    GstPad* audio = gst_element_get_static_pad(_core->webrtc, "sink_0");
    // An unlinked pad has no track that could announce an SSRC, so a call without a video source
    // does not wait for video caps.
    const auto ready = [](GstPad* pad) {
      return !pad || !gst_pad_is_linked(pad) || gst_pad_has_current_caps(pad);
    };
    const bool all = ready(audio) && ready(_core->videoSinkPad);
    if (audio) gst_object_unref(audio);
    return all;
  }

  // Creates a description and applies it locally in two steps, each bounded by stepLimit. `key`
  // serves both as the name of the reply's field and as the type of the result. Candidates
  // gathered afterwards travel separately, through onIceCandidate().
  asio::awaitable<SessionDescription> createLocal(const char* signal, const char* key) {
    ensureOpen();
    std::shared_ptr<PeerCore> core = _core;
    Description created = co_await core->gst->promise(signal, key, nullptr, _options.stepLimit);
    co_await core->gst->promise("set-local-description", nullptr, created.get(),
                                _options.stepLimit);
    SessionDescription local{.type = key, .sdp = gst::sdpText(created.get())};
    co_return local;
  }

  void applyEncoding(GstElement* chain) {
    const VideoEncoding encoding = videoEncoding();
    GstElement* rate = gst_bin_get_by_name(GST_BIN(chain), "rate");
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(chain), "encoder");
    // Values are forced into what the elements accept: a frame rate of 0 becomes 1, a bitrate of 0
    // becomes 1, and one above G_MAXINT becomes 2147483647. Both properties can change while the
    // chain runs.
    if (rate) g_object_set(rate, "max-rate", std::max(1, encoding.maxFramerate), nullptr);
    if (encoder) {
      const auto bitrate = std::clamp<std::int64_t>(encoding.maxBitrate, 1, G_MAXINT);
      g_object_set(encoder, "target-bitrate", static_cast<gint>(bitrate), nullptr);
    }
    if (rate) gst_object_unref(rate);
    if (encoder) gst_object_unref(encoder);
  }

  std::shared_ptr<PeerCore> _core;
  MediaPeerOptions _options;
  std::atomic<bool> _muted{false};
  VideoEncoding _encoding;           // under _core->mutex
  GstElement* _videoRest = nullptr;  // the encoding part of the linked video chain
  std::shared_ptr<VideoSource> _videoSource;
};

// Limits the pad's line to one codec and makes it send and receive, so the video line can take the
// peer's video even while no source of ours is linked.
void setCodecPreference(GstPad* pad, const char* caps) {
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  if (!transceiver) throw std::runtime_error("webrtcbin pad without a transceiver");
  GstCaps* preference = gst_caps_from_string(caps);
  g_object_set(transceiver, "codec-preferences", preference, "direction",
               GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
  gst_caps_unref(preference);
  gst_object_unref(transceiver);
}

// Builds the pipeline into `core`; throws, leaving `core` to release what was made.
void build(PeerCore& core, const MediaPeerOptions& options) {
  // The core owns the pipeline object and with it these callbacks; a strong reference in them
  // would form a cycle, and the core would never be freed.
  gst::PipelineEvents events;
  events.onError = [weak = core.weak_from_this()](std::string text) {
    if (auto self = weak.lock()) self->fail(std::move(text));
  };
  events.onWarning = [weak = core.weak_from_this()](std::string text) {
    auto self = weak.lock();
    if (self && !self->closed && self->handlers.onWarning)
      self->handlers.onWarning(std::move(text));
  };
  core.gst = std::make_unique<gst::WebrtcPipeline>(core.events, statePool().get_executor(),
                                                   std::move(events));
  core.pipeline = core.gst->pipeline();
  core.webrtc = core.gst->webrtc();
  // All lines share one transport, so audio and video need a single ICE connection.
  g_object_set(core.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (options.loopbackIce) gst::restrictToLoopback(core.webrtc);

  GstElement* capture = core.audio->makeCapture();
  // From here the pipeline owns the capture bin, so a later failure frees it along with the
  // pipeline. The sending chain is handed over the same way.
  gst_bin_add(GST_BIN(core.pipeline), capture);
  GstElement* send =
      parseBin("audioconvert ! audioresample ! volume name=mute ! opusenc ! rtpopuspay pt=" +
               std::to_string(kAudioPayload));
  gst_bin_add(GST_BIN(core.pipeline), send);
  core.mute = gst_bin_get_by_name(GST_BIN(send), "mute");
  if (!gst_element_link(capture, send)) throw std::runtime_error("Cannot link the microphone");

  GstPad* audioPad = gst_element_request_pad_simple(core.webrtc, "sink_0");
  if (!audioPad) throw std::runtime_error("No audio transceiver");
  GstPad* sendPad = gst_element_get_static_pad(send, "src");
  const GstPadLinkReturn linked = gst_pad_link(sendPad, audioPad);
  gst_object_unref(sendPad);
  // The request returned a reference of ours, which has to be given back on both the failing and
  // the normal path; webrtcbin keeps the pad itself.
  try {
    if (linked != GST_PAD_LINK_OK) throw std::runtime_error("Cannot link the audio transceiver");
    setCodecPreference(audioPad, kAudioCaps);
  } catch (...) {
    gst_object_unref(audioPad);
    throw;
  }
  gst_object_unref(audioPad);
  // Requested after the audio pad, which makes video the second m-line. The reference is kept in
  // the core, because setVideoSource() links and unlinks this pad during the call.
  core.videoSinkPad = gst_element_request_pad_simple(core.webrtc, "sink_1");
  if (!core.videoSinkPad) throw std::runtime_error("No video transceiver");
  setCodecPreference(core.videoSinkPad, kVideoCaps);
}

class DescribedVideoSource final : public VideoSource {
 public:
  explicit DescribedVideoSource(std::string description) : _description(std::move(description)) {}
  // The text is parsed only here, so a bad description throws from setVideoSource() and not from
  // fromDescription(). Each call builds a new element.
  GstElement* makeElement() override { return parseBin(_description); }

 private:
  std::string _description;
};

}  // namespace

std::shared_ptr<VideoSource> VideoSource::fromDescription(std::string description) {
  return std::make_shared<DescribedVideoSource>(std::move(description));
}

asio::awaitable<std::shared_ptr<MediaPeer>> createMediaPeer(asio::any_io_executor events,
                                                            std::shared_ptr<AudioIO> audio,
                                                            MediaPeerEvents handlers,
                                                            MediaPeerOptions options) {
  if (!audio) throw std::invalid_argument("createMediaPeer without audio");
  auto core = std::make_shared<PeerCore>();
  core->events = events;
  core->audio = std::move(audio);
  core->handlers = std::move(handlers);
  core->trackIdleLimit = options.trackIdleLimit;
  core->deadPeerLimit = options.deadPeerLimit;
  // On failure `core` goes with the exception and releases the pipeline.
  build(*core, options);
  // Connected before start(), so that no candidate, state change or pad of the running pipeline is
  // missed.
  connectWeak(core->webrtc, "on-ice-candidate", PeerCore::onIceCandidate, core);
  connectWeak(core->webrtc, "notify::connection-state", PeerCore::onConnectionState, core);
  connectWeak(core->webrtc, "pad-added", PeerCore::onPadAdded, core);

  if (!co_await core->gst->start()) throw std::runtime_error("Failed to start the call media");
  core->watchTimer = std::make_unique<asio::steady_timer>(events);
  // The first watch() is posted, since its state belongs to the events executor and this coroutine
  // may be running elsewhere. The timer must exist by then, as watch() arms it at its end.
  asio::post(events, [weak = std::weak_ptr<PeerCore>(core)] {
    if (auto self = weak.lock()) self->watch();
  });
  auto peer = std::make_shared<GstMediaPeer>(core, options);
  co_return peer;
}

}  // namespace zt::platform::media
