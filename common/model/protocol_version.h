#pragma once

#include <string_view>

namespace zt::common {

// The version this device advertises in every self-description: protocol "2.1", then the
// capabilities a peer must list before group chat, group files, group calls and group screen
// share are used with it. Readers put it into a Device whose record gave no version.
inline constexpr std::string_view kProtocolVersion =
    "2.1+group_chat_v1,group_file_transfer_v1,group_call_v1,group_call_screen_share_v1";

// Peers of exactly this version get file types as names instead of MIME types.
inline constexpr std::string_view kLegacyProtocolVersion = "1.0";

}  // namespace zt::common
