/*
 * Takes a numbered call with its argument bytes, decodes it on the caller's thread and queues its
 * body on the core runtime, which posts the reply to the call's port later. dispatchApiCall owns
 * the buffer and picks a decodeAndSchedule specialisation by number; that moves the decoded values
 * into a tuple for schedule, which starts a coroutine or a pool job. Both lock the handle
 * argument, if there is one, run the body, release the arguments and post. Failures before queuing
 * are posted by dispatchApiCall itself. shutdownNativeCore first raises a flag that refuses new
 * calls, then empties the handle tables and stops the runtime.
 */
#include "native/src/dispatcher.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/src/async/core_runtime.h"
#include "core/src/crypto/core_error.h"
#include "core/src/crypto/keys.h"
#include "core/src/util/debug_log.h"
#include "native/src/api/handles.h"
#include "native/src/api/signaling_calls.h"
#include "native/src/api/transfer_calls.h"
#include "native/src/bridge_runtime.h"
#include "native/src/call_table.h"
#include "native/src/codec.h"

namespace zt::native {
using core::enableDebugLogging;
namespace asio = boost::asio;
namespace {

// Stands in when an exception has an empty text or is not a std::exception, so that a fault reply
// does not arrive blank.
constexpr const char* kFaultPlaceholder = "native call failed without a message";
constexpr const char* kShutDownFault = "The native core has been shut down";
// How long the shutdown waits for the core's tasks to unwind, and then for its pipelines to stop.
constexpr auto kShutdownLimit = std::chrono::seconds(5);

// Goes from false to true once and is not reset here, so after a shutdown calls are refused for
// the rest of the process.
std::atomic<bool> gShutDown{false};

// How a body runs: Task as a coroutine that may suspend, Job as a plain function that occupies a
// pool thread until it returns.
enum class Runs { Task, Job };

// The argument buffer is released with free, so whoever calls dispatchApiCall must have allocated
// it with malloc or its kin.
struct FreeBuffer {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// The sink's port number is part of the arguments and is separate from the port that receives the
// call's reply.
SharedSink decodeSink(WireReader& r) {
  return std::make_shared<PortStreamSink>(decodeSinkPort(r));
}
SharedHostObject decodeCallback(WireReader& r) {
  return std::make_shared<HostObject>(decodeHandleNumber(r));
}

Message keyPairReply(const KeyPair& pair) {
  WireWriter w(ReplyKind::Success);
  encodeKeyPair(pair, w);
  return std::move(w).take();
}

// The general overload, for arguments that are not handles: it hands on what was found so far. For
// a HandleArg the more specialised overload below wins and supplies that handle's lock.
template <typename T>
core::AsyncRwLock* lockOf(T&, core::AsyncRwLock* found) {
  return found;
}
template <typename T>
core::AsyncRwLock* lockOf(HandleArg<T>& handle, core::AsyncRwLock* found) {
  return &handle.lock();
}
// The lock of the call's handle argument; no function takes more than one.
template <typename Args>
core::AsyncRwLock* handleLock(Args& args) {
  core::AsyncRwLock* found = nullptr;
  // The comma fold visits the tuple from left to right and carries the result along. A tuple
  // without a handle, the empty one included, leaves null, and the runners then skip locking.
  std::apply([&found](auto&... arg) { ((found = lockOf(arg, found)), ...); }, args);
  return found;
}

// Lets runTask accept bodies that return a Message directly as well as bodies that must be
// awaited, and lets schedule refuse the latter for jobs.
template <typename T>
struct IsAwaitable : std::false_type {};
template <typename T>
struct IsAwaitable<asio::awaitable<T>> : std::true_type {};

// An error of the body is an error reply; anything else a fault.
Message replyForFailure(std::exception_ptr failure) {
  try {
    // Rethrowing gives back the exception's type so that the handlers can sort it. CoreError is
    // matched first and becomes an Error reply; a CodecFault, being a std::runtime_error, reaches
    // the second handler and becomes a Fault.
    std::rethrow_exception(failure);
  } catch (const core::CoreError& e) {
    return textReply(ReplyKind::Error, e.what());
  } catch (const std::exception& e) {
    return textReply(ReplyKind::Fault, *e.what() ? e.what() : kFaultPlaceholder);
  } catch (...) {
    return textReply(ReplyKind::Fault, kFaultPlaceholder);
  }
}

// A task function: on a strand of the runtime, the handle locked shared (waiting without
// blocking), the body awaited; the handles and sinks are given back before the one reply.
template <typename Args, typename Body>
asio::awaitable<void> runTask(std::int64_t port, std::shared_ptr<std::optional<Args>> held,
                              Body body) {
  Message reply;
  try {
    // Declared inside the try so that the lock is released, on success and on failure alike,
    // before held->reset() lets go of the handle it belongs to. Moving it out of the block would
    // reverse that order.
    core::AsyncRwLock::Guard guard;
    if (core::AsyncRwLock* lock = handleLock(**held)) {
      // Named results, not assigned inside the co_await expression (the g++ 12 pitfall).
      auto locking = lock->lockShared();
      auto taken = co_await std::move(locking);
      guard = std::move(taken);
    }
    using Result = decltype(std::apply(body, **held));
    if constexpr (IsAwaitable<Result>::value) {
      // The body receives references into the held tuple. They stay valid while the coroutine is
      // suspended, because held lives in this coroutine's frame and is reset only after the body
      // has finished.
      auto running = std::apply(body, **held);
      Message result = co_await std::move(running);
      reply = std::move(result);
    } else {
      reply = std::apply(body, **held);
    }
  } catch (...) {
    // The exception is turned into a reply here and does not leave the coroutine, so the release
    // and the post below run after a failure as well.
    reply = replyForFailure(std::current_exception());
  }
  // Empties the optional itself, which destroys the arguments now, even if another copy of the
  // shared pointer still exists.
  held->reset();
  postMessage(port, reply);
}

// A pool job: blocks its pool thread for the handle's lock, then runs the body.
template <typename Args, typename Body>
void runJob(std::int64_t port, const std::shared_ptr<std::optional<Args>>& held, Body& body) {
  Message reply;
  try {
    core::AsyncRwLock::Guard guard;
    // Unlike the awaited lock in runTask, this holds up the thread itself, which is why it belongs
    // on the pool and not on a strand.
    if (core::AsyncRwLock* lock = handleLock(**held)) guard = lock->lockSharedBlocking();
    reply = std::apply(body, **held);
  } catch (...) {
    reply = replyForFailure(std::current_exception());
  }
  // The same order as in runTask: the guard is gone, then the arguments, and only then does the UI
  // program hear of the result.
  held->reset();
  postMessage(port, reply);
}

// The runs parameter is chosen at compile time, so the branch not taken is not instantiated and a
// job body need not fit runTask.
template <Runs runs, typename Args, typename Body>
void schedule(std::int64_t port, Args args, Body body) {
  // Behind a shared pointer, the arguments exist once however often the queued job is copied, and
  // the runner can destroy them early through the optional.
  auto held = std::make_shared<std::optional<Args>>(std::move(args));
  auto& runtime = core::CoreRuntime::instance();
  if constexpr (runs == Runs::Task) {
    auto task = runTask(port, std::move(held), std::move(body));
    // A new strand per task means that calls do not queue behind one another on a shared strand.
    // If the runtime refuses the task, the throw reaches dispatchApiCall, which posts the fault in
    // place of the reply the task would have sent.
    if (!runtime.spawn(runtime.newStrand(), std::move(task))) throw CodecFault(kShutDownFault);
  } else {
    static_assert(!IsAwaitable<decltype(std::apply(body, **held))>::value,
                  "a pool job's body blocks; it does not await");
    // Has to be mutable, because runJob takes the body by non-const reference.
    runtime.queueJob([port, held, body]() mutable { runJob(port, held, body); });
  }
}

// One specialisation per row of the call table: decodes the call's arguments in wire order (one
// statement per argument) and queues its body. A row without one does not link.
template <CoreCall call>
void decodeAndSchedule(std::int64_t port, WireReader& r);

template <>
void decodeAndSchedule<CoreCall::TlSignalingConnection_accept_offer>(std::int64_t port,
                                                                     WireReader& r) {
  // The bytes carry no names, so these statements must run in exactly this order. Folding them
  // into the make_tuple call would lose that, as the evaluation order of function arguments is
  // unspecified.
  auto connection = decodeHandle<TlSignalingConnection>(r);
  auto stun = decodeTextList(r);
  auto offer = decodeWsServerSdpMessage(r);
  auto key = decodeText(r);
  auto expecting = decodeExpectingPublicKey(r);
  auto pin = decodePinConfig(r);
  // Checked before anything is queued: bytes left over or a wrong data length make the call fail
  // without its body having started.
  r.finish();
  schedule<Runs::Task>(
      port,
      std::make_tuple(std::move(connection), std::move(stun), std::move(offer), std::move(key),
                      std::move(expecting), std::move(pin)),
      [](HandleArg<TlSignalingConnection>& c, std::vector<std::string>& stun,
         core::WsServerSdpMessage& offer, std::string& key,
         std::optional<core::ExpectingPublicKey>& expecting, std::optional<core::PinConfig>& pin) {
        // The optional key and PIN settings are passed on as they are; an absent one reaches
        // runAcceptOffer as an empty optional.
        return runAcceptOffer(*c, stun, offer, key, expecting, pin);
      });
}

template <>
void decodeAndSchedule<CoreCall::TlSignalingConnection_send_offer>(std::int64_t port,
                                                                   WireReader& r) {
  auto connection = decodeHandle<TlSignalingConnection>(r);
  auto stun = decodeTextList(r);
  // The id of the peer the offer is for. It is the one argument passed into the tuple without a
  // move, being a plain block of 16 bytes.
  auto target = decodeUuid(r);
  auto key = decodeText(r);
  auto expecting = decodeExpectingPublicKey(r);
  auto pin = decodePinConfig(r);
  auto files = decodeFileDtoList(r);
  r.finish();
  schedule<Runs::Task>(
      port,
      std::make_tuple(std::move(connection), std::move(stun), target, std::move(key),
                      std::move(expecting), std::move(pin), std::move(files)),
      [](HandleArg<TlSignalingConnection>& c, std::vector<std::string>& stun, core::Uuid& to,
         std::string& key, std::optional<core::ExpectingPublicKey>& expecting,
         std::optional<core::PinConfig>& pin, std::vector<core::RTCFileDto>& list) {
        return runSendOffer(*c, stun, to, key, expecting, pin, list);
      });
}

template <>
void decodeAndSchedule<CoreCall::TlSignalingConnection_update_info>(std::int64_t port,
                                                                    WireReader& r) {
  auto connection = decodeHandle<TlSignalingConnection>(r);
  auto info = decodeAnnouncedClientInfo(r);
  r.finish();
  schedule<Runs::Task>(
      port, std::make_tuple(std::move(connection), std::move(info)),
      [](HandleArg<TlSignalingConnection>& handle, core::AnnouncedClientInfo& announced) {
        // Hands over the connection's state member, not the whole object as the other two calls on
        // this handle do.
        return runUpdateInfoCall(handle->state, announced);
      });
}

template <>
void decodeAndSchedule<CoreCall::RtcFileReceiver_get_file_id>(std::int64_t port, WireReader& r) {
  auto receiver = decodeHandle<RTCFileReceiver>(r);
  r.finish();
  // A job, as fileReceiverId gives its reply directly and there is nothing to await; the shared
  // lock is then taken by blocking the pool thread.
  schedule<Runs::Job>(port, std::make_tuple(std::move(receiver)),
                      [](HandleArg<RTCFileReceiver>& h) { return fileReceiverId(*h); });
}

template <>
void decodeAndSchedule<CoreCall::RtcFileReceiver_receive>(std::int64_t port, WireReader& r) {
  auto receiver = decodeHandle<RTCFileReceiver>(r);
  // The sink is kept in the tuple, so this call's hold on it lasts until runFileReceive has
  // finished and ends before the reply is posted.
  auto sink = decodeSink(r);
  r.finish();
  schedule<Runs::Task>(
      port, std::make_tuple(std::move(receiver), std::move(sink)),
      [](HandleArg<RTCFileReceiver>& h, SharedSink& s) { return runFileReceive(*h, s); });
}

template <>
void decodeAndSchedule<CoreCall::RtcFileSender_send>(std::int64_t port, WireReader& r) {
  auto sender = decodeHandle<RTCFileSender>(r);
  // Copied out of the argument buffer, which is freed when dispatchApiCall returns, long before a
  // slow send may be done.
  auto bytes = decodeBytes(r);
  r.finish();
  schedule<Runs::Task>(
      port, std::make_tuple(std::move(sender), std::move(bytes)),
      [](HandleArg<RTCFileSender>& h, std::vector<std::uint8_t>& b) { return runFileSend(*h, b); });
}

// A call on one handle with nothing more: `body` takes the object.
template <typename T, typename Body>
void scheduleOnHandle(std::int64_t port, WireReader& r, Body body) {
  // T cannot be deduced and has to be named by the caller, while the type of body follows from the
  // lambda.
  auto handle = decodeHandle<T>(r);
  r.finish();
  schedule<Runs::Task>(port, std::make_tuple(std::move(handle)),
                       [body](HandleArg<T>& h) { return body(*h); });
}

// A streaming call on one handle: the handle, then the sink.
template <typename T, typename Body>
void scheduleStream(std::int64_t port, WireReader& r, Body body) {
  auto handle = decodeHandle<T>(r);
  // Must come after the handle, the order in which the caller writes the two.
  auto sink = decodeSink(r);
  r.finish();
  schedule<Runs::Task>(port, std::make_tuple(std::move(handle), std::move(sink)),
                       [body](HandleArg<T>& h, SharedSink& s) { return body(*h, s); });
}

// A call on one handle with one text.
template <typename T, typename Body>
void scheduleWithText(std::int64_t port, WireReader& r, Body body) {
  auto handle = decodeHandle<T>(r);
  // The text is checked only for valid UTF-8 here; its meaning, a PIN or a file id, is up to the
  // body.
  auto text = decodeText(r);
  r.finish();
  schedule<Runs::Task>(port, std::make_tuple(std::move(handle), std::move(text)),
                       [body](HandleArg<T>& h, std::string& t) { return body(*h, t); });
}

template <>
void decodeAndSchedule<CoreCall::RtcReceiveController_decline>(std::int64_t port, WireReader& r) {
  scheduleOnHandle<RTCReceiveController>(
      port, r, [](RTCReceiveController& c) { return runReceiveDecline(c); });
}

template <>
void decodeAndSchedule<CoreCall::RtcReceiveController_listen_error>(std::int64_t port,
                                                                    WireReader& r) {
  scheduleStream<RTCReceiveController>(
      port, r, [](RTCReceiveController& c, SharedSink& s) { return runReceiveListenError(c, s); });
}

template <>
void decodeAndSchedule<CoreCall::RtcReceiveController_listen_files>(std::int64_t port,
                                                                    WireReader& r) {
  // Decodes no sink in spite of the listen in its name: the result arrives in the call's single
  // reply.
  scheduleOnHandle<RTCReceiveController>(
      port, r, [](RTCReceiveController& c) { return runReceiveListenFiles(c); });
}

template <>
void decodeAndSchedule<CoreCall::RtcReceiveController_listen_receiving>(std::int64_t port,
                                                                        WireReader& r) {
  scheduleStream<RTCReceiveController>(port, r, [](RTCReceiveController& c, SharedSink& s) {
    return runReceiveListenReceiving(c, s);
  });
}

template <>
void decodeAndSchedule<CoreCall::RtcReceiveController_listen_status>(std::int64_t port,
                                                                     WireReader& r) {
  scheduleStream<RTCReceiveController>(
      port, r, [](RTCReceiveController& c, SharedSink& s) { return runReceiveListenStatus(c, s); });
}

template <>
void decodeAndSchedule<CoreCall::RtcReceiveController_send_file_status>(std::int64_t port,
                                                                        WireReader& r) {
  // Written out in full because the second argument is a record, which none of the three helpers
  // covers.
  auto controller = decodeHandle<RTCReceiveController>(r);
  auto response = decodeSendFileResponse(r);
  r.finish();
  schedule<Runs::Task>(port, std::make_tuple(std::move(controller), std::move(response)),
                       [](HandleArg<RTCReceiveController>& h, core::RTCSendFileResponse& r) {
                         return runReceiveSendFileStatus(*h, r);
                       });
}

template <>
void decodeAndSchedule<CoreCall::RtcReceiveController_send_pin>(std::int64_t port, WireReader& r) {
  scheduleWithText<RTCReceiveController>(
      port, r, [](RTCReceiveController& c, std::string& pin) { return runReceiveSendPin(c, pin); });
}

template <>
void decodeAndSchedule<CoreCall::RtcReceiveController_send_selection>(std::int64_t port,
                                                                      WireReader& r) {
  auto controller = decodeHandle<RTCReceiveController>(r);
  const auto ids = decodeTextList(r);
  r.finish();
  // Taken as a set: duplicates collapse.
  std::set<std::string> selection(ids.begin(), ids.end());
  // The body sees the ids in sorted order and not in the order sent: "b", "a", "b" arrives as "a",
  // "b". An empty list gives an empty set and is still passed on.
  schedule<Runs::Task>(port, std::make_tuple(std::move(controller), std::move(selection)),
                       [](HandleArg<RTCReceiveController>& h, std::set<std::string>& ids) {
                         return runReceiveSendSelection(*h, ids);
                       });
}

template <>
void decodeAndSchedule<CoreCall::RtcSendController_listen_error>(std::int64_t port, WireReader& r) {
  scheduleStream<RTCSendController>(
      port, r, [](RTCSendController& c, SharedSink& s) { return runSendListenError(c, s); });
}

template <>
void decodeAndSchedule<CoreCall::RtcSendController_listen_selected_files>(std::int64_t port,
                                                                          WireReader& r) {
  // Like listen_files on the receiving side, this answers through the reply alone and takes no
  // sink.
  scheduleOnHandle<RTCSendController>(
      port, r, [](RTCSendController& c) { return runSendListenSelectedFiles(c); });
}

template <>
void decodeAndSchedule<CoreCall::RtcSendController_listen_status>(std::int64_t port,
                                                                  WireReader& r) {
  scheduleStream<RTCSendController>(
      port, r, [](RTCSendController& c, SharedSink& s) { return runSendListenStatus(c, s); });
}

template <>
void decodeAndSchedule<CoreCall::RtcSendController_send_file>(std::int64_t port, WireReader& r) {
  // The text is the id of the file; it is not looked up before the body runs.
  scheduleWithText<RTCSendController>(
      port, r, [](RTCSendController& c, std::string& id) { return runSendFile(c, id); });
}

template <>
void decodeAndSchedule<CoreCall::RtcSendController_send_pin>(std::int64_t port, WireReader& r) {
  scheduleWithText<RTCSendController>(
      port, r, [](RTCSendController& c, std::string& pin) { return runSendSendPin(c, pin); });
}

template <>
void decodeAndSchedule<CoreCall::connect>(std::int64_t port, WireReader& r) {
  // Here the sink comes first, as there is no handle to precede it. Without a handle argument the
  // task starts with no lock to wait for.
  auto sink = decodeSink(r);
  auto uri = decodeText(r);
  auto info = decodeProposingClientInfo(r);
  auto key = decodeText(r);
  // Only an eight-byte number on the wire, wrapped in a shared HostObject that is released
  // together with the other arguments.
  auto onConnection = decodeCallback(r);
  r.finish();
  schedule<Runs::Task>(
      port,
      std::make_tuple(std::move(sink), std::move(uri), std::move(info), std::move(key),
                      std::move(onConnection)),
      [](SharedSink& ui, std::string& url, core::ProposingClientInfo& proposing, std::string& pem,
         SharedHostObject& callback) { return runConnectCall(ui, url, proposing, pem, callback); });
}

template <>
void decodeAndSchedule<CoreCall::enable_debug_logging>(std::int64_t port, WireReader& r) {
  // With no arguments to read, finish demands a data length of exactly zero.
  r.finish();
  schedule<Runs::Job>(port, std::tuple<>(), [] {
    enableDebugLogging();
    return successReply();
  });
}

template <>
void decodeAndSchedule<CoreCall::generate_key_pair>(std::int64_t port, WireReader& r) {
  r.finish();
  // Runs on the pool because the key pair is generated synchronously and would otherwise hold up a
  // strand. The reply carries the private key first, then the public key.
  schedule<Runs::Job>(port, std::tuple<>(), [] { return keyPairReply(core::generateKeyPair()); });
}

template <>
void decodeAndSchedule<CoreCall::verify_cert>(std::int64_t port, WireReader& r) {
  auto certificate = decodeText(r);
  auto publicKey = decodeText(r);
  r.finish();
  schedule<Runs::Job>(port, std::make_tuple(std::move(certificate), std::move(publicKey)),
                      [](const std::string& cert, const std::string& key) {
                        // Gives no value to inspect: returning normally means success, and a
                        // failure has to come as an exception, which replyForFailure turns into an
                        // Error reply for a CoreError.
                        core::verifyCert(cert, key);
                        return successReply();
                      });
}

void decodeAndSchedule(std::int32_t function, std::int64_t port, WireReader& r) {
  // The cases are generated from the call table, so two rows with the same number would fail to
  // compile as duplicate cases.
  switch (function) {
#define ZT_CORE_CALL_CASE(number, name) \
  case number:                          \
    return decodeAndSchedule<CoreCall::name>(port, r);
    ZT_CORE_CALLS(ZT_CORE_CALL_CASE)
#undef ZT_CORE_CALL_CASE
    default:
      // Thrown before an argument is read; the number ends up in the text of the fault reply.
      throw CodecFault("unknown function " + std::to_string(function));
  }
}

}  // namespace

// Returns as soon as the call is queued and does not wait for its result. No exception from
// decoding or queuing escapes to the caller; it becomes a fault on replyPort.
void dispatchApiCall(std::int32_t function, std::int64_t replyPort, std::uint8_t* buffer,
                     std::int32_t length, std::int32_t dataLength) {
  try {
    // Takes ownership first, so the buffer is freed on each way out of the try, also when the call
    // is refused on the next line. The decoded values are copies and do not point into it.
    std::unique_ptr<std::uint8_t, FreeBuffer> owned(buffer);
    if (gShutDown.load()) throw CodecFault(kShutDownFault);
    WireReader reader(owned.get(), length, dataLength);
    decodeAndSchedule(function, replyPort, reader);
  } catch (const std::exception& e) {
    // Decoding failed or the job could not be queued: what was decoded is given back already.
    postMessage(replyPort, textReply(ReplyKind::Fault, *e.what() ? e.what() : kFaultPlaceholder));
  } catch (...) {
    postMessage(replyPort, textReply(ReplyKind::Fault, kFaultPlaceholder));
  }
}

void shutdownNativeCore() {
  // The exchange lets just one caller go on, even if two arrive together. A second caller returns
  // at once and does not wait for the first to finish.
  if (gShutDown.exchange(true)) return;
  // What the UI program still holds goes first, so that its sessions meet closed channels.
  HandleTable<TlSignalingConnection>::instance().clear();
  // Clearing gives up the tables' own holds; a call still running keeps its handle argument in its
  // tuple until it ends.
  HandleTable<RTCReceiveController>::instance().clear();
  HandleTable<RTCSendController>::instance().clear();
  HandleTable<RTCFileSender>::instance().clear();
  HandleTable<RTCFileReceiver>::instance().clear();
  // Comes last, after the flag has stopped new calls at the entry and the tables have been
  // emptied.
  core::CoreRuntime::shutdown(kShutdownLimit);
}

}  // namespace zt::native
