// The call table both sides are built from: the interface's 23 functions by number and call
// name, and a dispatcher case for each of them (and none beyond).

#include "native/src/call_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "native/src/bridge_runtime.h"
#include "native/src/codec.h"
#include "native/src/dispatcher.h"
#include "tests/support/bridge_inbox.h"

namespace zt::native {
namespace call_table_test {

using ::testing::HasSubstr;
using ::testing::Not;

// The interface definition the hash names.
const std::map<std::int32_t, std::string> kInterface = {
    {1, "TlSignalingConnection_accept_offer"},
    {2, "TlSignalingConnection_send_offer"},
    {3, "TlSignalingConnection_update_info"},
    {4, "RtcFileReceiver_get_file_id"},
    {5, "RtcFileReceiver_receive"},
    {6, "RtcFileSender_send"},
    {7, "RtcReceiveController_decline"},
    {8, "RtcReceiveController_listen_error"},
    {9, "RtcReceiveController_listen_files"},
    {10, "RtcReceiveController_listen_receiving"},
    {11, "RtcReceiveController_listen_status"},
    {12, "RtcReceiveController_send_file_status"},
    {13, "RtcReceiveController_send_pin"},
    {14, "RtcReceiveController_send_selection"},
    {15, "RtcSendController_listen_error"},
    {16, "RtcSendController_listen_selected_files"},
    {17, "RtcSendController_listen_status"},
    {18, "RtcSendController_send_file"},
    {19, "RtcSendController_send_pin"},
    {20, "connect"},
    {21, "enable_debug_logging"},
    {22, "generate_key_pair"},
    {23, "verify_cert"},
};

TEST(CallTable, HoldsTheInterfacesFunctionsByNumberAndName) {
  std::map<std::int32_t, std::string> table;
  for (const CoreCallRow& row : kCoreCalls) {
    EXPECT_TRUE(table.emplace(callNumber(row.call), std::string(row.name)).second)
        << "number " << callNumber(row.call) << " twice";
  }
  EXPECT_EQ(table, kInterface);
}

// A buffer of one stray byte faults every function before its body runs; what the fault says
// tells whether the dispatcher had a case for the number.
TEST(CallTable, EveryNumberOfTheTableHasADispatcherCaseAndNoOtherNumberHasOne) {
  storePostMessage(&test::BridgeInbox::post);
  std::int64_t port = 61'000;
  auto faultFor = [&port](std::int32_t function) {
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(1));
    buffer[0] = 0xFF;
    dispatchApiCall(function, ++port, buffer, 1, 1);
    const auto replies = test::BridgeInbox::instance().waitFor(port, 1);
    if (replies.size() != 1 || replies[0][0] != static_cast<std::uint8_t>(ReplyKind::Fault)) {
      return std::string("not one fault reply");
    }
    return std::string(replies[0].begin() + 1, replies[0].end());
  };
  for (const CoreCallRow& row : kCoreCalls) {
    EXPECT_THAT(faultFor(callNumber(row.call)), Not(HasSubstr("unknown function"))) << row.name;
  }
  for (const std::int32_t outside : {0, 24, -1}) {
    EXPECT_THAT(faultFor(outside), HasSubstr("unknown function")) << outside;
  }
}

}  // namespace call_table_test
}  // namespace zt::native
