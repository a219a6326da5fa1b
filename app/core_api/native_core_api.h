#pragma once
// The calls of the native core the UI program makes. Each writes its arguments, dispatches the
// call with a single-use reply port and decodes the one reply; an error reply throws
// NativeCoreCallError with the native text, a fault NativeCorePanic. Streaming calls return
// their stream at once; error items of a stream arrive as NativeCoreCallError.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core_api/native_handles.h"
#include "core/model/key_pair.h"
#include "core/model/signaling_records.h"
#include "core/model/webrtc_records.h"
#include "platform/async/async_stream.h"

namespace zt::app {

class NativeCoreCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NativeCorePanic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs when the native side hands over the signaling connection of connect, on the native
// thread that asks for it (post to your own loop from there); a throw is reported back to the
// native side as the callback's failure. The native call waits until it returns.
using ConnectionCallback = std::function<void(TlSignalingConnection connection)>;

class NativeCoreApi {
 public:
  virtual ~NativeCoreApi() = default;

  virtual boost::asio::awaitable<core::KeyPair> cryptoGenerateKeyPair() = 0;
  virtual boost::asio::awaitable<RtcReceiveController> webrtcTlSignalingConnectionAcceptOffer(
      const TlSignalingConnection& connection, std::vector<std::string> stunServers,
      core::WsServerSdpMessage offer, std::string privateKey,
      std::optional<core::ExpectingPublicKey> expecting = std::nullopt,
      std::optional<core::PinConfig> pin = std::nullopt) = 0;
  virtual boost::asio::awaitable<RtcSendController> webrtcTlSignalingConnectionSendOffer(
      const TlSignalingConnection& connection, std::vector<std::string> stunServers,
      core::Uuid target, std::string privateKey, std::optional<core::ExpectingPublicKey> expecting,
      std::optional<core::PinConfig> pin, std::vector<core::RTCFileDto> files) = 0;
  virtual boost::asio::awaitable<void> webrtcTlSignalingConnectionUpdateInfo(
      const TlSignalingConnection& connection, core::AnnouncedClientInfo info) = 0;

  virtual boost::asio::awaitable<std::vector<core::RTCFileDto>>
  webrtcRtcReceiveControllerListenFiles(const RtcReceiveController& controller) = 0;
  virtual platform::AsyncStream<core::RTCStatus> webrtcRtcReceiveControllerListenStatus(
      const RtcReceiveController& controller) = 0;
  virtual platform::AsyncStream<core::RTCFileError> webrtcRtcReceiveControllerListenError(
      const RtcReceiveController& controller) = 0;
  // One receiver per selected file, in the order the files come.
  virtual platform::AsyncStream<RtcFileReceiver> webrtcRtcReceiveControllerListenReceiving(
      const RtcReceiveController& controller) = 0;
  virtual boost::asio::awaitable<void> webrtcRtcReceiveControllerDecline(
      const RtcReceiveController& controller) = 0;
  virtual boost::asio::awaitable<void> webrtcRtcReceiveControllerSendSelection(
      const RtcReceiveController& controller, std::vector<std::string> fileIds) = 0;
  virtual boost::asio::awaitable<void> webrtcRtcReceiveControllerSendPin(
      const RtcReceiveController& controller, std::string pin) = 0;
  virtual boost::asio::awaitable<void> webrtcRtcReceiveControllerSendFileStatus(
      const RtcReceiveController& controller, core::RTCSendFileResponse response) = 0;

  virtual boost::asio::awaitable<std::string> webrtcRtcFileReceiverGetFileId(
      const RtcFileReceiver& receiver) = 0;
  // The file's bytes in blocks; it ends normally only when the whole file came.
  virtual platform::AsyncStream<std::vector<std::uint8_t>> webrtcRtcFileReceiverReceive(
      const RtcFileReceiver& receiver) = 0;
  // Releasing the last copy of the sender marks the file's end.
  virtual boost::asio::awaitable<void> webrtcRtcFileSenderSend(const RtcFileSender& sender,
                                                               std::vector<std::uint8_t> bytes) = 0;

  virtual platform::AsyncStream<core::RTCStatus> webrtcRtcSendControllerListenStatus(
      const RtcSendController& controller) = 0;
  virtual platform::AsyncStream<core::RTCFileError> webrtcRtcSendControllerListenError(
      const RtcSendController& controller) = 0;
  virtual boost::asio::awaitable<std::vector<std::string>>
  webrtcRtcSendControllerListenSelectedFiles(const RtcSendController& controller) = 0;
  virtual boost::asio::awaitable<RtcFileSender> webrtcRtcSendControllerSendFile(
      const RtcSendController& controller, std::string fileId) = 0;
  virtual boost::asio::awaitable<void> webrtcRtcSendControllerSendPin(
      const RtcSendController& controller, std::string pin) = 0;
  virtual platform::AsyncStream<core::WsServerMessage> webrtcConnect(
      std::string uri, core::ProposingClientInfo info, std::string privateKey,
      ConnectionCallback onConnection) = 0;
};

}  // namespace zt::app
