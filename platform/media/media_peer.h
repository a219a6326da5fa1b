#pragma once
// MediaPeer: one call's WebRTC connection on webrtcbin with a fixed layout: an audio transceiver
// (m-line 0) and a video transceiver (m-line 1), both send-and-receive, made before the first
// offer. webrtcbin cannot change a direction on renegotiation, so a video source is linked or
// unlinked instead and the next offer carries the change. Candidates trickle (each local one is
// reported as it appears). Every event is posted to the executor given at creation; frames of a
// video sink are the one exception (see VideoFrameSink).
//
// The elements come from the caller through small factories, so GStreamer stays out of this
// header: AudioIO (audio_io.h) gives the capture and the playback, a VideoSource the screen.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace zt::platform::media {

class AudioIO;

struct SessionDescription {
  std::string type{};  // "offer" or "answer"
  std::string sdp{};
};

struct IceCandidate {
  std::string candidate{};
  std::optional<std::string> sdpMid{};
  std::optional<int> sdpMLineIndex{};
};

enum class MediaKind { audio, video };

// A track of the peer. Present while its media arrive: webrtcbin reports neither a removed
// track nor a vanished peer, so presence is our own signal (media seen within trackIdleLimit).
struct RemoteTrack {
  std::string id{};
  MediaKind kind = MediaKind::audio;
  // The peer's stream ids for the track's m-line (its msid lines); empty when it named none.
  std::vector<std::string> streamIds{};
};

// A raw video source for the video transceiver (a screen capture, or a test pattern). The
// element must be a source bin with one always "src" pad of raw video; the peer converts,
// encodes and sends it.
class VideoSource {
 public:
  virtual ~VideoSource() = default;
  virtual GstElement* makeElement() = 0;
  // A source from a pipeline description, such as "videotestsrc is-live=true".
  static std::shared_ptr<VideoSource> fromDescription(std::string description);
};

// One decoded frame of the peer's video, tightly packed RGBA.
struct VideoFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba{};
};
// Called on a GStreamer streaming thread for every decoded frame: hand it on, never block.
using VideoFrameSink = std::function<void(std::shared_ptr<const VideoFrame>)>;

// How the video transceiver encodes (a screen share's quality); kept for later sources.
struct VideoEncoding {
  std::int64_t maxBitrate = 1'500'000;  // bits per second
  int maxFramerate = 30;
  bool operator==(const VideoEncoding&) const = default;
};

struct MediaPeerEvents {
  // Local candidates as they are gathered; never one with an empty text.
  std::function<void(IceCandidate)> onIceCandidate{};
  // "new", "connecting", "connected", "disconnected", "failed" or "closed". Also "failed" when
  // the peer sent nothing for deadPeerLimit while connected.
  std::function<void(std::string)> onConnectionState{};
  std::function<void(RemoteTrack)> onRemoteTrack{};
  std::function<void(RemoteTrack)> onRemoteTrackRemoved{};
  // An element of the pipeline failed, with its text: the peer is of no further use, and
  // "failed" follows at once; every later step throws that text.
  std::function<void(std::string)> onError{};
  // An element's warning; the media go on.
  std::function<void(std::string)> onWarning{};
};

struct MediaPeerOptions {
  // Tests: gather on 127.0.0.1 only (libnice skips loopback and then finds nothing in a
  // namespace with only `lo`; outside one it keeps every packet on the machine).
  bool loopbackIce = false;
  // Creating, applying a description or adding a candidate can hang inside webrtcbin.
  std::chrono::milliseconds stepLimit{std::chrono::seconds(10)};
  // A remote track counts as gone after this long without its media.
  std::chrono::milliseconds trackIdleLimit{std::chrono::seconds(2)};
  // The audio flows even when muted, so this long without any media means the peer is gone.
  std::chrono::milliseconds deadPeerLimit{std::chrono::seconds(10)};
};

class MediaPeer {
 public:
  virtual ~MediaPeer() = default;

  // Each creates the description and applies it as the local one.
  virtual boost::asio::awaitable<SessionDescription> createOffer() = 0;
  virtual boost::asio::awaitable<SessionDescription> createAnswer() = 0;
  virtual boost::asio::awaitable<void> setRemoteDescription(SessionDescription description) = 0;
  // An offer that is not applied yet: it can be dropped without a rollback (webrtcbin refuses
  // one) when the peer's crossing offer is taken instead. Not pure, so that fakes need not carry
  // them; their offer is applied as made.
  virtual boost::asio::awaitable<SessionDescription> createUnappliedOffer() {
    co_return co_await createOffer();
  }
  virtual boost::asio::awaitable<void> setLocalDescription(SessionDescription description) {
    co_return;
  }
  // Throws std::invalid_argument for an m-line index outside 0..255 (webrtcbin takes a guint
  // and would wrap it); an empty text (end of candidates) is ignored.
  virtual boost::asio::awaitable<void> addIceCandidate(IceCandidate candidate) = 0;

  // Silences the microphone; the track keeps flowing, so the peer sees no gap.
  virtual void setAudioMuted(bool muted) = 0;
  virtual bool audioMuted() const = 0;

  // Links `source` to the video transceiver (nullptr unlinks); renegotiate afterwards.
  virtual void setVideoSource(std::shared_ptr<VideoSource> source) = 0;
  // Applies at once to a linked source (no renegotiation needed) and to later ones. Not pure,
  // so that audio-only fakes need not carry it.
  virtual void setVideoEncoding(VideoEncoding encoding) {}
  virtual VideoEncoding videoEncoding() const { return {}; }
  // Where the peer's decoded video goes; nullptr drops it.
  virtual void setVideoFrameSink(VideoFrameSink sink) = 0;

  virtual std::string connectionState() const = 0;
  // Stops and releases everything; events stop. Safe to call twice; never blocks the caller.
  virtual void close() = 0;
};

// Throws std::runtime_error when the pipeline cannot be made; whatever was made is released.
boost::asio::awaitable<std::shared_ptr<MediaPeer>> createMediaPeer(
    boost::asio::any_io_executor events, std::shared_ptr<AudioIO> audio, MediaPeerEvents handlers,
    MediaPeerOptions options = {});

}  // namespace zt::platform::media
