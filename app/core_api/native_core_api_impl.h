/*
 * Declares the UI side's way into the native core. A table of function pointers is copied into the
 * object, and operations are offered as awaitables for one answer or as streams for a run of
 * items. Objects that live in the native library appear as shared wrappers over a handle number;
 * the wrap methods turn a received number into such a wrapper. Because both this object and the
 * wrappers keep plain function pointers, the library has to stay loaded until the last of them is
 * gone.
 */
#pragma once
// NativeCoreApi over the exports of a loaded libzentrove_core.so.

#include <cstdint>
#include <vector>

#include "app/core_api/bridge_ports.h"
#include "app/core_api/native_core_api.h"
#include "native/src/bridge_abi.h"
#include "native/src/call_table.h"

namespace zt::app {

// The exports the UI program binds, resolved once when the library is loaded.
struct CoreLibraryBinding {
  // Every pointer starts null and stays so until it is filled in. NativeHandle tests its retain
  // and release pointers before calling them, so a null there skips the reference change.
  BridgeContentHashFn contentHash = nullptr;
  BridgeDispatchAsyncFn dispatchAsync = nullptr;
  BridgeDeliverCallbackOutputFn deliverCallbackOutput = nullptr;
  BridgeStorePostMessageFn storePostMessage = nullptr;
  BridgeInitHostApiFn initHostApi = nullptr;
  BridgeCreateShutdownCallbackFn createShutdownCallback = nullptr;
  BridgeByteVecNewFn byteVecNew = nullptr;
  BridgeByteVecResizeFn byteVecResize = nullptr;
  BridgeByteVecFreeFn byteVecFree = nullptr;
  // The five retain and release pairs share one function type, so the compiler cannot notice a
  // pair wired to the wrong object type or a retain swapped with its release. Keep each pair
  // matched by name when adding a handle type.
  BridgeHandleFn retainTlSignalingConnection = nullptr;
  BridgeHandleFn releaseTlSignalingConnection = nullptr;
  BridgeHandleFn retainRTCReceiveController = nullptr;
  BridgeHandleFn releaseRTCReceiveController = nullptr;
  BridgeHandleFn retainRTCSendController = nullptr;
  BridgeHandleFn releaseRTCSendController = nullptr;
  BridgeHandleFn retainRTCFileSender = nullptr;
  BridgeHandleFn releaseRTCFileSender = nullptr;
  BridgeHandleFn retainRTCFileReceiver = nullptr;
  BridgeHandleFn releaseRTCFileReceiver = nullptr;
};

class NativeCoreApiImpl : public NativeCoreApi {
 public:
  // Copies the table, so the caller's struct may go away afterwards; the loaded library may not.
  explicit NativeCoreApiImpl(const CoreLibraryBinding& library) : _library(library) {}

  boost::asio::awaitable<core::KeyPair> cryptoGenerateKeyPair() override;
  // A coroutine returning a boost awaitable does not begin until it is awaited, so keep the
  // connection, which is passed by reference, alive until the await has finished. The defaults for
  // expecting and pin apply to calls made through this class; a call through the base class uses
  // the defaults declared there.
  boost::asio::awaitable<RtcReceiveController> webrtcTlSignalingConnectionAcceptOffer(
      const TlSignalingConnection& connection, std::vector<std::string> stunServers,
      core::WsServerSdpMessage offer, std::string privateKey,
      std::optional<core::ExpectingPublicKey> expecting = std::nullopt,
      std::optional<core::PinConfig> pin = std::nullopt) override;
  // Unlike the accepting side, expecting and pin have no defaults here, so a caller without them
  // passes std::nullopt.
  boost::asio::awaitable<RtcSendController> webrtcTlSignalingConnectionSendOffer(
      const TlSignalingConnection& connection, std::vector<std::string> stunServers,
      core::Uuid target, std::string privateKey, std::optional<core::ExpectingPublicKey> expecting,
      std::optional<core::PinConfig> pin, std::vector<core::RTCFileDto> files) override;
  boost::asio::awaitable<void> webrtcTlSignalingConnectionUpdateInfo(
      const TlSignalingConnection& connection, core::AnnouncedClientInfo info) override;

  boost::asio::awaitable<std::vector<core::RTCFileDto>> webrtcRtcReceiveControllerListenFiles(
      const RtcReceiveController& controller) override;
  platform::AsyncStream<core::RTCStatus> webrtcRtcReceiveControllerListenStatus(
      const RtcReceiveController& controller) override;
  platform::AsyncStream<core::RTCFileError> webrtcRtcReceiveControllerListenError(
      const RtcReceiveController& controller) override;
  platform::AsyncStream<RtcFileReceiver> webrtcRtcReceiveControllerListenReceiving(
      const RtcReceiveController& controller) override;
  boost::asio::awaitable<void> webrtcRtcReceiveControllerDecline(
      const RtcReceiveController& controller) override;
  boost::asio::awaitable<void> webrtcRtcReceiveControllerSendSelection(
      const RtcReceiveController& controller, std::vector<std::string> fileIds) override;
  boost::asio::awaitable<void> webrtcRtcReceiveControllerSendPin(
      const RtcReceiveController& controller, std::string pin) override;
  boost::asio::awaitable<void> webrtcRtcReceiveControllerSendFileStatus(
      const RtcReceiveController& controller, core::RTCSendFileResponse response) override;

  boost::asio::awaitable<std::string> webrtcRtcFileReceiverGetFileId(
      const RtcFileReceiver& receiver) override;
  platform::AsyncStream<std::vector<std::uint8_t>> webrtcRtcFileReceiverReceive(
      const RtcFileReceiver& receiver) override;
  boost::asio::awaitable<void> webrtcRtcFileSenderSend(const RtcFileSender& sender,
                                                       std::vector<std::uint8_t> bytes) override;

  platform::AsyncStream<core::RTCStatus> webrtcRtcSendControllerListenStatus(
      const RtcSendController& controller) override;
  platform::AsyncStream<core::RTCFileError> webrtcRtcSendControllerListenError(
      const RtcSendController& controller) override;
  boost::asio::awaitable<std::vector<std::string>> webrtcRtcSendControllerListenSelectedFiles(
      const RtcSendController& controller) override;
  // Gives the sender object that webrtcRtcFileSenderSend needs, so this call comes before any
  // bytes of that file.
  boost::asio::awaitable<RtcFileSender> webrtcRtcSendControllerSendFile(
      const RtcSendController& controller, std::string fileId) override;
  boost::asio::awaitable<void> webrtcRtcSendControllerSendPin(const RtcSendController& controller,
                                                              std::string pin) override;
  platform::AsyncStream<core::WsServerMessage> webrtcConnect(
      std::string uri, core::ProposingClientInfo info, std::string privateKey,
      ConnectionCallback onConnection) override;

  // Wraps a handle received from the native side; the wrapper owns its reference.
  TlSignalingConnection wrapConnection(std::uint64_t number, std::int32_t size) const;
  // The number must carry a reference that nobody else will give back. Copies of the wrapper share
  // one NativeHandle and release once, but wrapping the same number twice without a retain between
  // would release it twice.
  RtcReceiveController wrapReceiveController(std::uint64_t number, std::int32_t size) const;
  RtcSendController wrapSendController(std::uint64_t number, std::int32_t size) const;
  RtcFileSender wrapFileSender(std::uint64_t number, std::int32_t size) const;
  RtcFileReceiver wrapFileReceiver(std::uint64_t number, std::int32_t size) const;

  // Dispatches one call and returns its reply with the kind byte checked and removed.
  boost::asio::awaitable<CoreMessage> call(native::CoreCall function,
                                           const std::vector<std::uint8_t>& arguments);
  // Dispatches without awaiting the reply; the call's items arrive on the sink's port.
  void dispatchDetached(native::CoreCall function, const std::vector<std::uint8_t>& arguments);

 private:
  CoreLibraryBinding _library;
};

}  // namespace zt::app
