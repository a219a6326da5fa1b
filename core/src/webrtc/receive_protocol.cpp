/*
 * Runs the receiving end of a file transfer over one data channel, as a single coroutine that
 * moves through fixed stages. Nonces are swapped, then tokens, then PINs where either end asks for
 * one; after that the sender's file list goes to the app and the app's selection goes back as one
 * token per file. The rest is a loop over incoming messages in which text marks the borders
 * between files and binary data belongs to the file last opened. The order of the stages mirrors
 * the sending end, so a step moved here has to move there too.
 */
#include <algorithm>

#include "core/src/crypto/token.h"
#include "core/src/util/debug_log.h"
#include "core/src/webrtc/bounded_wait.h"
#include "core/src/webrtc/data_channel_json.h"
#include "core/src/webrtc/transfer_protocol.h"
#include "platform/codec/base64.h"
#include "platform/crypto/random.h"
#include "platform/crypto/uuid.h"

namespace zt::core {

namespace {

constexpr std::string_view kLogTarget = "tessaline::webrtc::webrtc";
constexpr std::size_t kNonceBytes = 32;
// Bounds the waits that let queued messages leave before the protocol returns or throws.
constexpr auto kFinalDrainLimit = std::chrono::seconds(5);
// Chunks already waiting go on to the file's reader together, up to this much at once: one
// hand-off per batch instead of per 16 KiB message.
constexpr std::size_t kChunkBatchBytes = 256 * 1024;

void logDebug(std::string_view message) {
  logEvent(DebugLogLevel::Debug, kLogTarget, message);
}

// A closed status channel can make this throw, unlike reportFileError below; a caller that has to
// go on regardless catches it itself.
asio::awaitable<void> sendStatus(const Sender<RTCStatus>& status, RTCStatus::Kind kind,
                                 std::string error = {}) {
  RTCStatus value;
  value.kind = kind;
  value.error = std::move(error);
  co_await status.send(std::move(value));
}

// When the app no longer listens for file errors, the ChannelClosed is dropped and the transfer
// goes on.
asio::awaitable<void> reportFileError(const Sender<RTCFileError>& errors, std::string fileId,
                                      std::string message) {
  RTCFileError error;
  error.fileId = std::move(fileId);
  error.message = std::move(message);
  try {
    co_await errors.send(std::move(error));
  } catch (const ChannelClosed&) {
  }
}

std::string sendFailure(const char* context, const std::exception& e) {
  return std::string(context) + e.what();
}

// The file being received.
struct CurrentFile {
  std::string id;
  std::uint64_t expected = 0;
  // Includes the batch that pushed the file over its size, since the count is raised before the
  // check.
  std::uint64_t received = 0;
  Sender<FileChunk> chunks;
  std::optional<std::string> failure;  // set once the file is known to be bad
};

// Marks the file bad and hands the reason to its reader as a last chunk. Only the first reason
// counts: a file already refused as too large keeps that reason when the connection drops later,
// and the reader gets no second error.
asio::awaitable<void> failFile(CurrentFile& file, std::string why) {
  if (file.failure) co_return;
  file.failure = why;
  FileChunk last;
  last.error = std::move(why);
  try {
    co_await file.chunks.send(std::move(last));
  } catch (const ChannelClosed&) {
  }
}

}  // namespace

asio::awaitable<void> runReceiveProtocol(std::shared_ptr<DataChannel> channel,
                                         ProtocolIdentity identity, ReceiveProtocolEnds ends) {
  // Refers into the by-value parameter, which lives in the coroutine frame, so it stays valid
  // across every co_await.
  const ExchangeLimits& limits = identity.limits;
  MessageInbox inbox = openMessageChannel(*channel, kMessageChannelCapacity, limits.inactivity);
  DataChannelWriter writer(channel, limits);
  logDebug("Data channel opened. Exchanging nonce...");

  // This end reads first and then sends its own nonce, while the sender does the reverse, so the
  // two never wait for each other.
  const Bytes remoteNonce = co_await receiveNonce(inbox);
  const Bytes ownNonce = platform::crypto::randomBytes(kNonceBytes);
  try {
    RTCNonceMessage nonce{
        platform::codec::base64UrlEncode(ownNonce, platform::codec::Base64Padding::omit)};
    std::string text1 = writeMessage(nonce);
    co_await writer.sendText(std::move(text1));
  } catch (const std::exception& e) {
    throw CoreError(sendFailure("Failed to send nonce: ", e));
  }
  // The sender's nonce comes first, then ours. The sending end joins them in the same order, and
  // tokens can verify only if both ends hold the same salt; two nonces of 32 bytes give 64.
  Bytes salt = remoteNonce;
  salt.insert(salt.end(), ownNonce.begin(), ownNonce.end());
  logDebug("Nonce exchanged. Exchanging token...");

  std::optional<DataChannelMessage> tokenMessage = co_await inbox.next();
  if (!tokenMessage) throw CoreError("Failed to receive token");
  if (!tokenMessage->isText) throw CoreError("Expected string message");
  const RTCTokenRequest request = readTokenRequest(tokenMessage->payload);
  if (identity.verifier) {
    if (!verifyToken(*identity.verifier, request.token, salt)) {
      RTCTokenResponse refused;
      refused.status = RTCTokenResponse::Status::InvalidSignature;
      std::string text2 = writeMessage(refused);
      // The refusal is sent and given time to drain before the throw below ends the protocol, so
      // the sender can learn why. A drain that times out is ignored, and the signature error is
      // still the one thrown.
      co_await writer.sendText(std::move(text2));
      try {
        co_await writer.waitSendBufferEmpty(kFinalDrainLimit);
      } catch (const TimedOut&) {
      }
      throw CoreError("Invalid token signature or nonce");
    }
    logDebug("Token signature verified.");
    identity.verifier.reset();
  }
  std::string ownToken;
  try {
    ownToken = makeToken(*identity.key, salt);
  } catch (const std::exception& e) {
    throw CoreError(sendFailure("Failed to generate token: ", e));
  }
  try {
    RTCTokenResponse response;
    // Tells the sender whether to expect a PIN challenge next; our token goes along in both cases.
    response.status =
        identity.pin ? RTCTokenResponse::Status::PinRequired : RTCTokenResponse::Status::Ok;
    response.token = ownToken;
    std::string text3 = writeMessage(response);
    co_await writer.sendText(std::move(text3));
  } catch (const std::exception& e) {
    throw CoreError(sendFailure("Failed to send token: ", e));
  }

  PinChallengeParties parties{writer, ends.status, inbox};
  // Our own PIN is settled before the sender's. The sending end answers a challenge first and only
  // then poses its own, so swapping the two here would leave both ends out of step.
  if (identity.pin) {
    logDebug("PIN required. Challenging...");
    // Carries only the two unhappy verdicts. Success is reported by the default-constructed
    // response sent after runPinChallenge returns.
    VerdictSender verdict = [&writer](PinVerdict v) -> asio::awaitable<void> {
      RTCPinReceivingResponse response;
      response.status = v == PinVerdict::PinRequired
                            ? RTCPinReceivingResponse::Status::PinRequired
                            : RTCPinReceivingResponse::Status::TooManyAttempts;
      std::string text4 = writeMessage(response);
      co_await writer.sendText(std::move(text4));
    };
    co_await runPinChallenge(*identity.pin, parties, false, verdict, identity.budget);
    RTCPinReceivingResponse ok;
    std::string text5 = writeMessage(ok);
    co_await writer.sendText(std::move(text5));
    logDebug("PIN challenge done.");
  }

  logDebug("Waiting for sender PIN status...");
  // Our PIN, if any, is settled by now and the sender answers without asking its user: a sender
  // that falls silent here has failed, and counts as gone after the silence limit.
  std::string answer;
  {
    std::string joined;
    // The answer comes as a run of binary pieces closed by a text message, whose content is not
    // looked at. A closed channel ends the run too, and what was joined until then goes to the
    // parser.
    while (true) {
      std::optional<DataChannelMessage> message = co_await inbox.next();
      if (!message || message->isText) break;
      appendMessageChunk(joined, message->payload);
    }
    answer = std::move(joined);
  }
  RTCPinSendingResponse senderAnswer;
  try {
    senderAnswer = readPinSendingResponse(answer);
  } catch (const std::exception& e) {
    throw CoreError(std::string("Failed to deserialize file list response: ") + e.what());
  }
  if (senderAnswer.status == RTCPinSendingResponse::Status::TooManyAttempts) {
    try {
      std::string text = "Unexpected TooManyAttempts response";
      co_await sendStatus(ends.status, RTCStatus::Kind::Error, std::move(text));
    } catch (const std::exception&) {
    }
    throw CoreError("Unexpected TooManyAttempts response");
  }
  // The same message type carries either a PIN demand or the file list. After a challenge, the
  // response that answerPinChallenge returns replaces this one and holds the files.
  if (senderAnswer.status == RTCPinSendingResponse::Status::PinRequired) {
    logDebug("PIN challenge by sender... (I need to send correct PIN)");
    senderAnswer =
        co_await answerPinChallenge(parties, ends.pinRequests, parsePinSendingResponse, true);
  }
  // Kept for the whole transfer: the size of each file is looked up here when its header arrives.
  const std::vector<RTCFileDto> offered = senderAnswer.files;
  co_await sendStatus(ends.status, RTCStatus::Kind::Connected);
  logDebug("Received file list.");
  if (!ends.fileList.send(offered)) throw CoreError("Failed to send file list");

  std::optional<Selection> selection =
      co_await receiveWithin(ends.selection, limits.user, "No selection in time");
  // Two levels of optional: an empty outer one means no selection came, and the protocol ends
  // without an answer; an empty inner one is the app's decline, which is sent to the peer.
  if (!selection) co_return;
  if (!*selection) {
    RTCFileListResponse declined;
    declined.status = RTCFileListResponse::Status::Declined;
    std::string json = writeMessage(declined);
    co_await writer.sendChunkedMessage(std::move(json));
    // The session closes the connection as soon as this returns; a decline still queued
    // would be lost and leave the sender waiting for an answer.
    try {
      co_await writer.waitSendBufferEmpty(kFinalDrainLimit);
    } catch (const std::exception&) {
    }
    co_return;
  }
  std::map<std::string, std::string> tokens;
  platform::crypto::UuidSource uuids;
  // An id selected twice keeps one entry with the later token. The map is sent only after the
  // loop, so both ends agree on it.
  for (const std::string& id : **selection) tokens[id] = uuids.next();
  {
    RTCFileListResponse accepted;
    accepted.files = tokens;
    std::string json = writeMessage(accepted);
    co_await writer.sendChunkedMessage(std::move(json));
  }
  logDebug("Sent file tokens.");

  // Empty between files. It is set by an accepted header and cleared by the next text message.
  std::optional<CurrentFile> current;
  while (true) {
    std::optional<DataChannelMessage> message = co_await inbox.next();
    if (!message) {
      // The channel went away mid-file: the file is cut short, never complete.
      if (current) co_await failFile(*current, "Connection lost before the file was complete");
      co_return;
    }
    if (!message->isText) {
      if (!current) {
        co_await reportFileError(ends.fileErrors, "unknown",
                                 "Received binary data without a header");
        continue;
      }
      // Data of a failed file is thrown away until the next text message, which keeps the message
      // stream in step.
      if (current->failure) continue;
      std::string bytes = std::move(message->payload);
      inbox.takeReadyBinary(bytes, kChunkBatchBytes);
      current->received += bytes.size();
      // With 100 bytes offered and 96 received, a batch of 8 makes 104: the file fails and that
      // batch is not passed on. Reaching exactly 100 is fine.
      if (current->received > current->expected) {
        co_await failFile(*current, "File is larger than offered");
        continue;
      }
      FileChunk chunk;
      chunk.bytes = std::move(bytes);
      co_await current->chunks.send(std::move(chunk));
      continue;
    }
    // Any text message ends the open file, whether it is the next file's header or the end marker.
    // The result is therefore sent before the text itself is acted on.
    if (current) {
      if (current->received != current->expected) {
        co_await failFile(*current, "File is shorter than offered");
      } else if (!current->failure) {
        FileChunk end;
        end.complete = true;
        try {
          co_await current->chunks.send(std::move(end));
        } catch (const ChannelClosed&) {
        }
      }
      const std::string id = current->id;
      const std::optional<std::string> failure = current->failure;
      // This has to come before the wait below: destroying the sending half is what ends the
      // reader's stream, and the app may need that end before it can report a result.
      current.reset();  // the app's reader sees the end of the file
      // Taken even when the file failed, so that its result does not stay in the channel and get
      // read as the next file's. The protocol's own failure then outranks what the app said.
      std::optional<RTCSendFileResponse> result =
          co_await receiveWithin(ends.fileResults, limits.user, "No file result in time");
      RTCSendFileResponse response;
      response.id = id;
      if (failure) {
        response.error = failure;
      } else if (!result) {
        response.error = "Failed to receive file result";
      } else if (result->success) {
        response.success = true;
      } else {
        response.error = result->error.value_or("Unknown error");
      }
      std::string text6 = writeMessage(response);
      co_await writer.sendText(std::move(text6));
    }
    // The shortest JSON object, "{}", has two characters, so a shorter text cannot be a header and
    // marks the end of the transfer. The results still queued get time to leave.
    if (message->payload.size() < 2) {
      try {
        co_await writer.waitSendBufferEmpty(kFinalDrainLimit);
      } catch (const TimedOut&) {
      }
      co_return;
    }
    const RTCSendFileHeaderRequest header = readSendFileHeaderRequest(message->payload);
    auto token = tokens.find(header.id);
    // A refused header leaves no file open, so binary data that follows it is reported under the
    // id "unknown".
    if (token == tokens.end()) {
      co_await reportFileError(ends.fileErrors, header.id, "File not found");
      continue;
    }
    if (token->second != header.token) {
      co_await reportFileError(ends.fileErrors, header.id, "Invalid token");
      continue;
    }
    auto file = std::find_if(offered.begin(), offered.end(),
                             [&](const RTCFileDto& f) { return f.id == header.id; });
    if (file == offered.end()) {
      co_await reportFileError(ends.fileErrors, header.id, "Expected size to be available");
      continue;
    }
    // The app gets the reading half and this loop keeps the writing half; the bounded capacity
    // makes a slow reader hold back the loop.
    auto [chunkTx, chunkRx] = makeChannel<FileChunk>(kReceiveChunkCapacity);
    IncomingFile incoming;
    incoming.fileId = header.id;
    incoming.chunks = std::move(chunkRx);
    try {
      co_await ends.files.send(std::move(incoming));
    } catch (const ChannelClosed&) {
    }
    CurrentFile opened;
    opened.id = header.id;
    opened.expected = file->size;
    opened.chunks = std::move(chunkTx);
    current = std::move(opened);
  }
}

}  // namespace zt::core
