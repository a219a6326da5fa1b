#pragma once
// One transfer session per side: builds the peer connection, starts the protocol beside it,
// exchanges one compressed description each way through signaling, then waits for the
// protocol's end or the connection's loss. A lost connection does not end the session while
// the protocol still runs: the protocol's own limits decide, so a peer that vanished mid-file
// is an error, not "Finished". However the session ends, its pipeline is stopped.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model/signaling_records.h"
#include "core/src/webrtc/peer_connection.h"
#include "core/src/webrtc/transfer_protocol.h"

namespace zt::core {

class SignalingConnectionState;

// What a session needs of the signaling connection.
class SdpSignaling {
 public:
  virtual ~SdpSignaling() = default;
  virtual boost::asio::awaitable<void> sendOffer(std::string sessionId, Uuid target,
                                                 std::string sdp) = 0;
  virtual boost::asio::awaitable<void> sendAnswer(std::string sessionId, Uuid target,
                                                  std::string sdp) = 0;
  // Called once with the ANSWER under `sessionId`; must not wait.
  virtual void onAnswer(std::string sessionId,
                        std::function<void(const WsServerSdpMessage&)> handler) = 0;
};

std::shared_ptr<SdpSignaling> sdpSignalingOf(std::shared_ptr<SignalingConnectionState> connection);

struct SessionOptions {
  std::vector<std::string> stunUrls;
  PeerConnectionOptions connection;
};

// Statuses SdpExchanged, then the protocol's, then Finished; throws the session's error (the
// caller turns it into the status Error).
boost::asio::awaitable<void> runSendSession(std::shared_ptr<SdpSignaling> signaling, Uuid target,
                                            SessionOptions options, ProtocolIdentity identity,
                                            std::vector<RTCFileDto> files, SendProtocolEnds ends);

boost::asio::awaitable<void> runReceiveSession(std::shared_ptr<SdpSignaling> signaling,
                                               WsServerSdpMessage offer, SessionOptions options,
                                               ProtocolIdentity identity, ReceiveProtocolEnds ends);

}  // namespace zt::core
