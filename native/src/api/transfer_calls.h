/*
 * Declares the calls that start a transfer session on a signaling connection and then drive it
 * through its controllers and file handles. Except for fileReceiverId, each returns an awaitable,
 * which does its work once awaited or spawned and yields a single Message. Handle objects come in
 * by reference, so the caller must keep them alive until the awaitable finishes, while strings,
 * records and sinks are passed by value.
 */
#pragma once
// The bodies of the transfer functions (1, 2, 4-19): the app's ends of one WebRTC transfer held
// by its controllers, and the sessions started on a signaling connection.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/signaling_records.h"
#include "core/model/webrtc_records.h"
#include "native/src/api/webrtc.h"
#include "native/src/bridge_runtime.h"

namespace zt::native {

// The connection holds its state through a shared_ptr, so a copy of that pointer can outlast the
// connection object; the reference itself cannot.
boost::asio::awaitable<Message> runAcceptOffer(const TlSignalingConnection& connection,
                                               std::vector<std::string> stunUrls,
                                               core::WsServerSdpMessage offer,
                                               std::string privateKey,
                                               std::optional<core::ExpectingPublicKey> expecting,
                                               std::optional<core::PinConfig> pin);
boost::asio::awaitable<Message> runSendOffer(const TlSignalingConnection& connection,
                                             std::vector<std::string> stunUrls, core::Uuid target,
                                             std::string privateKey,
                                             std::optional<core::ExpectingPublicKey> expecting,
                                             std::optional<core::PinConfig> pin,
                                             std::vector<core::RTCFileDto> files);

// Returns its Message directly, so the receiver only has to live for the call.
Message fileReceiverId(const RTCFileReceiver& receiver);
// A copy of the sink kept after the call holds back the port's end-of-stream message, which waits
// for the last holder.
boost::asio::awaitable<Message> runFileReceive(RTCFileReceiver& receiver, SharedSink sink);
// Move a large buffer in, or the whole vector is copied.
boost::asio::awaitable<Message> runFileSend(RTCFileSender& sender, std::vector<std::uint8_t> bytes);

boost::asio::awaitable<Message> runReceiveDecline(RTCReceiveController& controller);
// Takes no sink, unlike the three listeners below, so its result reaches the caller once, in the
// returned Message.
boost::asio::awaitable<Message> runReceiveListenFiles(RTCReceiveController& controller);
boost::asio::awaitable<Message> runReceiveListenError(RTCReceiveController& controller,
                                                      SharedSink sink);
boost::asio::awaitable<Message> runReceiveListenReceiving(RTCReceiveController& controller,
                                                          SharedSink sink);
boost::asio::awaitable<Message> runReceiveListenStatus(RTCReceiveController& controller,
                                                       SharedSink sink);
boost::asio::awaitable<Message> runReceiveSendFileStatus(RTCReceiveController& controller,
                                                         core::RTCSendFileResponse response);
boost::asio::awaitable<Message> runReceiveSendPin(RTCReceiveController& controller,
                                                  std::string pin);
// A set drops duplicates and order: ids b, a, b arrive as a, b.
boost::asio::awaitable<Message> runReceiveSendSelection(RTCReceiveController& controller,
                                                        std::set<std::string> ids);

boost::asio::awaitable<Message> runSendListenError(RTCSendController& controller, SharedSink sink);
// Like runReceiveListenFiles, answers once instead of streaming.
boost::asio::awaitable<Message> runSendListenSelectedFiles(RTCSendController& controller);
boost::asio::awaitable<Message> runSendListenStatus(RTCSendController& controller, SharedSink sink);
boost::asio::awaitable<Message> runSendFile(RTCSendController& controller, std::string fileId);
boost::asio::awaitable<Message> runSendSendPin(RTCSendController& controller, std::string pin);

}  // namespace zt::native
