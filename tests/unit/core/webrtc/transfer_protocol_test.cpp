/*
 * Runs the send and receive protocols against each other over a connected loopback pair, with
 * coroutines playing the two apps. transfer() wires the channels, starts both protocols and both
 * apps on strands of their own, waits for the protocols to end and then drains the status and
 * error channels into an Outcome for the tests to compare. Two further scenarios replace one
 * protocol with a handwritten peer: a sender that falls silent, and a receiver that asks to pair.
 * Channel ends are moved to whoever uses them, since dropping an end is how the other side learns
 * that nothing more will come.
 */
#include "core/src/webrtc/transfer_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/src/crypto/token.h"
#include "core/src/webrtc/bounded_wait.h"
#include "core/src/webrtc/data_channel_json.h"
#include "core/src/webrtc/message_exchange.h"
#include "platform/codec/base64.h"
#include "tests/unit/core/webrtc/loopback_pair.h"

namespace zt::core {
namespace {

using namespace std::chrono_literals;
using test::runCore;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = RTCStatus::Kind;

// Seeded with the size, so a test sees the same content on each run. Two files of equal size
// therefore have equal content.
std::string randomBytes(std::size_t size) {
  std::mt19937 rng(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

struct OfferedFile {
  RTCFileDto dto;
  std::string content;  // what the sending app pushes (may differ from dto.size)
};

// Without pushed, the content matches the announced size. offered("short", 50'000, 30'000)
// announces 50,000 bytes but supplies 30,000.
OfferedFile offered(std::string id, std::size_t size, std::optional<std::size_t> pushed = {}) {
  OfferedFile file;
  file.dto.id = std::move(id);
  file.dto.fileName = file.dto.id + ".bin";
  file.dto.size = size;
  file.dto.fileType = "application/octet-stream";
  file.content = randomBytes(pushed.value_or(size));
  return file;
}

// With the defaults no PIN is asked for and the receiver accepts every offered file.
struct Script {
  std::vector<OfferedFile> files;
  std::optional<PinConfig> receiverPin;  // the receiver demands it of the sender
  std::vector<std::string> senderPins;   // what the sending app types, in turn
  bool decline = false;
  // The sending app stops right after the call. transfer() swaps any function set here for one
  // that closes the sender's connection, so a test only has to make it non-empty.
  std::function<void()> halfway;  // called once half of the first file is pushed
};

struct SideResult {
  std::string error;  // the protocol's, empty on success
  std::vector<Kind> statuses;
  std::vector<RTCFileError> fileErrors;
};

// The receiving app fills in the files and the list flag while it runs; transfer() adds the rest
// once both protocols have ended. A finished file id lands in either received or failedFiles,
// depending on whether an error was seen.
struct Outcome {
  SideResult sender, receiver;
  std::map<std::string, std::string> received;     // complete files
  std::map<std::string, std::string> failedFiles;  // file id to the stream's error
  bool receiverGotList = false;
};

// Reads until receive() comes back empty, which needs the sending ends to be gone. Callers
// therefore reset their own Sender before draining.
template <typename T>
std::vector<T> drainAll(Receiver<T>& rx) {
  std::vector<T> items;
  while (auto item = runCore(rx.receive())) items.push_back(std::move(*item));
  return items;
}

// The sending app: PINs from the script, then every selected file through the file requests.
asio::awaitable<void> sendingApp(const Script* script, Receiver<OneShotSender<std::string>> pins,
                                 OneShotReceiver<std::set<std::string>> selected,
                                 Sender<OutgoingFile> requests) {
  std::size_t nextPin = 0;
  // An ended PIN channel would return at once on every round and win the race below, so from then
  // on only the selection is awaited.
  bool pinsEnded = false;
  // PIN requests come before the selection; both are read in turn.
  while (true) {
    using namespace boost::asio::experimental::awaitable_operators;
    std::optional<std::set<std::string>> ids;
    if (pinsEnded) {
      ids = co_await selected.receive();
    } else {
      auto pin = pins.receive();
      auto selection = selected.receive();
      // The first wait to finish cancels the other, and the variant's index tells which one it
      // was: 0 is a PIN request. After a PIN the loop starts a fresh wait for the selection.
      auto first = co_await (std::move(pin) || std::move(selection));
      if (first.index() == 0) {
        // Requests are answered in script order. Once the script has no PIN left, the request is
        // dropped without an answer.
        auto request = std::move(std::get<0>(first));
        if (!request)
          pinsEnded = true;
        else if (nextPin < script->senderPins.size())
          request->send(script->senderPins[nextPin++]);
        continue;
      }
      ids = std::move(std::get<1>(first));
    }
    // No selection arrives when the protocol ends before one is made, for instance after too many
    // wrong PINs.
    if (!ids) co_return;
    for (const OfferedFile& file : script->files) {
      if (!ids->count(file.dto.id)) continue;
      // With room for a single piece, pushing is held to the pace at which the protocol takes the
      // content. tx goes away at the end of each round, which ends that file's content.
      auto [tx, rx] = makeChannel<std::string>(1);
      OutgoingFile outgoing{file.dto.id, std::move(rx)};
      // The receiving end must be handed over before any content is pushed; otherwise the second
      // piece would wait for a reader that does not exist yet.
      co_await requests.send(std::move(outgoing));
      // An empty file pushes no piece and just closes its channel. A file of 3 MiB plus 5 bytes
      // goes out in four pieces, the last one of 5 bytes.
      for (std::size_t at = 0; at < file.content.size(); at += 1024 * 1024) {
        std::string piece = file.content.substr(at, 1024 * 1024);
        co_await tx.send(std::move(piece));
        // For 8 MiB this first holds at offset 4 MiB, after the fifth piece, so 5 MiB have been
        // pushed when the connection closes.
        if (script->halfway && at >= file.content.size() / 2) {
          script->halfway();
          co_return;
        }
      }
    }
    co_return;
  }
}

// The receiving app: selects everything (or declines), keeps each file's bytes, answers each.
asio::awaitable<void> receivingApp(const Script* script, Outcome* outcome,
                                   OneShotReceiver<std::vector<RTCFileDto>> list,
                                   OneShotSender<Selection> selection, Receiver<IncomingFile> files,
                                   Sender<RTCSendFileResponse> results) {
  std::optional<std::vector<RTCFileDto>> offeredFiles = co_await list.receive();
  // The list never comes if the protocol fails first, and receiverGotList then stays false.
  if (!offeredFiles) co_return;
  outcome->receiverGotList = true;
  if (script->decline) {
    // An empty Selection means the whole offer is declined, as opposed to a set of chosen ids.
    selection.send(std::nullopt);
    co_return;
  }
  std::set<std::string> all;
  for (const RTCFileDto& f : *offeredFiles) all.insert(f.id);
  selection.send(all);
  while (auto file = co_await files.receive()) {
    std::string bytes;
    std::optional<std::string> error;
    bool complete = false;
    while (auto chunk = co_await file->chunks.receive()) {
      if (chunk->error) error = chunk->error;
      // Overwritten by each chunk, so what counts is the flag of the last one.
      complete = chunk->complete;
      bytes += chunk->bytes;
    }
    // A stream that ends with neither a final chunk nor an error has lost its tail. Without this
    // line the partial bytes would be recorded as received.
    if (!complete && !error) error = "cut off";
    RTCSendFileResponse result;
    result.id = file->fileId;
    result.success = !error;
    result.error = error;
    if (error)
      outcome->failedFiles[file->fileId] = *error;
    else
      outcome->received[file->fileId] = std::move(bytes);
    // Each file is answered before the next one is taken.
    co_await results.send(std::move(result));
  }
}

// Turns an exception from the protocol into a value, so the future's get() returns the message
// instead of throwing. An empty string means success.
asio::awaitable<std::string> errorText(asio::awaitable<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    co_return e.what();
  }
  co_return "";
}

Outcome transfer(Script script) {
  test::ConnectedPair pair = test::connectLoopbackPair();
  if (script.halfway) {
    script.halfway = [connection = pair.offerer.connection] { connection->close(); };
  }
  auto key = std::make_shared<SigningKey>(generateSigningKey());
  // Short limits keep the failure tests quick: a peer that vanishes should be noticed after
  // seconds.
  ExchangeLimits limits;
  limits.inactivity = 3s;
  limits.user = 10s;
  // Made anew for each transfer, so wrong PINs in one test do not count in another. The receiver's
  // identity points to it, so it has to outlive that protocol.
  PinAttemptBudget budget;
  Outcome outcome;

  // Receiver's ends.
  auto [rStatus, rStatusRx] = makeChannel<RTCStatus>(64);
  auto [rPins, rPinsRx] = makeChannel<OneShotSender<std::string>>(1);
  auto [listTx, listRx] = makeOneShot<std::vector<RTCFileDto>>();
  auto [selTx, selRx] = makeOneShot<Selection>();
  auto [resultTx, resultRx] = makeChannel<RTCSendFileResponse>(1);
  auto [rErrors, rErrorsRx] = makeChannel<RTCFileError>(64);
  auto [filesTx, filesRx] = makeChannel<IncomingFile>(1);
  // rStatus and rErrors are copied in while the other ends are moved. The copies kept here are the
  // ones reset before draining.
  ReceiveProtocolEnds rEnds{rStatus,           std::move(rPins),    std::move(listTx),
                            std::move(selRx),  std::move(resultRx), rErrors,
                            std::move(filesTx)};
  ProtocolIdentity rIdentity{key, nullptr, script.receiverPin, PinBudgetSlot{&budget, "sender"},
                             limits};

  // Sender's ends.
  auto [sStatus, sStatusRx] = makeChannel<RTCStatus>(64);
  auto [sPins, sPinsRx] = makeChannel<OneShotSender<std::string>>(1);
  auto [selectedTx, selectedRx] = makeOneShot<std::set<std::string>>();
  auto [requestTx, requestRx] = makeChannel<OutgoingFile>(1);
  auto [sErrors, sErrorsRx] = makeChannel<RTCFileError>(64);
  std::vector<RTCFileDto> dtos;
  // The protocol gets only the descriptions; the content stays with the sending app until a file
  // is selected.
  for (const auto& f : script.files) dtos.push_back(f.dto);
  SendProtocolEnds sEnds{sStatus, std::move(sPins), std::move(selectedTx), std::move(requestRx),
                         sErrors};
  ProtocolIdentity sIdentity{key, nullptr, std::nullopt, {}, limits};

  auto strand = [] { return CoreRuntime::instance().newStrand(); };
  auto receiving = asio::co_spawn(
      strand(), errorText(runReceiveProtocol(pair.answererChannel, rIdentity, std::move(rEnds))),
      asio::use_future);
  auto sending = asio::co_spawn(
      strand(), errorText(runSendProtocol(pair.offererChannel, sIdentity, dtos, std::move(sEnds))),
      asio::use_future);
  auto senderApp = asio::co_spawn(
      strand(),
      sendingApp(&script, std::move(sPinsRx), std::move(selectedRx), std::move(requestTx)),
      asio::use_future);
  auto receiverApp =
      asio::co_spawn(strand(),
                     receivingApp(&script, &outcome, std::move(listRx), std::move(selTx),
                                  std::move(filesRx), std::move(resultTx)),
                     asio::use_future);
  // Waiting with a limit turns a deadlock into a failed test that names the side that hangs.
  if (sending.wait_for(60s) != std::future_status::ready) throw std::runtime_error("send hangs");
  if (receiving.wait_for(60s) != std::future_status::ready) throw std::runtime_error("recv hangs");
  outcome.sender.error = sending.get();
  outcome.receiver.error = receiving.get();
  // The apps hold pointers to script and outcome, so they are given time to finish before outcome
  // is read and both go out of scope.
  senderApp.wait_for(10s);
  receiverApp.wait_for(10s);
  rStatus.reset();
  sStatus.reset();
  rErrors.reset();
  sErrors.reset();
  for (const RTCStatus& s : drainAll(rStatusRx)) outcome.receiver.statuses.push_back(s.kind);
  for (const RTCStatus& s : drainAll(sStatusRx)) outcome.sender.statuses.push_back(s.kind);
  outcome.receiver.fileErrors = drainAll(rErrorsRx);
  outcome.sender.fileErrors = drainAll(sErrorsRx);
  return outcome;
}

// The sizes cover an empty file, one below the 1 MiB piece and one that is not a multiple of it.
// The third PIN is right and is also the last try allowed.
TEST(TransferProtocol, ThreeFilesArriveWholeAfterTwoWrongPins) {
  Script script;
  script.files = {offered("empty", 0), offered("small", 40'000),
                  offered("big", 3 * 1024 * 1024 + 5)};
  script.receiverPin = PinConfig{"2468", 3};
  script.senderPins = {"1111", "2222", "2468"};
  const Outcome outcome = transfer(script);
  EXPECT_EQ(outcome.sender.error, "");
  EXPECT_EQ(outcome.receiver.error, "");
  // The sender reports PinRequired once for each PIN it is asked for, so three times here, while
  // the receiver reports it once for the whole phase.
  EXPECT_THAT(outcome.sender.statuses, ElementsAre(Kind::PinRequired, Kind::PinRequired,
                                                   Kind::PinRequired, Kind::Connected));
  EXPECT_THAT(outcome.receiver.statuses, ElementsAre(Kind::PinRequired, Kind::Connected));
  ASSERT_EQ(outcome.received.size(), 3u);
  for (const OfferedFile& f : script.files) {
    // Compared inside EXPECT_TRUE so that a mismatch prints the file id and not megabytes of
    // random bytes.
    EXPECT_TRUE(outcome.received.at(f.dto.id) == f.content) << f.dto.id;
  }
  EXPECT_THAT(outcome.sender.fileErrors, IsEmpty());
  EXPECT_THAT(outcome.receiver.fileErrors, IsEmpty());
}

// Two tries are allowed, so the correct third PIN is never asked for. The file list must stay
// unsent, since it would reveal the offer to a peer without the PIN.
TEST(TransferProtocol, UsedUpTriesEndBothSidesWithoutAFileList) {
  Script script;
  script.files = {offered("a", 10)};
  script.receiverPin = PinConfig{"2468", 2};
  script.senderPins = {"1111", "2222", "2468"};
  const Outcome outcome = transfer(script);
  EXPECT_EQ(outcome.sender.error, "Too many requests");
  EXPECT_EQ(outcome.receiver.error, "Too many requests");
  EXPECT_THAT(outcome.sender.statuses,
              ElementsAre(Kind::PinRequired, Kind::PinRequired, Kind::TooManyAttempts));
  EXPECT_THAT(outcome.receiver.statuses, ElementsAre(Kind::PinRequired, Kind::TooManyAttempts));
  EXPECT_FALSE(outcome.receiverGotList);
}

// Declining is a regular end: neither protocol reports an error, and the sender learns of it
// through its status.
TEST(TransferProtocol, DeclineEndsTheSenderWithDeclined) {
  Script script;
  script.files = {offered("a", 10)};
  script.decline = true;
  const Outcome outcome = transfer(script);
  EXPECT_EQ(outcome.sender.error, "");
  EXPECT_EQ(outcome.receiver.error, "");
  EXPECT_THAT(outcome.sender.statuses, ElementsAre(Kind::Connected, Kind::Declined));
  EXPECT_TRUE(outcome.received.empty());
}

// A wrong size fails that file but not the transfer: both protocols end without an error and
// "fine" still arrives. "long" exceeds its announced size by a single byte.
TEST(TransferProtocol, FileShorterOrLongerThanOfferedFailsOnBothSides) {
  Script script;
  script.files = {offered("short", 50'000, 30'000), offered("long", 20'000, 20'001),
                  offered("fine", 100)};
  const Outcome outcome = transfer(script);
  EXPECT_EQ(outcome.sender.error, "");
  EXPECT_EQ(outcome.receiver.error, "");
  EXPECT_EQ(outcome.failedFiles.count("short"), 1u);
  EXPECT_EQ(outcome.failedFiles.count("long"), 1u);
  EXPECT_EQ(outcome.received.count("short") + outcome.received.count("long"), 0u);
  EXPECT_EQ(outcome.received.at("fine"), script.files[2].content);
  // A set, because neither the order nor the number of reports for a file matters here.
  std::set<std::string> senderFailed;
  for (const RTCFileError& e : outcome.sender.fileErrors) senderFailed.insert(e.fileId);
  EXPECT_THAT(senderFailed, ElementsAre("long", "short"));
}

TEST(TransferProtocol, VanishedSenderMidFileFailsBothSidesAndTheFileNeverCompletes) {
  Script script;
  script.files = {offered("big", 8 * 1024 * 1024)};
  script.halfway = [] {};  // replaced by stopping the sender's connection
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = transfer(script);
  // Both sides must notice the loss by themselves, well before the 60 second limits in transfer().
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_NE(outcome.sender.error, "");
  EXPECT_NE(outcome.receiver.error, "");
  EXPECT_TRUE(outcome.received.empty());
  EXPECT_EQ(outcome.failedFiles.count("big"), 1u);
}

// A sender that goes through nonces and tokens and then says nothing more, as one that failed
// before its file list: the connection stays up, only the messages stop.
asio::awaitable<void> senderFallingSilent(std::shared_ptr<DataChannel> channel,
                                          ExchangeLimits limits) {
  MessageInbox inbox = openMessageChannel(*channel, kMessageChannelCapacity, limits.inactivity);
  DataChannelWriter writer(channel, limits);
  // Nothing can be sent until the channel is open, so this checks again every 20 ms.
  while (!channel->isOpen()) {
    asio::steady_timer tick(co_await asio::this_coro::executor, 20ms);
    co_await tick.async_wait(asio::use_awaitable);
  }
  RTCNonceMessage nonce{
      platform::codec::base64UrlEncode(Bytes(32, 7), platform::codec::Base64Padding::omit)};
  std::string nonceText = writeMessage(nonce);
  co_await writer.sendText(std::move(nonceText));
  // Each message is followed by a wait for the peer's reply, which keeps this side in step with
  // the receiver until the file list is due.
  co_await inbox.next();
  std::string tokenText = writeMessage(RTCTokenRequest{"any token"});
  co_await writer.sendText(std::move(tokenText));
  co_await inbox.next();  // the token answer
}

TEST(TransferProtocol, SenderSilentBeforeItsFileListEndsTheReceiverWithinTheSilenceLimit) {
  test::ConnectedPair pair = test::connectLoopbackPair();
  ExchangeLimits limits;
  limits.inactivity = 1s;
  limits.user = 60s;  // what a user may take: the receiver must not wait that long here
  // The app's ends stay alive in this scope, so no closed channel can end the receiver early and
  // only the silence is left to do it.
  auto [status, statusRx] = makeChannel<RTCStatus>(64);
  auto [pins, pinsRx] = makeChannel<OneShotSender<std::string>>(1);
  auto [listTx, listRx] = makeOneShot<std::vector<RTCFileDto>>();
  auto [selTx, selRx] = makeOneShot<Selection>();
  auto [resultTx, resultRx] = makeChannel<RTCSendFileResponse>(1);
  auto [errors, errorsRx] = makeChannel<RTCFileError>(64);
  auto [filesTx, filesRx] = makeChannel<IncomingFile>(1);
  ReceiveProtocolEnds ends{
      status, std::move(pins),   std::move(listTx), std::move(selRx), std::move(resultRx),
      errors, std::move(filesTx)};
  ProtocolIdentity identity{
      std::make_shared<SigningKey>(generateSigningKey()), nullptr, std::nullopt, {}, limits};
  auto sending = asio::co_spawn(CoreRuntime::instance().newStrand(),
                                senderFallingSilent(pair.offererChannel, limits), asio::use_future);
  const auto started = std::chrono::steady_clock::now();
  auto receiving =
      asio::co_spawn(CoreRuntime::instance().newStrand(),
                     errorText(runReceiveProtocol(pair.answererChannel, identity, std::move(ends))),
                     asio::use_future);
  // An assertion, because get() below would block forever on a receiver that is still waiting.
  ASSERT_EQ(receiving.wait_for(20s), std::future_status::ready) << "still waiting";
  EXPECT_EQ(receiving.get(), "Peer inactive");
  // Ten seconds lie well between the 1 s silence limit and the 60 s user limit, so the time shows
  // which of them applied.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(sending.wait_for(10s), std::future_status::ready);
}

// A receiver that asks to pair instead of answering the file list: its token is made with the
// key it asks to pair with (valid), with another key (forged), or has no signing method.
enum class PairToken { Valid, OtherKey, NoMethod };

// pairResponse stays empty when the sender gives up without answering.
struct PairOutcome {
  std::string senderError;
  std::string pairResponse;  // the sender's answer to the request, as sent
  std::vector<Kind> statuses;
};

asio::awaitable<void> askToPair(std::shared_ptr<DataChannel> channel, PairToken kind,
                                std::shared_ptr<std::string> pairResponse) {
  MessageInbox inbox = openMessageChannel(*channel, kMessageChannelCapacity, 5s);
  std::optional<DataChannelMessage> nonce = co_await inbox.next();
  if (!nonce) co_return;
  Bytes salt = decodeBase64url(readNonceMessage(nonce->payload).nonce);
  const Bytes ownNonce(32, 7);
  // The salt is the sender's nonce followed by this side's own. The order matters, because the
  // sender must arrive at the same bytes to verify the token.
  salt.insert(salt.end(), ownNonce.begin(), ownNonce.end());
  channel->sendText(writeMessage(RTCNonceMessage{
      platform::codec::base64UrlEncode(ownNonce, platform::codec::Base64Padding::omit)}));
  co_await inbox.next();  // the sender's token
  const SigningKey pairing = generateSigningKey();
  RTCTokenResponse token;
  token.status = RTCTokenResponse::Status::Ok;
  // The sender cannot check the signature yet, as the public key arrives only with the pair
  // request. That is why each case still reaches Connected.
  token.token = kind == PairToken::Valid      ? makeToken(pairing, salt)
                : kind == PairToken::OtherKey ? makeToken(generateSigningKey(), salt)
                                              : "sha256.digest.salt";
  channel->sendText(writeMessage(token));
  while (auto list = co_await inbox.next()) {
    if (list->isText) break;  // the file list's end marker
  }
  RTCFileListResponse pair;
  pair.status = RTCFileListResponse::Status::Pair;
  pair.publicKey = publicKeyToPem(pairing);
  channel->sendBinary(writeMessage(pair));
  // A text message closes the binary parts, the same framing by which the loop above recognizes
  // the end of the file list.
  channel->sendText("0");
  try {
    if (auto answer = co_await inbox.next(2s)) *pairResponse = answer->payload;
  } catch (const std::exception&) {
    co_return;  // no answer: the sender gave up
  }
  // The pair request did not settle the offer, so the file list still needs its own answer.
  // Declining ends the sender without a transfer.
  RTCFileListResponse declined;
  declined.status = RTCFileListResponse::Status::Declined;
  channel->sendBinary(writeMessage(declined));
  channel->sendText("0");
}

PairOutcome pairRequest(PairToken kind) {
  test::ConnectedPair pair = test::connectLoopbackPair();
  ExchangeLimits limits;
  limits.inactivity = 3s;
  limits.user = 10s;
  auto [status, statusRx] = makeChannel<RTCStatus>(64);
  auto [pins, pinsRx] = makeChannel<OneShotSender<std::string>>(1);
  auto [selectedTx, selectedRx] = makeOneShot<std::set<std::string>>();
  auto [requestTx, requestRx] = makeChannel<OutgoingFile>(1);
  auto [errors, errorsRx] = makeChannel<RTCFileError>(64);
  SendProtocolEnds ends{status, std::move(pins), std::move(selectedTx), std::move(requestRx),
                        errors};
  ProtocolIdentity identity{
      std::make_shared<SigningKey>(generateSigningKey()), nullptr, std::nullopt, {}, limits};
  // Shared with the coroutine, so the string stays valid even if that coroutine outlives this
  // function.
  auto answer = std::make_shared<std::string>();
  auto strand = [] { return CoreRuntime::instance().newStrand(); };
  auto receiving =
      asio::co_spawn(strand(), askToPair(pair.answererChannel, kind, answer), asio::use_future);
  auto sending = asio::co_spawn(strand(),
                                errorText(runSendProtocol(pair.offererChannel, identity,
                                                          {offered("a", 10).dto}, std::move(ends))),
                                asio::use_future);
  if (sending.wait_for(60s) != std::future_status::ready) throw std::runtime_error("send hangs");
  PairOutcome outcome;
  outcome.senderError = sending.get();
  // The answer is read only after the peer has had time to store it.
  receiving.wait_for(10s);
  outcome.pairResponse = *answer;
  status.reset();
  for (const RTCStatus& s : drainAll(statusRx)) outcome.statuses.push_back(s.kind);
  return outcome;
}

// A valid token gets the pairing turned down, but the exchange goes on to the receiver's decline.
// A forged one is answered with INVALID_SIGNATURE before the sender fails. One without a signing
// method fails before any answer is sent, so its pairResponse is empty.
TEST(TransferProtocol, APairRequestIsCheckedAgainstTheReceiversTokenThenDeclined) {
  const struct {
    PairToken token;
    std::string error;
    std::string pairResponse;
    std::vector<Kind> statuses;
  } cases[] = {
      {PairToken::Valid, "", R"({"status":"PAIR_DECLINED"})", {Kind::Connected, Kind::Declined}},
      {PairToken::OtherKey,
       "Invalid token signature or nonce",
       R"({"status":"INVALID_SIGNATURE"})",
       {Kind::Connected}},
      {PairToken::NoMethod, "Failed to extract signature identifier", "", {Kind::Connected}},
  };
  for (const auto& c : cases) {
    const PairOutcome outcome = pairRequest(c.token);
    EXPECT_EQ(outcome.senderError, c.error) << static_cast<int>(c.token);
    EXPECT_EQ(outcome.pairResponse, c.pairResponse) << static_cast<int>(c.token);
    EXPECT_EQ(outcome.statuses, c.statuses) << static_cast<int>(c.token);
  }
}

}  // namespace
}  // namespace zt::core
