#pragma once
// Records of one WebRTC file transfer as the native core and the UI program exchange them.

#include <cstdint>
#include <optional>
#include <string>

namespace zt::core {

// Times pass through as the sending peer wrote them; nothing parses them.
struct RTCFileMetadata {
  std::optional<std::string> modified;
  std::optional<std::string> accessed;
  bool operator==(const RTCFileMetadata&) const = default;
};

struct RTCFileDto {
  std::string id;
  std::string fileName;
  std::uint64_t size = 0;
  std::string fileType;
  std::optional<std::string> sha256;
  std::optional<std::string> preview;
  std::optional<RTCFileMetadata> metadata;
  bool operator==(const RTCFileDto&) const = default;
};

// The peer's key its token is checked against; keyType "ed25519" or "rsa-pss".
struct ExpectingPublicKey {
  std::string publicKey;
  std::string keyType;
  bool operator==(const ExpectingPublicKey&) const = default;
};

// The PIN this side demands of the peer.
struct PinConfig {
  std::string pin;
  std::uint8_t maxTries = 0;
  bool operator==(const PinConfig&) const = default;
};

struct RTCSendFileResponse {
  std::string id;
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const RTCSendFileResponse&) const = default;
};

// A file-level failure; fileId is "unknown" when no file header came.
struct RTCFileError {
  std::string fileId;
  std::string message;
  bool operator==(const RTCFileError&) const = default;
};

struct RTCStatus {
  enum class Kind : std::int32_t {
    SdpExchanged = 0,
    Connected = 1,
    PinRequired = 2,
    TooManyAttempts = 3,
    Declined = 4,
    Sending = 5,
    Finished = 6,
    Error = 7,
  };
  Kind kind = Kind::SdpExchanged;
  std::string error;  // only for Kind::Error
  bool operator==(const RTCStatus&) const = default;
};

}  // namespace zt::core
