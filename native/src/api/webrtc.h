#pragma once
// The five kinds of native objects the UI program holds by handle. The WebRTC ones get their
// state and operations with the transfer code; until then they are empty.

#include <memory>

namespace zt::core {
class SignalingConnectionState;
}

namespace zt::native {

// Shares the connection state with every transfer session started on it.
class TlSignalingConnection {
 public:
  explicit TlSignalingConnection(std::shared_ptr<core::SignalingConnectionState> state)
      : state(std::move(state)) {}
  std::shared_ptr<core::SignalingConnectionState> state;
};
class RTCReceiveController {};
class RTCSendController {};
class RTCFileSender {};
class RTCFileReceiver {};

}  // namespace zt::native
