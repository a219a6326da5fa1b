#pragma once
// The five kinds of native objects the UI program holds by handle. Their state and operations
// come with the signaling and WebRTC transfer code; until then they are empty.

namespace zt::native {

class TlSignalingConnection {};
class RTCReceiveController {};
class RTCSendController {};
class RTCFileSender {};
class RTCFileReceiver {};

}  // namespace zt::native
