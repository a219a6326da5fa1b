#pragma once
// The control messages of a transfer's data channel and the file list inside them, as JSON.
// Readers are strict and name the fault: a fault found while the text itself is read ends in
// " at line L column C"; the fields of a tagged message's variant and the file list fail
// without a position. Writers are compact with fixed key orders and cannot fail.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/webrtc_records.h"

namespace zt::core {

class DataChannelJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RTCNonceMessage {
  std::string nonce;
  bool operator==(const RTCNonceMessage&) const = default;
};
struct RTCTokenRequest {
  std::string token;
  bool operator==(const RTCTokenRequest&) const = default;
};
struct RTCTokenResponse {
  enum class Status { Ok, PinRequired, InvalidSignature };
  Status status = Status::Ok;
  std::string token;  // Ok and PinRequired
  bool operator==(const RTCTokenResponse&) const = default;
};
struct RTCPinMessage {
  std::string pin;
  bool operator==(const RTCPinMessage&) const = default;
};
struct RTCPinReceivingResponse {
  enum class Status { Ok, PinRequired, TooManyAttempts };
  Status status = Status::Ok;
  bool operator==(const RTCPinReceivingResponse&) const = default;
};
struct RTCPinSendingResponse {
  enum class Status { Ok, PinRequired, TooManyAttempts };
  Status status = Status::Ok;
  std::vector<RTCFileDto> files;  // Ok
  bool operator==(const RTCPinSendingResponse&) const = default;
};
struct RTCFileListResponse {
  enum class Status { Ok, Pair, Declined, InvalidSignature };
  Status status = Status::Ok;
  std::map<std::string, std::string> files;  // Ok: file id to file token
  std::string publicKey;                     // Pair
  bool operator==(const RTCFileListResponse&) const = default;
};
struct RTCPairResponse {
  enum class Status { Ok, PairDeclined, InvalidSignature };
  Status status = Status::Ok;
  std::string publicKey;  // Ok
};
struct RTCSendFileHeaderRequest {
  std::string id;
  std::string token;
  bool operator==(const RTCSendFileHeaderRequest&) const = default;
};

std::string writeMessage(const RTCNonceMessage& m);
std::string writeMessage(const RTCTokenRequest& m);
std::string writeMessage(const RTCTokenResponse& m);
std::string writeMessage(const RTCPinMessage& m);
std::string writeMessage(const RTCPinReceivingResponse& m);
std::string writeMessage(const RTCPinSendingResponse& m);
std::string writeMessage(const RTCFileListResponse& m);
std::string writeMessage(const RTCPairResponse& m);
std::string writeMessage(const RTCSendFileHeaderRequest& m);
std::string writeMessage(const RTCSendFileResponse& m);
std::string writeFileDtoList(const std::vector<RTCFileDto>& files);

// Each throws DataChannelJsonError.
RTCNonceMessage readNonceMessage(std::string_view bytes);
RTCTokenRequest readTokenRequest(std::string_view bytes);
RTCTokenResponse readTokenResponse(std::string_view bytes);
RTCPinMessage readPinMessage(std::string_view bytes);
RTCPinReceivingResponse readPinReceivingResponse(std::string_view bytes);
RTCPinSendingResponse readPinSendingResponse(std::string_view bytes);
RTCFileListResponse readFileListResponse(std::string_view bytes);
RTCSendFileHeaderRequest readSendFileHeaderRequest(std::string_view bytes);
// The file list alone (the "files" value of a message).
std::vector<RTCFileDto> readFileDtoList(std::string_view json);

// A control message sent as binary chunks is joined up to its end marker. A peer that never
// sends the marker would grow the buffer without end: past this size the message fails.
constexpr std::size_t kMaxChunkedMessageBytes = 4 * 1024 * 1024;
// Appends one chunk's payload; throws DataChannelJsonError once the message exceeds the cap.
void appendMessageChunk(std::string& message, std::string_view payload);

// Any failure becomes "Failed to parse pin response".
RTCPinReceivingResponse parsePinReceivingResponse(std::string_view bytes);
RTCPinSendingResponse parsePinSendingResponse(std::string_view bytes);

}  // namespace zt::core
