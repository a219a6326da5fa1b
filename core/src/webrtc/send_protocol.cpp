/*
 * Runs the sending end of a file transfer over one data channel, as a coroutine whose stages
 * answer those of the receiving end. It opens the channel, swaps nonces and tokens, settles PINs,
 * offers the file list and publishes the receiver's selection to the app. The app then asks for
 * files one by one, and each goes out as a text header followed by binary chunks. An end marker
 * closes the stream, after which the receiver's results are gathered by file id. Trouble with a
 * single file is reported and passed over, while a broken exchange or a timeout ends the whole
 * protocol with an exception.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/src/crypto/token.h"
#include "core/src/util/debug_log.h"
#include "core/src/webrtc/bounded_wait.h"
#include "core/src/webrtc/data_channel_json.h"
#include "core/src/webrtc/transfer_protocol.h"
#include "platform/codec/base64.h"
#include "platform/crypto/random.h"

namespace zt::core {

namespace {

constexpr std::string_view kLogTarget = "tessaline::webrtc::webrtc";
constexpr std::size_t kNonceBytes = 32;

void logDebug(std::string_view message) {
  logEvent(DebugLogLevel::Debug, kLogTarget, message);
}

asio::awaitable<void> sendStatus(const Sender<RTCStatus>& status, RTCStatus::Kind kind,
                                 std::string error = {}) {
  RTCStatus value;
  value.kind = kind;
  value.error = std::move(error);
  co_await status.send(std::move(value));
}

// For paths that already have their outcome: a closed status channel must not replace the error
// about to be thrown or turn a plain decline into a failure.
asio::awaitable<void> sendStatusQuietly(const Sender<RTCStatus>& status, RTCStatus::Kind kind,
                                        std::string error = {}) {
  try {
    co_await sendStatus(status, kind, std::move(error));
  } catch (const std::exception&) {
  }
}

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

// Turns the channel's open callback into something a coroutine can await with a limit. The
// Disconnected value is only a signal here: its arrival means that the channel opened.
asio::awaitable<void> waitOpen(DataChannel& channel, std::chrono::milliseconds limit) {
  auto [sender, receiver] = makeOneShot<Disconnected>();
  // The callback shares ownership of the signal and the mutex, so both outlive this coroutine if a
  // call is still running when the wait ends.
  auto shared = std::make_shared<OneShotSender<Disconnected>>(std::move(sender));
  auto mutex = std::make_shared<std::mutex>();
  channel.setOnOpen([shared, mutex] {
    std::lock_guard lock(*mutex);
    shared->send(Disconnected{});
  });
  std::optional<Disconnected> opened =
      co_await receiveWithin(receiver, limit, "Data channel not opened");
  // Replaces the callback so that no later opening reaches a signal nobody awaits.
  channel.setOnOpen([] {});
  if (!opened) throw CoreError("Data channel not opened");
}

// Streams one file; the count of bytes the app pushed must be the offered size.
asio::awaitable<std::uint64_t> streamFile(DataChannelWriter& writer, Receiver<std::string>& chunks,
                                          std::chrono::milliseconds limit) {
  std::uint64_t sent = 0;
  // Captures locals by reference, which holds because sendByteStream is awaited within this same
  // frame. The size is added before the move empties the chunk.
  ChunkSender send = [&writer, &sent](std::string chunk) -> asio::awaitable<void> {
    sent += chunk.size();
    co_await writer.sendBinary(std::move(chunk));
  };
  co_await sendByteStream(chunks, send, limit);
  co_return sent;
}

// Joins binary pieces until a text message or the channel's end, just as the receiver reads the
// file list. The limit applies anew to each message rather than to the whole answer.
asio::awaitable<RTCFileListResponse> readFileListAnswer(MessageInbox& inbox,
                                                        std::chrono::milliseconds limit) {
  std::string joined;
  while (true) {
    // The receiver's user picks the files meanwhile.
    std::optional<DataChannelMessage> message = co_await inbox.next(limit);
    if (!message || message->isText) break;
    appendMessageChunk(joined, message->payload);
  }
  try {
    co_return readFileListResponse(joined);
  } catch (const std::exception& e) {
    throw CoreError(std::string("Failed to deserialize file list response: ") + e.what());
  }
}

// A per-file result; anything unreadable counts as no result.
std::optional<RTCSendFileResponse> readFileResult(std::string_view text) {
  // With exceptions turned off, broken text gives a discarded value, which is not an object and so
  // falls out at the next check.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("id") || !json["id"].is_string() ||
      !json.contains("success") || !json["success"].is_boolean()) {
    return std::nullopt;
  }
  RTCSendFileResponse result;
  result.id = json["id"].get<std::string>();
  result.success = json["success"].get<bool>();
  // The error text is optional: {"id":"a","success":false} is a valid result, and the caller fills
  // in "Unknown error".
  if (json.contains("error") && json["error"].is_string())
    result.error = json["error"].get<std::string>();
  return result;
}

}  // namespace

asio::awaitable<void> runSendProtocol(std::shared_ptr<DataChannel> channel,
                                      ProtocolIdentity identity, std::vector<RTCFileDto> files,
                                      SendProtocolEnds ends) {
  const ExchangeLimits limits = identity.limits;
  // The inbox is in place before the wait for opening, so the peer's first message has somewhere
  // to go.
  MessageInbox inbox = openMessageChannel(*channel, kMessageChannelCapacity, limits.inactivity);
  DataChannelWriter writer(channel, limits);
  co_await waitOpen(*channel, limits.inactivity);
  co_await writer.waitSendBufferEmpty(limits.inactivity);
  logDebug("Data channel opened. Exchanging nonce...");

  const Bytes ownNonce = platform::crypto::randomBytes(kNonceBytes);
  // The sender speaks first; the receiver waits for this nonce before it sends its own.
  try {
    RTCNonceMessage nonce{
        platform::codec::base64UrlEncode(ownNonce, platform::codec::Base64Padding::omit)};
    std::string text = writeMessage(nonce);
    co_await writer.sendText(std::move(text));
  } catch (const std::exception& e) {
    throw CoreError(std::string("Failed to send nonce: ") + e.what());
  }
  const Bytes remoteNonce = co_await receiveNonce(inbox);
  // Always the sender's nonce first, whichever end computes it. The receiver puts its remote nonce
  // first for the same reason, and a different order would make every token fail.
  Bytes salt = ownNonce;
  salt.insert(salt.end(), remoteNonce.begin(), remoteNonce.end());
  logDebug("Nonce exchanged. Exchanging token...");

  std::string ownToken;
  try {
    ownToken = makeToken(*identity.key, salt);
  } catch (const std::exception& e) {
    throw CoreError(std::string("Failed to generate token: ") + e.what());
  }
  try {
    RTCTokenRequest request{ownToken};
    std::string text = writeMessage(request);
    co_await writer.sendText(std::move(text));
  } catch (const std::exception& e) {
    throw CoreError(std::string("Failed to send token: ") + e.what());
  }
  std::optional<DataChannelMessage> answer = co_await inbox.next();
  if (!answer) throw CoreError("Failed to receive token response");
  if (!answer->isText) throw CoreError("Expected string message");
  const RTCTokenResponse tokenResponse = readTokenResponse(answer->payload);
  if (tokenResponse.status == RTCTokenResponse::Status::InvalidSignature) {
    throw CoreError("Invalid token signature from receiving peer");
  }
  // The receiver's token is checked against the salt of this session, so a token made for other
  // nonces does not pass. Without a verifier this step is skipped.
  if (identity.verifier && !verifyToken(*identity.verifier, tokenResponse.token, salt)) {
    throw CoreError("Invalid token signature or nonce");
  }
  identity.verifier.reset();
  logDebug("Tokens exchanged.");

  PinChallengeParties parties{writer, ends.status, inbox};
  // The receiver's challenge is answered before ours is posed, matching the order in which the
  // receiver works.
  if (tokenResponse.status == RTCTokenResponse::Status::PinRequired) {
    logDebug("PIN challenge by receiver... (I need to send correct PIN)");
    co_await answerPinChallenge(parties, ends.pinRequests, parsePinReceivingResponse, false);
  }
  if (identity.pin) {
    logDebug("PIN challenge by sender... (I need to verify the correct PIN)");
    // Sent in chunked form because the receiver reads this answer as joined pieces. No verdict for
    // success exists: the file list that follows, in the same message type, tells the receiver
    // that its PIN was right.
    VerdictSender verdict = [&writer](PinVerdict v) -> asio::awaitable<void> {
      RTCPinSendingResponse response;
      response.status = v == PinVerdict::PinRequired
                            ? RTCPinSendingResponse::Status::PinRequired
                            : RTCPinSendingResponse::Status::TooManyAttempts;
      std::string json = writeMessage(response);
      co_await writer.sendChunkedMessage(std::move(json));
    };
    co_await runPinChallenge(*identity.pin, parties, true, verdict, identity.budget);
  }

  co_await sendStatus(ends.status, RTCStatus::Kind::Connected);
  try {
    RTCPinSendingResponse list;
    // Copied, since the sizes are needed again when the files are streamed.
    list.files = files;
    std::string json = writeMessage(list);
    co_await writer.sendChunkedMessage(std::move(json));
  } catch (const std::exception& e) {
    RTCStatus failed;
    failed.kind = RTCStatus::Kind::Error;
    failed.error = std::string("Failed to send file list message: ") + e.what();
    // C++ forbids co_await inside a catch handler, so the status goes out through the call that
    // does not wait. The original exception is then passed on.
    ends.status.trySend(failed);
    throw;
  }

  RTCFileListResponse listAnswer = co_await readFileListAnswer(inbox, limits.user);
  // A pairing request takes the place of the file list answer. Once it has been dealt with, the
  // receiver has to send the real answer, which overwrites listAnswer; a second request is an
  // error.
  if (listAnswer.status == RTCFileListResponse::Status::Pair) {
    logDebug("Pair request received. Sending pair response...");
    // The receiver's token must verify with the key it asks to pair with.
    const std::optional<std::string> method = tokenSignMethod(tokenResponse.token);
    if (!method) throw CoreError("Failed to extract signature identifier");
    const std::unique_ptr<TokenVerifier> paired =
        verifierFromPublicKey(listAnswer.publicKey, *method);
    RTCPairResponse response;
    if (!verifyToken(*paired, tokenResponse.token, salt)) {
      co_await writer.waitSendBufferEmpty(limits.inactivity);
      response.status = RTCPairResponse::Status::InvalidSignature;
      std::string text = writeMessage(response);
      co_await writer.sendText(std::move(text));
      throw CoreError("Invalid token signature or nonce");
    }
    // No call of the interface answers a pairing request: it is always declined.
    response.status = RTCPairResponse::Status::PairDeclined;
    std::string text = writeMessage(response);
    co_await writer.sendText(std::move(text));
    listAnswer = co_await readFileListAnswer(inbox, limits.user);
    if (listAnswer.status == RTCFileListResponse::Status::Pair) {
      co_await sendStatusQuietly(ends.status, RTCStatus::Kind::Error, "Unexpected pair response");
      throw CoreError("Unexpected pair response");
    }
  }
  // A decline is a normal ending: the app sees the status, and no exception is thrown.
  if (listAnswer.status == RTCFileListResponse::Status::Declined) {
    logDebug("Declined by the receiving peer.");
    co_await sendStatusQuietly(ends.status, RTCStatus::Kind::Declined);
    co_return;
  }
  if (listAnswer.status == RTCFileListResponse::Status::InvalidSignature) {
    co_await sendStatusQuietly(ends.status, RTCStatus::Kind::Error,
                               "Invalid signature (not expected)");
    throw CoreError("Invalid signature (not expected)");
  }

  std::set<std::string> selected;
  // Only the ids go to the app; the tokens stay here until a header needs them.
  for (const auto& [id, token] : listAnswer.files) selected.insert(id);
  if (!ends.selectedFiles.send(selected)) {
    co_await sendStatusQuietly(ends.status, RTCStatus::Kind::Error, "Could not publish selection");
    throw CoreError("Could not publish selection");
  }
  logDebug("Received file tokens. Sending files...");

  // Ids whose header went out and whose result is still owed. This differs from remaining, which
  // holds the files not yet dealt with.
  std::set<std::string> headersSent;
  // Once every accepted file has gone no request can add anything: the transfer ends without
  // waiting for the app to let its controller go (a call that listens to the status holds it).
  std::set<std::string> remaining = selected;
  // If a and b were accepted, a request for a leaves only b. A request for an id that was not
  // accepted is reported and leaves the set as it was.
  while (!remaining.empty()) {
    std::optional<OutgoingFile> request =
        co_await receiveWithin(ends.fileRequests, limits.user, "No file request in time");
    // The app will request nothing more. The files left over are skipped, but the end marker and
    // the results of those already sent still follow.
    if (!request) break;
    auto token = listAnswer.files.find(request->fileId);
    if (token == listAnswer.files.end()) {
      co_await reportFileError(ends.fileErrors, request->fileId, "Failed to get file token");
      continue;
    }
    auto offered = std::find_if(files.begin(), files.end(),
                                [&](const RTCFileDto& f) { return f.id == request->fileId; });
    std::optional<std::string> failure;
    try {
      RTCSendFileHeaderRequest header{request->fileId, token->second};
      std::string text = writeMessage(header);
      co_await writer.sendText(std::move(text));
      // Noted before the data is streamed: the receiver opens the file on its header and will send
      // a result even if the stream breaks off later.
      headersSent.insert(request->fileId);
      const std::uint64_t sent = co_await streamFile(writer, request->chunks, limits.user);
      // A mismatch shows only after the bytes have gone. The receiver counts too and fails the
      // file on its side.
      if (offered != files.end() && sent != offered->size) {
        failure = "File size does not match the offer";
      }
    } catch (const TimedOut&) {
      throw;  // the peer is gone: no later file can go either
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // No more chunks will be read, so the app's writing side should not be left waiting, above all
    // after a failure midway.
    request->chunks.close();
    // Reported here and not in the handler, where co_await is not allowed.
    if (failure) co_await reportFileError(ends.fileErrors, request->fileId, *failure);
    // A failed file counts as dealt with too, or the loop would wait for a second request.
    remaining.erase(request->fileId);
  }

  co_await writer.waitSendBufferEmpty(limits.inactivity);
  // The receiver sends a file's result when the next text message arrives. The last file's result
  // therefore depends on this marker, which has to go out before the wait below.
  co_await writer.sendEndMarker();
  // Every file's result, matched by id, before the channel may close.
  while (!headersSent.empty()) {
    std::optional<DataChannelMessage> message = co_await inbox.next();
    if (!message) throw CoreError("Connection closed before every file result arrived");
    if (!message->isText) continue;
    const std::optional<RTCSendFileResponse> result = readFileResult(message->payload);
    // erase returns 0 for an id that is not owed a result, so unknown ids and repeated results are
    // passed over without ending the loop early.
    if (!result || headersSent.erase(result->id) == 0) continue;
    if (!result->success) {
      co_await reportFileError(ends.fileErrors, result->id,
                               result->error.value_or("Unknown error"));
    }
  }
}

}  // namespace zt::core
