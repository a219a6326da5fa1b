#pragma once
// The two ends of a file transfer over the data channel "data": nonces, signed tokens, PIN
// challenges both ways, the file list, the receiver's selection answered with file tokens (or a
// decline), then per file a header and its bytes. Both sides check every file's byte count
// against its offered size: a short or long file is a failed file, never a complete one. The
// sender reads every per-file result before its end marker, matching results to files by id.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/webrtc_records.h"
#include "core/src/async/channel.h"
#include "core/src/crypto/keys.h"
#include "core/src/webrtc/message_exchange.h"
#include "core/src/webrtc/pin_challenge.h"

namespace zt::core {

// One piece of a received file. Only a stream whose last item is marked complete holds the whole
// file: one that ends without it (the connection went) or with an error has failed.
struct FileChunk {
  std::string bytes;
  std::optional<std::string> error;
  bool complete = false;
};

// Capacity 4 on the receive side.
constexpr std::size_t kReceiveChunkCapacity = 4;

struct IncomingFile {
  std::string fileId;
  Receiver<FileChunk> chunks;
};

// The app's selection: std::nullopt declines.
using Selection = std::optional<std::set<std::string>>;

struct ReceiveProtocolEnds {
  Sender<RTCStatus> status;
  Sender<OneShotSender<std::string>> pinRequests;
  OneShotSender<std::vector<RTCFileDto>> fileList;
  OneShotReceiver<Selection> selection;
  Receiver<RTCSendFileResponse> fileResults;
  Sender<RTCFileError> fileErrors;
  Sender<IncomingFile> files;
};

struct ProtocolIdentity {
  std::shared_ptr<const SigningKey> key;
  std::shared_ptr<const TokenVerifier> verifier;  // may be null
  std::optional<PinConfig> pin;
  PinBudgetSlot budget;
  ExchangeLimits limits;
};

// The accepting side; `channel` is the one the offering side opened.
boost::asio::awaitable<void> runReceiveProtocol(std::shared_ptr<DataChannel> channel,
                                                ProtocolIdentity identity,
                                                ReceiveProtocolEnds ends);

struct OutgoingFile {
  std::string fileId;
  Receiver<std::string> chunks;  // ends when the app has pushed the whole file
};

struct SendProtocolEnds {
  Sender<RTCStatus> status;
  Sender<OneShotSender<std::string>> pinRequests;
  OneShotSender<std::set<std::string>> selectedFiles;
  Receiver<OutgoingFile> fileRequests;
  Sender<RTCFileError> fileErrors;
};

// The offering side, on the channel it created; waits for it to open.
boost::asio::awaitable<void> runSendProtocol(std::shared_ptr<DataChannel> channel,
                                             ProtocolIdentity identity,
                                             std::vector<RTCFileDto> files, SendProtocolEnds ends);

}  // namespace zt::core
