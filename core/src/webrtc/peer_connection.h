#pragma once
// One WebRTC peer connection for file transfer, on GStreamer's webrtcbin: data channels only,
// non-trickle descriptions (every candidate is in the SDP once gathering is complete), a
// disconnection receiver that yields when the connection is disconnected, failed or closed, and
// a failure receiver that yields the text of an element error in the pipeline.
// GStreamer calls back on its own threads; every callback only hands a value on.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/async/channel.h"

namespace zt::core {

struct PeerConnectionOptions {
  // Tests: gather on 127.0.0.1 only (libnice skips loopback by itself and then finds nothing in
  // a namespace with only `lo`; outside one this keeps every packet on the machine).
  bool loopbackIce = false;
  // Gathering can hang silently.
  std::chrono::milliseconds gatheringLimit{std::chrono::seconds(15)};
  std::chrono::milliseconds descriptionLimit{std::chrono::seconds(10)};
};

// The item of a disconnection receiver; carries nothing.
struct Disconnected {};

struct DataChannelMessage {
  std::string payload;
  bool isText = false;
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual std::string label() const = 0;
  virtual bool isOpen() const = 0;
  // Throws CoreError with the stack's text when the channel cannot send. An empty text message
  // breaks webrtcbin's channel, so it is refused.
  virtual void sendText(std::string_view text) = 0;
  // Takes the bytes over: the stack sends them from this buffer, without a copy of its own.
  virtual void sendBinary(std::string bytes) = 0;
  // Bytes queued and not yet handed to the network; 0 before the channel opened.
  virtual std::uint64_t bufferedAmount() const = 0;
  // Called (on a GStreamer thread) when the buffered amount falls to `threshold` or below.
  virtual void setOnBufferedAmountLow(std::uint64_t threshold, std::function<void()> handler) = 0;
  // One handler; the next message is delivered only after it returned, so a handler that
  // blocks holds back delivery.
  virtual void setOnMessage(std::function<void(DataChannelMessage)> handler) = 0;
  virtual void setOnOpen(std::function<void()> handler) = 0;
  virtual void setOnClose(std::function<void()> handler) = 0;
  virtual void close() = 0;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // The one reliable, ordered channel of a transfer; made by the offering side before its offer.
  virtual std::shared_ptr<DataChannel> createDataChannel(const std::string& label) = 0;
  // Channels the peer opened arrive here (on a GStreamer thread).
  virtual void setOnDataChannel(std::function<void(std::shared_ptr<DataChannel>)> handler) = 0;

  // Each returns the local SDP text with all candidates; throws CoreError on a stack error or
  // when gathering or a description step overran its limit.
  virtual boost::asio::awaitable<std::string> createOffer() = 0;
  virtual boost::asio::awaitable<std::string> createAnswer(std::string remoteOffer) = 0;
  virtual boost::asio::awaitable<void> setRemoteAnswer(std::string remoteAnswer) = 0;

  // "new", "connecting", "connected", "disconnected", "failed" or "closed".
  virtual std::string connectionState() const = 0;
  // Stops the pipeline; never blocks the caller. Also done when the last reference goes.
  virtual void close() = 0;
};

struct PeerConnectionPair {
  std::shared_ptr<PeerConnection> connection;
  Receiver<Disconnected> disconnected;
  // The first element error of the pipeline, which ends every step of the connection with its
  // text; ends without an item when the connection goes.
  Receiver<std::string> failure;
};

// One ICE server entry holding all `stunUrls`; webrtcbin takes one STUN server, so the first
// URL is the one used. Throws CoreError when webrtcbin is missing or rejects the URL.
boost::asio::awaitable<PeerConnectionPair> createPeerConnection(std::vector<std::string> stunUrls,
                                                                PeerConnectionOptions options = {});

// The value webrtcbin is given for a STUN URL ("stun:" or "stun://", host required); with
// loopbackOnly, none for a host off the machine. Throws CoreError for anything else.
std::optional<std::string> stunServerValue(const std::string& url, bool loopbackOnly);

// Every pipeline costs threads and descriptors (wake-up pipes, one socket per gathered
// candidate): past these caps createPeerConnection refuses before it makes one, so transfers
// can never take the descriptors the rest of the program lives on.
inline constexpr std::size_t kMaxPeerConnections = 32;
inline constexpr std::size_t kDescriptorsPerPeerConnection = 64;
inline constexpr std::size_t kReservedDescriptors = 256;

// The refusal's text when another pipeline may not be made now, given the pipelines alive and
// the process's open descriptors and limit; none when it may.
std::optional<std::string> peerConnectionRefusal(std::size_t live, std::size_t openDescriptors,
                                                 std::size_t descriptorLimit);
// Pipelines made and not yet stopped.
std::size_t livePeerConnections();

// Whether the disconnection receiver should hear of `state`.
bool countsAsDisconnection(std::string_view state);

}  // namespace zt::core
