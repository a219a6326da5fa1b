/*
 * Carries out the UI program's transfer calls. Starting a transfer creates the channels between
 * app and protocol, gives one set of ends to a detached core session and keeps the other in a
 * controller's State, whose handle is the reply. Later calls find that State through stateOf and
 * either take an end out of its slot, forward a stream to a sink, or push a value towards the
 * protocol. The start calls do not wait for the transfer, so its failure shows up on the status
 * stream. PIN requests pass through a PinSlot, shared by a forwarding task and the calls that
 * answer or refuse them.
 */
#include "native/src/api/transfer_calls.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdlib>
#include <mutex>

#include "core/src/async/channel.h"
#include "core/src/async/core_runtime.h"
#include "core/src/crypto/keys.h"
#include "core/src/webrtc/file_byte_pump.h"
#include "core/src/webrtc/pin_challenge.h"
#include "core/src/webrtc/signaling_json.h"
#include "core/src/webrtc/transfer_protocol.h"
#include "core/src/webrtc/transfer_session.h"
#include "native/src/api/handles.h"
#include "native/src/codec.h"
#include "native/src/stream_sinks.h"

namespace zt::native {

namespace asio = boost::asio;
using core::CoreError;

// A PIN may be typed before the protocol asks for it: the answer waits this long for the ask.
constexpr auto kPinDemandWait = std::chrono::seconds(3);
// Few chunks are queued on purpose of pacing: runFileSend awaits its send, so the app's pushes
// follow the speed at which the protocol takes them.
constexpr std::size_t kSendChunkCapacity = 1;
// Set (to anything) by tests and drivers: ICE gathers on 127.0.0.1 only, so no packet of theirs
// leaves the machine.
constexpr const char* kLoopbackIceVariable = "ZENTROVE_WEBRTC_LOOPBACK_ICE";
// Milliseconds; tests shorten how long a silent peer may stay silent before it counts as gone.
constexpr const char* kInactivityVariable = "ZENTROVE_WEBRTC_INACTIVITY_MS";

core::SessionOptions sessionOptions(std::vector<std::string> stunUrls) {
  core::SessionOptions options;
  options.stunUrls = std::move(stunUrls);
  options.connection.loopbackIce = std::getenv(kLoopbackIceVariable) != nullptr;
  return options;
}

// The PIN slot: the protocol's latest request, answered once. Once refused (the offer was
// declined) every request is dropped unanswered, which ends the protocol's wait for a PIN.
struct PinSlot {
  // Guards both fields below, which the forwarding task, the PIN calls and refuse touch from
  // different tasks.
  std::mutex mutex;
  std::optional<core::OneShotSender<std::string>> request;
  bool refused = false;

  // The flag and the pending request change under one lock. A request that arrives before is
  // dropped by the reset, one that arrives after is dropped by forwardPinRequests, so none can
  // slip in between.
  void refuse() {
    std::lock_guard lock(mutex);
    refused = true;
    request.reset();
  }
};

// The mutex guards the optional slots, which are emptied by the call that takes them; an empty
// slot is how a second call is recognised. The sender fileResults and the pin pointer are filled
// before the controller gets its handle and are not replaced afterwards, so they are used without
// the lock.
struct RTCReceiveController::State {
  std::mutex mutex;
  std::optional<core::Receiver<core::RTCStatus>> status;
  std::optional<core::OneShotReceiver<std::vector<core::RTCFileDto>>> fileList;
  std::optional<core::OneShotSender<core::Selection>> selection;
  core::Sender<core::RTCSendFileResponse> fileResults;
  std::optional<core::Receiver<core::RTCFileError>> fileErrors;
  std::optional<core::Receiver<core::IncomingFile>> files;
  std::shared_ptr<PinSlot> pin = std::make_shared<PinSlot>();
};

// A receiving end that stays in its controller: a stream call has it to itself while its stream
// runs; a later call waits its turn and then meets the channel's end.
template <typename T>
struct InTurnReceiver {
  explicit InTurnReceiver(core::Receiver<T> items) : receiver(std::move(items)) {}
  // Held by one stream call at a time. Waiting for it suspends the coroutine instead of blocking a
  // thread, and it may be held across a co_await.
  core::AsyncRwLock use;
  core::Receiver<T> receiver;
};

// Here the mutex guards just the one-shot slot selected. The two InTurnReceiver ends are optional
// because they cannot be default-constructed; runSendOffer fills them before the handle exists and
// they stay in place from then on.
struct RTCSendController::State {
  std::mutex mutex;
  std::optional<InTurnReceiver<core::RTCStatus>> status;
  std::optional<core::OneShotReceiver<std::set<std::string>>> selected;
  core::Sender<core::OutgoingFile> fileRequests;
  std::optional<InTurnReceiver<core::RTCFileError>> fileErrors;
  std::shared_ptr<PinSlot> pin = std::make_shared<PinSlot>();
};

// Holds the sending end of one file's chunk channel, moved in by runSendFile, so the app's side of
// that stream lives as long as this state.
struct RTCFileSender::State {
  core::Sender<std::string> chunks;
};

// The id is set before the handle is handed out and not changed later, so fileReceiverId reads it
// without the lock. The chunks can be taken once.
struct RTCFileReceiver::State {
  std::string fileId;
  std::mutex mutex;
  std::optional<core::Receiver<core::FileChunk>> chunks;
};

namespace {

asio::awaitable<void> forwardPinRequests(core::Receiver<core::OneShotSender<std::string>> requests,
                                         std::shared_ptr<PinSlot> slot) {
  // The lock is taken after a request has arrived and released before the next wait, so the
  // coroutine does not suspend while holding a std::mutex, which must be unlocked by the thread
  // that locked it.
  while (auto request = co_await requests.receive()) {
    std::lock_guard lock(slot->mutex);
    if (slot->refused) continue;          // dropped: the protocol stops waiting for a PIN
    slot->request = std::move(*request);  // a newer request replaces an older one
  }
}

// The outermost layer of a detached session: it turns an exception into the status Error with its
// text. A session that ends well adds nothing here, because it has already reported Finished
// itself.
asio::awaitable<void> reportSessionError(asio::awaitable<void> session,
                                         core::Sender<core::RTCStatus> status) {
  std::optional<std::string> failure;
  try {
    co_await std::move(session);
  } catch (const std::exception& e) {
    // The text is copied out because co_await is not allowed inside a catch handler; the status is
    // sent after the handler has ended.
    failure = e.what();
  }
  if (!failure) co_return;
  core::RTCStatus error;
  error.kind = core::RTCStatus::Kind::Error;
  error.error = *failure;
  // A send that throws is ignored: the status channel is the one way to report this error, so
  // nobody is left to tell.
  try {
    co_await status.send(std::move(error));
  } catch (const std::exception&) {
  }
}

// Runs before any channel or task is created, so a key that makes the parsing throw fails the call
// itself and no session is left behind. Without an expected key the verifier stays null.
core::ProtocolIdentity identityOf(const std::string& privateKey,
                                  const std::optional<core::ExpectingPublicKey>& expecting,
                                  const std::optional<core::PinConfig>& pin) {
  core::ProtocolIdentity identity;
  identity.key = std::make_shared<core::SigningKey>(core::parsePrivateKeyPem(privateKey));
  if (expecting) {
    identity.verifier = core::verifierFromPublicKey(expecting->publicKey, expecting->keyType);
  }
  identity.pin = pin;
  // The budget is one object shared by the sessions of this process. The callers add the peer's
  // id, so attempts are tied to the peer and not to a single transfer.
  identity.budget.budget = &core::PinAttemptBudget::shared();
  if (const char* inactivity = std::getenv(kInactivityVariable)) {
    // Reads the leading digits: "250" gives 250 ms, while "abc" gives 0 and "-5" a negative
    // number, and both of those leave the default limit in place.
    const long ms = std::strtol(inactivity, nullptr, 10);
    if (ms > 0) identity.limits.inactivity = std::chrono::milliseconds(ms);
  }
  return identity;
}

// Takes any handle object: the reply starts with the success kind, followed by the encoding of a
// new handle for it.
Message handleReply(auto object) {
  WireWriter w(ReplyKind::Success);
  encodeNewHandle(std::move(object), w);
  return std::move(w).take();
}

// Polls the slot every 20 ms for up to 3 seconds, about 150 looks, because the slot has no way to
// wake a waiter. After a refusal no request reaches the slot, so the call runs out its time and
// throws.
asio::awaitable<void> sendPin(std::shared_ptr<PinSlot> slot, std::string pin) {
  const auto deadline = std::chrono::steady_clock::now() + kPinDemandWait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    std::optional<core::OneShotSender<std::string>> request;
    {
      std::lock_guard lock(slot->mutex);
      request = std::move(slot->request);
      // Moving from an optional leaves it engaged with a moved-from value. Without the reset, the
      // next call would take that shell for a new request.
      slot->request.reset();
    }
    if (request) {
      // Sent outside the lock. The pin is moved at most once, since both ways on from here leave
      // the loop; a false result means that the protocol no longer waits for it.
      if (!request->send(std::move(pin))) throw CoreError("Pin channel closed");
      co_return;
    }
    // Checked after the look at the slot, so a request that is already there is answered even when
    // the deadline has just passed.
    if (std::chrono::steady_clock::now() >= deadline) throw CoreError("Pin already sent");
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Every item to the UI program until the channel ends; an item it does not take is dropped and
// the forwarding goes on, so the session is never held up by a stream nobody reads.
template <typename T, typename Encode>
asio::awaitable<Message> forwardAll(core::Receiver<T>& items, SharedSink sink, Encode encode) {
  {
    // The block ends the life of this sink object before the success reply is made, so the stream
    // is let go first and the call completes second.
    core::ItemSink<T> ui = itemSink<T>(std::move(sink), encode);
    while (auto item = co_await items.receive()) ui.add(*item);
  }
  co_return successReply();
}

// The stream of an end that stays in place: waits for the call before it to finish.
template <typename T, typename Encode>
asio::awaitable<Message> forwardInTurn(InTurnReceiver<T>& end, SharedSink sink, Encode encode) {
  auto locking = end.use.lock();
  // The guard stays in this coroutine's frame through the whole forwarding and frees the receiver
  // when the coroutine ends, whether by return or by exception.
  const core::AsyncRwLock::Guard turn = co_await std::move(locking);
  co_return co_await forwardAll(end.receiver, std::move(sink), encode);
}

// A handle made without a transfer behind it (the call frame's own tests) holds no state.
template <typename T>
auto& stateOf(T& object) {
  if (!object.state) throw CoreError("No transfer behind this handle");
  return *object.state;
}

// Empties the slot under the lock, so of two calls at the same moment one gets the receiver and
// the other an empty optional. The caller decides what empty means: takeOnce throws, the stream
// calls refuse on the stream.
template <typename T>
std::optional<core::Receiver<T>> takeSlot(std::mutex& mutex,
                                          std::optional<core::Receiver<T>>& slot) {
  std::lock_guard lock(mutex);
  std::optional<core::Receiver<T>> taken = std::move(slot);
  slot.reset();
  return taken;
}

// For calls that must fail as a whole when the end is gone; the given text becomes the CoreError.
template <typename T>
core::Receiver<T> takeOnce(std::mutex& mutex, std::optional<core::Receiver<T>>& slot,
                           const char* already) {
  std::optional<core::Receiver<T>> taken = takeSlot(mutex, slot);
  if (!taken) throw CoreError(already);
  return std::move(*taken);
}

// A stream whose end was taken already is refused on the stream, not by the call: one error
// item, then its end; the call succeeds.
Message refuseOnStream(const SharedSink& sink, const char* already) {
  // Posted straight to the sink, since no item encoder is needed for a plain error text.
  sink->post(textReply(ReplyKind::Error, already));
  return successReply();
}

}  // namespace

// Sets up the receiving side and returns the controller at once; the session and the PIN
// forwarding go on as detached tasks. The channels are made in pairs, with one end of each going
// to State and the other to the protocol.
asio::awaitable<Message> runAcceptOffer(const TlSignalingConnection& connection,
                                        std::vector<std::string> stunUrls,
                                        core::WsServerSdpMessage offer, std::string privateKey,
                                        std::optional<core::ExpectingPublicKey> expecting,
                                        std::optional<core::PinConfig> pin) {
  core::ProtocolIdentity identity = identityOf(privateKey, expecting, pin);
  // Must be read before offer is moved into the session below.
  identity.budget.peer = core::uuidText(offer.peer.id);
  auto state = std::make_shared<RTCReceiveController::State>();
  auto [status, statusRx] = core::makeChannel<core::RTCStatus>(1);
  auto [pins, pinsRx] = core::makeChannel<core::OneShotSender<std::string>>(1);
  auto [listTx, listRx] = core::makeOneShot<std::vector<core::RTCFileDto>>();
  auto [selTx, selRx] = core::makeOneShot<core::Selection>();
  auto [resultTx, resultRx] = core::makeChannel<core::RTCSendFileResponse>(1);
  auto [errors, errorsRx] = core::makeChannel<core::RTCFileError>(1);
  auto [filesTx, filesRx] = core::makeChannel<core::IncomingFile>(1);
  state->status = std::move(statusRx);
  state->fileList = std::move(listRx);
  state->selection = std::move(selTx);
  state->fileResults = std::move(resultTx);
  state->fileErrors = std::move(errorsRx);
  state->files = std::move(filesRx);
  // The values are matched to the fields by position, so their order must follow the declaration
  // of ReceiveProtocolEnds. The status sender is copied, not moved, because reportSessionError
  // needs it after the protocol's copy has gone.
  core::ReceiveProtocolEnds ends{status,
                                 std::move(pins),
                                 std::move(listTx),
                                 std::move(selRx),
                                 std::move(resultRx),
                                 std::move(errors),
                                 std::move(filesTx)};
  core::SessionOptions options = sessionOptions(std::move(stunUrls));
  core::spawnDetached(forwardPinRequests(std::move(pinsRx), state->pin), "pin requests");
  auto session = core::runReceiveSession(core::sdpSignalingOf(connection.state), std::move(offer),
                                         std::move(options), std::move(identity), std::move(ends));
  // The session is a lazy coroutine: nothing of it runs until this spawn, by which time the State
  // is complete and the PIN forwarding has been set going.
  core::spawnDetached(reportSessionError(std::move(session), status), "receive session");
  auto controller = std::make_shared<RTCReceiveController>();
  controller->state = std::move(state);
  co_return handleReply(std::move(controller));
}

// The sending counterpart of runAcceptOffer, with the same split of channel ends. PIN attempts are
// counted under the target's id, and the files offered go straight to the session because the app
// needs no channel for them.
asio::awaitable<Message> runSendOffer(const TlSignalingConnection& connection,
                                      std::vector<std::string> stunUrls, core::Uuid target,
                                      std::string privateKey,
                                      std::optional<core::ExpectingPublicKey> expecting,
                                      std::optional<core::PinConfig> pin,
                                      std::vector<core::RTCFileDto> files) {
  core::ProtocolIdentity identity = identityOf(privateKey, expecting, pin);
  identity.budget.peer = core::uuidText(target);
  auto state = std::make_shared<RTCSendController::State>();
  auto [status, statusRx] = core::makeChannel<core::RTCStatus>(1);
  auto [pins, pinsRx] = core::makeChannel<core::OneShotSender<std::string>>(1);
  auto [selectedTx, selectedRx] = core::makeOneShot<std::set<std::string>>();
  auto [requestTx, requestRx] = core::makeChannel<core::OutgoingFile>(1);
  auto [errors, errorsRx] = core::makeChannel<core::RTCFileError>(1);
  // Built in place from the receiver, as InTurnReceiver has an explicit constructor; plain
  // assignment of a receiver would not compile.
  state->status.emplace(std::move(statusRx));
  state->selected = std::move(selectedRx);
  state->fileRequests = std::move(requestTx);
  state->fileErrors.emplace(std::move(errorsRx));
  // Matched by position to the fields of SendProtocolEnds, again with a copy of the status sender
  // kept for the error report.
  core::SendProtocolEnds ends{status, std::move(pins), std::move(selectedTx), std::move(requestRx),
                              std::move(errors)};
  core::SessionOptions options = sessionOptions(std::move(stunUrls));
  core::spawnDetached(forwardPinRequests(std::move(pinsRx), state->pin), "pin requests");
  auto session =
      core::runSendSession(core::sdpSignalingOf(connection.state), target, std::move(options),
                           std::move(identity), std::move(files), std::move(ends));
  core::spawnDetached(reportSessionError(std::move(session), status), "send session");
  auto controller = std::make_shared<RTCSendController>();
  controller->state = std::move(state);
  co_return handleReply(std::move(controller));
}

Message fileReceiverId(const RTCFileReceiver& receiver) {
  WireWriter w(ReplyKind::Success);
  encodeText(stateOf(receiver).fileId, w);
  return std::move(w).take();
}

// Streams one file's bytes to the sink. A second call finds the chunks taken and throws, so here
// the call itself fails, unlike the controllers' streams, which report it as a stream item.
asio::awaitable<Message> runFileReceive(RTCFileReceiver& receiver, SharedSink sink) {
  core::Receiver<core::FileChunk> chunks =
      takeOnce(stateOf(receiver).mutex, stateOf(receiver).chunks, "File receiver listened to");
  {
    auto encodeBlock = [](const std::string& block, WireWriter& w) {
      w.writeBytes(block.data(), block.size());
    };
    core::ItemSink<std::string> ui = itemSink<std::string>(std::move(sink), encodeBlock);
    // A block the UI program does not take is dropped: the file is drained all the same.
    core::ByteSink blocks = [ui](std::string block) -> asio::awaitable<void> {
      // Adding a block does not suspend, so a slow reader in the UI program does not hold up the
      // pump.
      ui.add(block);
      co_return;
    };
    try {
      // An error of the file becomes an error item on the stream and the call still ends with
      // success, so the app has to look at the stream to learn whether the file is whole.
      co_await core::pumpFileBytes(chunks, blocks);
    } catch (const std::exception& e) {
      // The app's stream ends with the file's error, never as a complete file.
      ui.addError(e.what());
    }
  }
  co_return successReply();
}

asio::awaitable<Message> runFileSend(RTCFileSender& sender, std::vector<std::uint8_t> bytes) {
  std::string chunk(bytes.begin(), bytes.end());
  // Suspends until the channel takes the chunk. The reply therefore tells the app that it may push
  // the next one, not that the peer has received this one.
  co_await stateOf(sender).chunks.send(std::move(chunk));
  co_return successReply();
}

asio::awaitable<Message> runReceiveDecline(RTCReceiveController& controller) {
  // A declined offer needs no PIN: a demand of the sender, pending or to come, goes unanswered,
  // so the protocol ends instead of waiting for a PIN nobody will type.
  stateOf(controller).pin->refuse();
  // A decline and a selection use the same slot, so whichever call takes it first decides and the
  // other throws. The sender is moved out under the lock and used after it.
  std::optional<core::OneShotSender<core::Selection>> selection;
  {
    std::lock_guard lock(stateOf(controller).mutex);
    selection = std::move(stateOf(controller).selection);
    stateOf(controller).selection.reset();
  }
  if (!selection) throw CoreError("Selected files already sent");
  // An empty Selection means decline. A false result means that the protocol no longer waits for
  // an answer, for instance because the session has ended.
  if (!selection->send(std::nullopt)) throw CoreError("Selected files channel closed");
  co_return successReply();
}

asio::awaitable<Message> runReceiveSendSelection(RTCReceiveController& controller,
                                                 std::set<std::string> ids) {
  std::optional<core::OneShotSender<core::Selection>> selection;
  {
    std::lock_guard lock(stateOf(controller).mutex);
    selection = std::move(stateOf(controller).selection);
    stateOf(controller).selection.reset();
  }
  if (!selection) throw CoreError("Selected files already sent");
  // The set becomes a Selection that holds a value even if it has no ids: choosing nothing is sent
  // as an empty set and stays distinct from a decline.
  if (!selection->send(std::move(ids))) throw CoreError("Selected files channel closed");
  co_return successReply();
}

asio::awaitable<Message> runReceiveListenFiles(RTCReceiveController& controller) {
  auto list =
      takeOnce(stateOf(controller).mutex, stateOf(controller).fileList, "Files already received");
  // Waits until the protocol delivers the offered list. If the session ends before that, its
  // sender goes away and the empty result becomes an error instead of an empty list.
  std::optional<std::vector<core::RTCFileDto>> files = co_await list.receive();
  if (!files) throw CoreError("Files channel closed");
  WireWriter w(ReplyKind::Success);
  encodeFileDtoList(*files, w);
  co_return std::move(w).take();
}

asio::awaitable<Message> runReceiveListenError(RTCReceiveController& controller, SharedSink sink) {
  auto errors = takeSlot(stateOf(controller).mutex, stateOf(controller).fileErrors);
  // The slot stays empty for good once taken, so a later listener is refused even when the first
  // stream has already ended.
  if (!errors) co_return refuseOnStream(sink, "Error stream already listened to");
  co_return co_await forwardAll(*errors, std::move(sink), encodeFileError);
}

asio::awaitable<Message> runReceiveListenReceiving(RTCReceiveController& controller,
                                                   SharedSink sink) {
  auto files = takeSlot(stateOf(controller).mutex, stateOf(controller).files);
  if (!files) co_return refuseOnStream(sink, "Receiving stream already listened to");
  {
    auto encodeReceiver = [](const std::shared_ptr<RTCFileReceiver>& receiver, WireWriter& w) {
      encodeNewHandle(receiver, w);
    };
    core::ItemSink<std::shared_ptr<RTCFileReceiver>> ui =
        itemSink<std::shared_ptr<RTCFileReceiver>>(std::move(sink), encodeReceiver);
    // Hands out a receiver per incoming file without waiting for its bytes; those are read by a
    // separate runFileReceive call on the new handle. The state is filled before ui.add, because
    // the UI program may use the handle as soon as it has it.
    while (auto file = co_await files->receive()) {
      auto receiver = std::make_shared<RTCFileReceiver>();
      receiver->state = std::make_shared<RTCFileReceiver::State>();
      receiver->state->fileId = file->fileId;
      receiver->state->chunks = std::move(file->chunks);
      ui.add(receiver);  // one the UI program does not take goes, and its file with it
    }
  }
  co_return successReply();
}

asio::awaitable<Message> runReceiveListenStatus(RTCReceiveController& controller, SharedSink sink) {
  auto status = takeSlot(stateOf(controller).mutex, stateOf(controller).status);
  if (!status) co_return refuseOnStream(sink, "Status stream already listened to");
  co_return co_await forwardAll(*status, std::move(sink), encodeRtcStatus);
}

asio::awaitable<Message> runReceiveSendFileStatus(RTCReceiveController& controller,
                                                  core::RTCSendFileResponse response) {
  // The sender stays in the controller, so this call can be made again for further files. It
  // suspends while the channel has no room.
  co_await stateOf(controller).fileResults.send(std::move(response));
  co_return successReply();
}

asio::awaitable<Message> runReceiveSendPin(RTCReceiveController& controller, std::string pin) {
  co_await sendPin(stateOf(controller).pin, std::move(pin));
  co_return successReply();
}

asio::awaitable<Message> runSendListenError(RTCSendController& controller, SharedSink sink) {
  // The optional is read without a check: a controller that has a State got it from runSendOffer,
  // which fills this end first, and one without a State is stopped by stateOf.
  co_return co_await forwardInTurn(*stateOf(controller).fileErrors, std::move(sink),
                                   encodeFileError);
}

asio::awaitable<Message> runSendListenSelectedFiles(RTCSendController& controller) {
  auto selected = takeOnce(stateOf(controller).mutex, stateOf(controller).selected,
                           "Selected files already received");
  // Waits for the receiver's choice. No value means that the protocol ended without delivering
  // one, which the app sees as an error and not as an empty selection.
  std::optional<std::set<std::string>> ids = co_await selected.receive();
  if (!ids) throw CoreError("Selected files channel closed");
  WireWriter w(ReplyKind::Success);
  // A std::set is sorted and free of duplicates, so the ids arrive in string order, not in the
  // order in which the files were offered.
  encodeTextList(std::vector<std::string>(ids->begin(), ids->end()), w);
  co_return std::move(w).take();
}

asio::awaitable<Message> runSendListenStatus(RTCSendController& controller, SharedSink sink) {
  co_return co_await forwardInTurn(*stateOf(controller).status, std::move(sink), encodeRtcStatus);
}

// Splits a new chunk channel: the receiving end goes to the protocol with the file's id, the
// sending end into the handle the app pushes bytes through.
asio::awaitable<Message> runSendFile(RTCSendController& controller, std::string fileId) {
  auto [tx, rx] = core::makeChannel<std::string>(kSendChunkCapacity);
  core::OutgoingFile request{std::move(fileId), std::move(rx)};
  // The request goes first, so if the protocol is gone and the send throws, no handle is created
  // for a file that nobody would read.
  co_await stateOf(controller).fileRequests.send(std::move(request));
  auto sender = std::make_shared<RTCFileSender>();
  sender->state = std::make_shared<RTCFileSender::State>();
  sender->state->chunks = std::move(tx);
  co_return handleReply(std::move(sender));
}

asio::awaitable<Message> runSendSendPin(RTCSendController& controller, std::string pin) {
  co_await sendPin(stateOf(controller).pin, std::move(pin));
  co_return successReply();
}

}  // namespace zt::native
