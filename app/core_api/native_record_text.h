#pragma once
// Text forms of the records that cross the native core's interface, for state records' own text
// forms and log lines: "RTCStatus.error(field0: x)", "ClientInfo(id: ..., alias: ..., ...)".
// Absent values read "null"; a private key never appears.

#include <string>

#include "core/model/key_pair.h"
#include "core/model/signaling_records.h"
#include "core/model/webrtc_records.h"

namespace zt::app {

std::string toString(core::SignalingDeviceType type);
std::string toString(const core::ClientInfo& info);
std::string toString(const core::ProposingClientInfo& info);
std::string toString(const core::WsServerSdpMessage& message);
std::string toString(const core::WsServerMessage& message);
std::string toString(const core::RTCStatus& status);
std::string toString(const core::RTCFileMetadata& metadata);
std::string toString(const core::RTCFileDto& file);
std::string toString(const core::KeyPair& pair);

}  // namespace zt::app
