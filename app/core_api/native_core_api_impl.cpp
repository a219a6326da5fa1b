/*
 * Turns API calls into bytes for the native library and the bytes that come back into typed
 * results. Plain calls go through call(), which waits on a single-use port for one reply.
 * Streaming calls first open a sink port that stays open for many items, send its number among the
 * arguments and leave through dispatchDetached(). Handles travel as numbers: retained on the way
 * out, wrapped in a NativeHandle on the way in. The connect callback runs in the other direction,
 * with the library calling in and its answer going back through deliverCallbackOutput.
 */
#include "app/core_api/native_core_api_impl.h"

#include <cstring>
#include <string>

#include "native/src/codec.h"
#include "platform/async/async_stream.h"

namespace zt::app {
namespace {

using native::CoreCall;

// Expects the payload with the kind byte already cut off. Bytes after the text are not checked,
// since finish() is not called.
std::string replyText(const CoreMessage& value) {
  native::WireReader reader(value);
  return reader.readText();
}

void dispatchBuffer(const CoreLibraryBinding& library, CoreCall function, std::int64_t port,
                    const std::vector<std::uint8_t>& arguments) {
  // The buffer belongs to the library from the dispatch on.
  const auto size = static_cast<std::int32_t>(arguments.size());
  // Allocated by the library's own function because the library takes the buffer over; memory from
  // this program's allocator must not go in its place. The size travels as a 32-bit signed number,
  // which bounds the arguments of one call to below 2 GiB.
  std::uint8_t* buffer = library.byteVecNew(size);
  // A call without arguments, such as generate_key_pair, gets here with size 0, where data() may
  // be null; memcpy must not be given a null pointer even for no bytes.
  if (size > 0) std::memcpy(buffer, arguments.data(), arguments.size());
  library.dispatchAsync(native::callNumber(function), port, buffer, size, size);
}

// Opens the port of a stream sink: items decoded into the stream, an error item or an item
// that does not decode ends it with an error, the end-of-stream message closes it.
template <typename T, typename Decode>
std::int64_t openSink(platform::AsyncStream<T>& stream, Decode decode) {
  // The handler holds its own copies of the sink and of `decode`, because it runs long after this
  // function has returned. Anything `decode` captures must live as long as the port.
  auto sink = stream.sink();
  return BridgePorts::instance().open([sink, decode](CoreMessage message) {
    // Without a kind byte there is nothing to act on: the message is skipped and the port stays
    // open. In call() an empty reply is a panic instead.
    if (message.empty()) return true;
    // Byte 0 is the kind and the rest the payload: a message of 5 bytes leaves 4 for the decoder.
    const CoreMessage value(message.begin() + 1, message.end());
    try {
      switch (static_cast<native::ReplyKind>(message[0])) {
        case native::ReplyKind::Success: {
          native::WireReader reader(value);
          T item = decode(reader);
          // Runs before the item is handed on, so an item that fails this check does not reach the
          // consumer.
          reader.finish();
          sink.add(std::move(item));
          return true;
        }
        case native::ReplyKind::Error:
          sink.fail(NativeCoreCallError(replyText(value)));
          // False makes BridgePorts::post() close this port, so later messages for it are refused.
          return false;
        case native::ReplyKind::EndOfStream:
          sink.close();
          return false;
        default:
          sink.fail(
              NativeCorePanic("unexpected stream message kind " + std::to_string(message[0])));
          return false;
      }
    } catch (const std::exception& e) {
      // Also reached when the text of an error item cannot be read: the stream then ends with a
      // panic in place of the NativeCoreCallError.
      sink.fail(NativeCorePanic(e.what()));
      return false;
    }
  });
}

}  // namespace

// The retain and release functions must be those of the handle's own type. The number does not
// tell the type, and all five wrap methods take the same parameters, so a mix-up compiles.
TlSignalingConnection NativeCoreApiImpl::wrapConnection(std::uint64_t number,
                                                        std::int32_t size) const {
  return TlSignalingConnection(std::make_shared<NativeHandle>(
      number, size, _library.retainTlSignalingConnection, _library.releaseTlSignalingConnection));
}

RtcReceiveController NativeCoreApiImpl::wrapReceiveController(std::uint64_t number,
                                                              std::int32_t size) const {
  return RtcReceiveController(std::make_shared<NativeHandle>(
      number, size, _library.retainRTCReceiveController, _library.releaseRTCReceiveController));
}

RtcSendController NativeCoreApiImpl::wrapSendController(std::uint64_t number,
                                                        std::int32_t size) const {
  return RtcSendController(std::make_shared<NativeHandle>(
      number, size, _library.retainRTCSendController, _library.releaseRTCSendController));
}

// The header ties the file's end to the release of the last sender copy, so an extra copy kept
// anywhere delays that end.
RtcFileSender NativeCoreApiImpl::wrapFileSender(std::uint64_t number, std::int32_t size) const {
  return RtcFileSender(std::make_shared<NativeHandle>(number, size, _library.retainRTCFileSender,
                                                      _library.releaseRTCFileSender));
}

RtcFileReceiver NativeCoreApiImpl::wrapFileReceiver(std::uint64_t number, std::int32_t size) const {
  return RtcFileReceiver(std::make_shared<NativeHandle>(
      number, size, _library.retainRTCFileReceiver, _library.releaseRTCFileReceiver));
}

void NativeCoreApiImpl::dispatchDetached(CoreCall function,
                                         const std::vector<std::uint8_t>& arguments) {
  // Nobody waits for the reply of a streaming call: its port takes it and closes.
  const std::int64_t port = BridgePorts::instance().openOnce([](CoreMessage) {});
  // The port number has to exist before the dispatch, as the library may answer from its own
  // thread before dispatchAsync returns.
  dispatchBuffer(_library, function, port, arguments);
}

// An awaitable starts only when it is awaited, so `arguments` is still read after this function
// has returned its awaitable. Callers therefore write co_await in the same expression that creates
// a temporary argument, which keeps it alive long enough.
boost::asio::awaitable<CoreMessage> NativeCoreApiImpl::call(
    CoreCall function, const std::vector<std::uint8_t>& arguments) {
  // Serves as a mailbox for one message: the native thread puts the reply in, and the coroutine
  // takes it out below.
  platform::AsyncStream<CoreMessage> replies;
  auto sink = replies.sink();
  // One reply per call; the port is closed before the reply wakes the caller.
  const std::int64_t port = BridgePorts::instance().openOnce(
      [sink](CoreMessage message) { sink.add(std::move(message)); });
  // The arguments are copied into the library's buffer here, before the first suspension, and are
  // not needed while waiting.
  dispatchBuffer(_library, function, port, arguments);

  std::optional<CoreMessage> reply = co_await replies.next();
  // Checked before the kind is read, since an empty vector has no element 0.
  if (!reply || reply->empty()) throw NativeCorePanic("empty reply from the native core");
  const auto kind = static_cast<native::ReplyKind>((*reply)[0]);
  // Copies the payload without its kind byte: a reply of a single byte gives an empty value, which
  // is what calls without a result pass to expectEmpty().
  CoreMessage value(reply->begin() + 1, reply->end());
  switch (kind) {
    case native::ReplyKind::Success:
      co_return value;
    case native::ReplyKind::Error:
      throw NativeCoreCallError(replyText(value));
    case native::ReplyKind::Fault:
      throw NativeCorePanic(replyText(value));
    default:
      // Streaming kinds such as EndOfStream also end here, as a plain call expects one Success,
      // Error or Fault.
      throw NativeCorePanic("unexpected reply kind " + std::to_string((*reply)[0]));
  }
}

boost::asio::awaitable<core::KeyPair> NativeCoreApiImpl::cryptoGenerateKeyPair() {
  const CoreMessage value = co_await call(CoreCall::generate_key_pair, {});
  native::WireReader reader(value);
  core::KeyPair pair = native::decodeKeyPair(reader);
  reader.finish();
  co_return pair;
}

// The body runs only once awaited, so the caller must keep `connection` alive until then; the
// parameters taken by value live in the coroutine's own frame. The same holds for the other
// awaitable methods that take a handle by reference.
boost::asio::awaitable<RtcReceiveController>
NativeCoreApiImpl::webrtcTlSignalingConnectionAcceptOffer(
    const TlSignalingConnection& connection, std::vector<std::string> stunServers,
    core::WsServerSdpMessage offer, std::string privateKey,
    std::optional<core::ExpectingPublicKey> expecting, std::optional<core::PinConfig> pin) {
  native::WireWriter w;
  // The fields carry no names in this code, so the order of these writes is the layout the library
  // gets. Moving one changes the meaning of those after it.
  native::encodeHandleNumber(connection.handle().retainForCall(), w);
  native::encodeTextList(stunServers, w);
  native::encodeWsServerSdpMessage(offer, w);
  w.writeText(privateKey);
  native::encodeExpectingPublicKey(expecting, w);
  native::encodePinConfig(pin, w);
  const CoreMessage value = co_await call(CoreCall::TlSignalingConnection_accept_offer, w.bytes());
  native::WireReader reader(value);
  const native::HandleResult handle = native::decodeHandleResult(reader);
  // Wrapped before finish(), so if that check throws, the handle already has an owner that can
  // release it.
  RtcReceiveController controller = wrapReceiveController(handle.number, handle.size);
  reader.finish();
  co_return controller;
}

boost::asio::awaitable<std::vector<core::RTCFileDto>>
NativeCoreApiImpl::webrtcRtcReceiveControllerListenFiles(const RtcReceiveController& controller) {
  native::WireWriter w;
  native::encodeHandleNumber(controller.handle().retainForCall(), w);
  const CoreMessage value = co_await call(CoreCall::RtcReceiveController_listen_files, w.bytes());
  native::WireReader reader(value);
  std::vector<core::RTCFileDto> files = native::decodeFileDtoList(reader);
  reader.finish();
  co_return files;
}

// Not a coroutine: the port is opened, the handle retained and the call dispatched before the
// stream is returned, without waiting for an await. The other listen methods that return a stream
// work the same way.
platform::AsyncStream<core::RTCStatus> NativeCoreApiImpl::webrtcRtcReceiveControllerListenStatus(
    const RtcReceiveController& controller) {
  platform::AsyncStream<core::RTCStatus> statuses;
  // Opened before the dispatch because its number is one of the arguments, and so that the first
  // item already finds an open port.
  const std::int64_t sinkPort = openSink(statuses, native::decodeRtcStatus);
  native::WireWriter w;
  native::encodeHandleNumber(controller.handle().retainForCall(), w);
  native::encodeSinkPort(sinkPort, w);
  dispatchDetached(CoreCall::RtcReceiveController_listen_status, w.bytes());
  return statuses;
}

namespace {

// The arguments of a call on one handle: the handle (with the reference the call takes over),
// then whatever `rest` writes.
template <typename Handle>
std::vector<std::uint8_t> onHandle(const Handle& object,
                                   const std::function<void(native::WireWriter&)>& rest = {}) {
  native::WireWriter w;
  native::encodeHandleNumber(object.handle().retainForCall(), w);
  // The default is an empty std::function, and calling one throws std::bad_function_call; calls
  // with nothing but a handle rely on this test.
  if (rest) rest(w);
  return std::move(w).take();
}

// For calls whose success carries no value: finish() on an unread reader leaves it to that check
// to reject a payload that is not empty.
void expectEmpty(const CoreMessage& value) {
  native::WireReader reader(value);
  reader.finish();
}

}  // namespace

boost::asio::awaitable<RtcSendController> NativeCoreApiImpl::webrtcTlSignalingConnectionSendOffer(
    const TlSignalingConnection& connection, std::vector<std::string> stunServers,
    core::Uuid target, std::string privateKey, std::optional<core::ExpectingPublicKey> expecting,
    std::optional<core::PinConfig> pin, std::vector<core::RTCFileDto> files) {
  // Capturing by reference is fine because onHandle() runs the lambda before it returns. The
  // handle comes first on the wire, then these fields in the order written.
  const auto arguments = onHandle(connection, [&](native::WireWriter& w) {
    native::encodeTextList(stunServers, w);
    native::encodeUuid(target, w);
    w.writeText(privateKey);
    native::encodeExpectingPublicKey(expecting, w);
    native::encodePinConfig(pin, w);
    native::encodeFileDtoList(files, w);
  });
  const CoreMessage value = co_await call(CoreCall::TlSignalingConnection_send_offer, arguments);
  native::WireReader reader(value);
  const native::HandleResult handle = native::decodeHandleResult(reader);
  RtcSendController controller = wrapSendController(handle.number, handle.size);
  reader.finish();
  co_return controller;
}

boost::asio::awaitable<void> NativeCoreApiImpl::webrtcTlSignalingConnectionUpdateInfo(
    const TlSignalingConnection& connection, core::AnnouncedClientInfo info) {
  const auto arguments = onHandle(
      connection, [&](native::WireWriter& w) { native::encodeAnnouncedClientInfo(info, w); });
  const CoreMessage value = co_await call(CoreCall::TlSignalingConnection_update_info, arguments);
  expectEmpty(value);
}

platform::AsyncStream<core::RTCFileError> NativeCoreApiImpl::webrtcRtcReceiveControllerListenError(
    const RtcReceiveController& controller) {
  platform::AsyncStream<core::RTCFileError> errors;
  const std::int64_t sinkPort = openSink(errors, native::decodeFileError);
  dispatchDetached(
      CoreCall::RtcReceiveController_listen_error,
      onHandle(controller, [&](native::WireWriter& w) { native::encodeSinkPort(sinkPort, w); }));
  return errors;
}

platform::AsyncStream<RtcFileReceiver> NativeCoreApiImpl::webrtcRtcReceiveControllerListenReceiving(
    const RtcReceiveController& controller) {
  platform::AsyncStream<RtcFileReceiver> receivers;
  // The captured `this` is used for each arriving receiver, so the API object must outlive the
  // open port. Each item is a handle of its own, wrapped as it is decoded.
  const std::int64_t sinkPort = openSink(receivers, [this](native::WireReader& reader) {
    const native::HandleResult handle = native::decodeHandleResult(reader);
    return wrapFileReceiver(handle.number, handle.size);
  });
  dispatchDetached(
      CoreCall::RtcReceiveController_listen_receiving,
      onHandle(controller, [&](native::WireWriter& w) { native::encodeSinkPort(sinkPort, w); }));
  return receivers;
}

boost::asio::awaitable<void> NativeCoreApiImpl::webrtcRtcReceiveControllerDecline(
    const RtcReceiveController& controller) {
  const CoreMessage value =
      co_await call(CoreCall::RtcReceiveController_decline, onHandle(controller));
  expectEmpty(value);
}

boost::asio::awaitable<void> NativeCoreApiImpl::webrtcRtcReceiveControllerSendSelection(
    const RtcReceiveController& controller, std::vector<std::string> fileIds) {
  // An empty `fileIds` is still sent as a list; declining is a call of its own.
  const auto arguments =
      onHandle(controller, [&](native::WireWriter& w) { native::encodeTextList(fileIds, w); });
  const CoreMessage value = co_await call(CoreCall::RtcReceiveController_send_selection, arguments);
  expectEmpty(value);
}

boost::asio::awaitable<void> NativeCoreApiImpl::webrtcRtcReceiveControllerSendPin(
    const RtcReceiveController& controller, std::string pin) {
  const auto arguments = onHandle(controller, [&](native::WireWriter& w) { w.writeText(pin); });
  const CoreMessage value = co_await call(CoreCall::RtcReceiveController_send_pin, arguments);
  expectEmpty(value);
}

boost::asio::awaitable<void> NativeCoreApiImpl::webrtcRtcReceiveControllerSendFileStatus(
    const RtcReceiveController& controller, core::RTCSendFileResponse response) {
  const auto arguments = onHandle(
      controller, [&](native::WireWriter& w) { native::encodeSendFileResponse(response, w); });
  const CoreMessage value =
      co_await call(CoreCall::RtcReceiveController_send_file_status, arguments);
  expectEmpty(value);
}

boost::asio::awaitable<std::string> NativeCoreApiImpl::webrtcRtcFileReceiverGetFileId(
    const RtcFileReceiver& receiver) {
  const CoreMessage value =
      co_await call(CoreCall::RtcFileReceiver_get_file_id, onHandle(receiver));
  native::WireReader reader(value);
  std::string id = reader.readText();
  reader.finish();
  co_return id;
}

platform::AsyncStream<std::vector<std::uint8_t>> NativeCoreApiImpl::webrtcRtcFileReceiverReceive(
    const RtcFileReceiver& receiver) {
  platform::AsyncStream<std::vector<std::uint8_t>> blocks;
  // Each item is one block, decoded into a vector of its own, so a consumer may keep or move it
  // independently of the next.
  const std::int64_t sinkPort =
      openSink(blocks, [](native::WireReader& reader) { return reader.readBytes(); });
  dispatchDetached(
      CoreCall::RtcFileReceiver_receive,
      onHandle(receiver, [&](native::WireWriter& w) { native::encodeSinkPort(sinkPort, w); }));
  return blocks;
}

boost::asio::awaitable<void> NativeCoreApiImpl::webrtcRtcFileSenderSend(
    const RtcFileSender& sender, std::vector<std::uint8_t> bytes) {
  // The block is copied into the argument bytes here and again into the library's buffer at the
  // dispatch. A block of 1 MiB thus takes about 3 MiB at that moment, and 2 MiB stay in the
  // coroutine's frame until the reply comes.
  const auto arguments = onHandle(sender, [&](native::WireWriter& w) { w.writeBytes(bytes); });
  const CoreMessage value = co_await call(CoreCall::RtcFileSender_send, arguments);
  expectEmpty(value);
}

platform::AsyncStream<core::RTCStatus> NativeCoreApiImpl::webrtcRtcSendControllerListenStatus(
    const RtcSendController& controller) {
  platform::AsyncStream<core::RTCStatus> statuses;
  const std::int64_t sinkPort = openSink(statuses, native::decodeRtcStatus);
  dispatchDetached(
      CoreCall::RtcSendController_listen_status,
      onHandle(controller, [&](native::WireWriter& w) { native::encodeSinkPort(sinkPort, w); }));
  return statuses;
}

platform::AsyncStream<core::RTCFileError> NativeCoreApiImpl::webrtcRtcSendControllerListenError(
    const RtcSendController& controller) {
  platform::AsyncStream<core::RTCFileError> errors;
  const std::int64_t sinkPort = openSink(errors, native::decodeFileError);
  dispatchDetached(
      CoreCall::RtcSendController_listen_error,
      onHandle(controller, [&](native::WireWriter& w) { native::encodeSinkPort(sinkPort, w); }));
  return errors;
}

boost::asio::awaitable<std::vector<std::string>>
NativeCoreApiImpl::webrtcRtcSendControllerListenSelectedFiles(const RtcSendController& controller) {
  // Waits for one reply with the whole list; unlike the status and error listeners it opens no
  // sink port.
  const CoreMessage value =
      co_await call(CoreCall::RtcSendController_listen_selected_files, onHandle(controller));
  native::WireReader reader(value);
  std::vector<std::string> ids = native::decodeTextList(reader);
  reader.finish();
  co_return ids;
}

boost::asio::awaitable<RtcFileSender> NativeCoreApiImpl::webrtcRtcSendControllerSendFile(
    const RtcSendController& controller, std::string fileId) {
  const auto arguments = onHandle(controller, [&](native::WireWriter& w) { w.writeText(fileId); });
  const CoreMessage value = co_await call(CoreCall::RtcSendController_send_file, arguments);
  native::WireReader reader(value);
  const native::HandleResult handle = native::decodeHandleResult(reader);
  // As with the controllers, the number gets its owner before finish() can throw.
  RtcFileSender sender = wrapFileSender(handle.number, handle.size);
  reader.finish();
  co_return sender;
}

boost::asio::awaitable<void> NativeCoreApiImpl::webrtcRtcSendControllerSendPin(
    const RtcSendController& controller, std::string pin) {
  const auto arguments = onHandle(controller, [&](native::WireWriter& w) { w.writeText(pin); });
  const CoreMessage value = co_await call(CoreCall::RtcSendController_send_pin, arguments);
  expectEmpty(value);
}

platform::AsyncStream<core::WsServerMessage> NativeCoreApiImpl::webrtcConnect(
    std::string uri, core::ProposingClientInfo info, std::string privateKey,
    ConnectionCallback onConnection) {
  platform::AsyncStream<core::WsServerMessage> messages;
  const std::int64_t sinkPort = openSink(messages, native::decodeWsServerMessage);
  // Copied so that the callback has the function pointers at hand by value. It still needs `this`
  // for wrapConnection(), so the API object must outlive the registration.
  const CoreLibraryBinding library = _library;
  // The function stays in the host object table until the library drops its number, and it runs on
  // the native thread that calls it, not on the caller's.
  const std::uint64_t callback = BridgeHostObjects::add(
      [this, library, onConnection](std::int32_t callNumber, CoreMessage arguments) {
        native::WireWriter output;
        try {
          native::WireReader reader(arguments);
          const native::HandleResult handle = native::decodeHandleResult(reader);
          TlSignalingConnection connection = wrapConnection(handle.number, handle.size);
          reader.finish();
          onConnection(std::move(connection));
          // Written after onConnection() has returned, so a success is the single byte 0. A
          // failure is the byte 1 followed by the exception's text.
          output.writeU8(0);
        } catch (const std::exception& e) {
          // Starts over with an empty writer, so the failure flag is sure to be the first byte.
          output = native::WireWriter();
          output.writeU8(1);
          output.writeText(e.what());
        }
        CoreMessage bytes = std::move(output).take();
        const auto size = static_cast<std::int32_t>(bytes.size());
        std::uint8_t* buffer = library.byteVecNew(size);
        // Needs no test for size 0, as both paths above write at least the flag byte.
        std::memcpy(buffer, bytes.data(), bytes.size());
        library.deliverCallbackOutput(callNumber, buffer, size, size);
      });
  native::WireWriter w;
  native::encodeSinkPort(sinkPort, w);
  w.writeText(uri);
  native::encodeProposingClientInfo(info, w);
  w.writeText(privateKey);
  // This number comes from the host object table, not from a native handle, so there is nothing to
  // retain. The first function ever registered is sent as 1.
  native::encodeHandleNumber(callback, w);
  dispatchDetached(CoreCall::connect, w.bytes());
  return messages;
}

}  // namespace zt::app
