#pragma once
// The bodies of connect (function 20) and update_info (function 3): the signaling connection
// of the core behind the call interface's sink, callback and handle.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/model/signaling_records.h"
#include "native/src/api/webrtc.h"
#include "native/src/bridge_runtime.h"

namespace zt::native {

// Success once the connection has ended and the sink is let go; a fault when no HELLO came or
// the callback failed.
boost::asio::awaitable<Message> runConnectCall(SharedSink sink, std::string uri,
                                               core::ProposingClientInfo info,
                                               std::string privateKey,
                                               SharedHostObject onConnection);
// CoreError "channel closed" once the connection's send task has ended.
boost::asio::awaitable<Message> runUpdateInfoCall(
    std::shared_ptr<core::SignalingConnectionState> state, core::AnnouncedClientInfo info);

}  // namespace zt::native
