/*
 * Specializes HandleTypeName for the object types passed by handle, so generic handle code can
 * read a type's text as a compile-time constant. A specialization must be declared before its
 * first use, so code working with these handles includes this header.
 */
#pragma once
// The handle tables of the five object types the UI program holds.

#include "native/src/api/webrtc.h"
#include "native/src/handle_table.h"

namespace zt::native {

template <>
struct HandleTypeName<TlSignalingConnection> {
  static constexpr const char* value = "TlSignalingConnection";
};
template <>
struct HandleTypeName<RTCReceiveController> {
  static constexpr const char* value = "RTCReceiveController";
};
template <>
struct HandleTypeName<RTCSendController> {
  static constexpr const char* value = "RTCSendController";
};
template <>
struct HandleTypeName<RTCFileSender> {
  static constexpr const char* value = "RTCFileSender";
};
template <>
struct HandleTypeName<RTCFileReceiver> {
  static constexpr const char* value = "RTCFileReceiver";
};

}  // namespace zt::native
