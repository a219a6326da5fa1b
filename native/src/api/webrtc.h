#pragma once
// The five kinds of native objects the UI program holds by handle. A transfer's controllers hold
// the app's ends of its channels (native/src/api/transfer_calls.cpp); releasing the send
// controller ends its file requests, so the session can finish.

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
class RTCReceiveController {
 public:
  struct State;
  std::shared_ptr<State> state;
};
class RTCSendController {
 public:
  struct State;
  std::shared_ptr<State> state;
};
class RTCFileSender {
 public:
  struct State;
  std::shared_ptr<State> state;
};
class RTCFileReceiver {
 public:
  struct State;
  std::shared_ptr<State> state;
};

}  // namespace zt::native
