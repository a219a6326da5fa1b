#pragma once
// The numbered functions of the call interface, one row each: its number and its call name.
// The UI program takes its function numbers from here and the dispatcher its cases, so the two
// sides cannot drift apart; the interface hash names this table's revision.
//
//   library.dispatchAsync(callNumber(CoreCall::RtcReceiveController_listen_files), ...);

#include <cstdint>
#include <string_view>

// X(number, call name)
#define ZT_CORE_CALLS(X)                         \
  X(1, TlSignalingConnection_accept_offer)       \
  X(2, TlSignalingConnection_send_offer)         \
  X(3, TlSignalingConnection_update_info)        \
  X(4, RtcFileReceiver_get_file_id)              \
  X(5, RtcFileReceiver_receive)                  \
  X(6, RtcFileSender_send)                       \
  X(7, RtcReceiveController_decline)             \
  X(8, RtcReceiveController_listen_error)        \
  X(9, RtcReceiveController_listen_files)        \
  X(10, RtcReceiveController_listen_receiving)   \
  X(11, RtcReceiveController_listen_status)      \
  X(12, RtcReceiveController_send_file_status)   \
  X(13, RtcReceiveController_send_pin)           \
  X(14, RtcReceiveController_send_selection)     \
  X(15, RtcSendController_listen_error)          \
  X(16, RtcSendController_listen_selected_files) \
  X(17, RtcSendController_listen_status)         \
  X(18, RtcSendController_send_file)             \
  X(19, RtcSendController_send_pin)              \
  X(20, connect)                                 \
  X(21, enable_debug_logging)                    \
  X(22, generate_key_pair)                       \
  X(23, verify_cert)

namespace zt::native {

enum class CoreCall : std::int32_t {
#define ZT_CORE_CALL_ENUMERATOR(number, name) name = number,
  ZT_CORE_CALLS(ZT_CORE_CALL_ENUMERATOR)
#undef ZT_CORE_CALL_ENUMERATOR
};

constexpr std::int32_t callNumber(CoreCall call) {
  return static_cast<std::int32_t>(call);
}

struct CoreCallRow {
  CoreCall call;
  std::string_view name;
};

inline constexpr CoreCallRow kCoreCalls[] = {
#define ZT_CORE_CALL_ROW(number, name) {CoreCall::name, #name},
    ZT_CORE_CALLS(ZT_CORE_CALL_ROW)
#undef ZT_CORE_CALL_ROW
};

}  // namespace zt::native
