#pragma once
// The JSON of the signaling protocol: server messages read strictly (duplicate keys, wrong
// types, unknown names and out-of-range numbers fail the whole message with CoreError), client
// messages and this device's description written compactly with fixed key orders.

#include <string>
#include <string_view>

#include "core/model/signaling_records.h"

namespace zt::core {

WsServerMessage parseWsServerMessage(std::string_view text);
std::string writeWsClientMessage(const WsClientMessage& message);
// Absent device model and type are left out, never written as null.
std::string writeAnnouncedClientInfo(const AnnouncedClientInfo& info);
// ClientInfo { id: ..., alias: "...", ... } for log lines.
std::string clientInfoDebugText(const ClientInfo& info);

// 36 characters, lower case, with hyphens.
std::string uuidText(const Uuid& id);
// Reads the 36-character form, hex digits in either case.
std::optional<Uuid> parseUuid(std::string_view text);

}  // namespace zt::core
