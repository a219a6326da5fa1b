#include "native/src/dispatcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
#include "native/src/codec.h"

namespace zt::native {
using core::enableDebugLogging;
namespace asio = boost::asio;
namespace {

constexpr const char* kFaultPlaceholder = "native call failed without a message";

enum class Runs { Task, Job };

struct FreeBuffer {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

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
  std::apply([&found](auto&... arg) { ((found = lockOf(arg, found)), ...); }, args);
  return found;
}

template <typename T>
struct IsAwaitable : std::false_type {};
template <typename T>
struct IsAwaitable<asio::awaitable<T>> : std::true_type {};

// An error of the body is an error reply; anything else a fault.
Message replyForFailure(std::exception_ptr failure) {
  try {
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
    core::AsyncRwLock::Guard guard;
    if (core::AsyncRwLock* lock = handleLock(**held)) {
      // Named results, not assigned inside the co_await expression (the g++ 12 pitfall).
      auto locking = lock->lockShared();
      auto taken = co_await std::move(locking);
      guard = std::move(taken);
    }
    using Result = decltype(std::apply(body, **held));
    if constexpr (IsAwaitable<Result>::value) {
      auto running = std::apply(body, **held);
      Message result = co_await std::move(running);
      reply = std::move(result);
    } else {
      reply = std::apply(body, **held);
    }
  } catch (...) {
    reply = replyForFailure(std::current_exception());
  }
  held->reset();
  postMessage(port, reply);
}

// A pool job: blocks its pool thread for the handle's lock, then runs the body.
template <typename Args, typename Body>
void runJob(std::int64_t port, const std::shared_ptr<std::optional<Args>>& held, Body& body) {
  Message reply;
  try {
    core::AsyncRwLock::Guard guard;
    if (core::AsyncRwLock* lock = handleLock(**held)) guard = lock->lockSharedBlocking();
    reply = std::apply(body, **held);
  } catch (...) {
    reply = replyForFailure(std::current_exception());
  }
  held->reset();
  postMessage(port, reply);
}

template <Runs runs, typename Args, typename Body>
void schedule(std::int64_t port, Args args, Body body) {
  auto held = std::make_shared<std::optional<Args>>(std::move(args));
  auto& runtime = core::CoreRuntime::instance();
  if constexpr (runs == Runs::Task) {
    auto task = runTask(port, std::move(held), std::move(body));
    asio::co_spawn(runtime.newStrand(), std::move(task), asio::detached);
  } else {
    static_assert(!IsAwaitable<decltype(std::apply(body, **held))>::value,
                  "a pool job's body blocks; it does not await");
    runtime.queueJob([port, held, body]() mutable { runJob(port, held, body); });
  }
}

void decodeAndSchedule(std::int32_t function, std::int64_t port, WireReader& r) {
  const auto finish = [&r] { r.finish(); };
  switch (function) {
    case 1: {
      // One statement per argument: the decoding order is the wire order.
      auto connection = decodeHandle<TlSignalingConnection>(r);
      auto stun = decodeTextList(r);
      auto offer = decodeWsServerSdpMessage(r);
      auto key = decodeText(r);
      auto expecting = decodeExpectingPublicKey(r);
      auto pin = decodePinConfig(r);
      finish();
      return schedule<Runs::Task>(
          port,
          std::make_tuple(std::move(connection), std::move(stun), std::move(offer), std::move(key),
                          std::move(expecting), std::move(pin)),
          [](HandleArg<TlSignalingConnection>& c, std::vector<std::string>& stun,
             core::WsServerSdpMessage& offer, std::string& key,
             std::optional<core::ExpectingPublicKey>& expecting,
             std::optional<core::PinConfig>& pin) {
            return runAcceptOffer(*c, stun, offer, key, expecting, pin);
          });
    }
    case 2: {
      auto connection = decodeHandle<TlSignalingConnection>(r);
      auto stun = decodeTextList(r);
      auto target = decodeUuid(r);
      auto key = decodeText(r);
      auto expecting = decodeExpectingPublicKey(r);
      auto pin = decodePinConfig(r);
      auto files = decodeFileDtoList(r);
      finish();
      return schedule<Runs::Task>(
          port,
          std::make_tuple(std::move(connection), std::move(stun), target, std::move(key),
                          std::move(expecting), std::move(pin), std::move(files)),
          [](HandleArg<TlSignalingConnection>& c, std::vector<std::string>& stun, core::Uuid& to,
             std::string& key, std::optional<core::ExpectingPublicKey>& expecting,
             std::optional<core::PinConfig>& pin, std::vector<core::RTCFileDto>& list) {
            return runSendOffer(*c, stun, to, key, expecting, pin, list);
          });
    }
    case 3: {
      auto connection = decodeHandle<TlSignalingConnection>(r);
      auto info = decodeAnnouncedClientInfo(r);
      finish();
      return schedule<Runs::Task>(
          port, std::make_tuple(std::move(connection), std::move(info)),
          [](HandleArg<TlSignalingConnection>& handle, core::AnnouncedClientInfo& announced) {
            return runUpdateInfoCall(handle->state, announced);
          });
    }
    case 4: {
      auto receiver = decodeHandle<RTCFileReceiver>(r);
      finish();
      return schedule<Runs::Job>(port, std::make_tuple(std::move(receiver)),
                                 [](HandleArg<RTCFileReceiver>& h) { return fileReceiverId(*h); });
    }
    case 5: {
      auto receiver = decodeHandle<RTCFileReceiver>(r);
      auto sink = decodeSink(r);
      finish();
      return schedule<Runs::Task>(
          port, std::make_tuple(std::move(receiver), std::move(sink)),
          [](HandleArg<RTCFileReceiver>& h, SharedSink& s) { return runFileReceive(*h, s); });
    }
    case 6: {
      auto sender = decodeHandle<RTCFileSender>(r);
      auto bytes = decodeBytes(r);
      finish();
      return schedule<Runs::Task>(port, std::make_tuple(std::move(sender), std::move(bytes)),
                                  [](HandleArg<RTCFileSender>& h, std::vector<std::uint8_t>& b) {
                                    return runFileSend(*h, b);
                                  });
    }
    case 7:
    case 9: {
      auto controller = decodeHandle<RTCReceiveController>(r);
      finish();
      return schedule<Runs::Task>(port, std::make_tuple(std::move(controller)),
                                  [function](HandleArg<RTCReceiveController>& h) {
                                    return function == 7 ? runReceiveDecline(*h)
                                                         : runReceiveListenFiles(*h);
                                  });
    }
    case 8:
    case 10:
    case 11: {
      auto controller = decodeHandle<RTCReceiveController>(r);
      auto sink = decodeSink(r);
      finish();
      return schedule<Runs::Task>(port, std::make_tuple(std::move(controller), std::move(sink)),
                                  [function](HandleArg<RTCReceiveController>& h, SharedSink& s) {
                                    return function == 8    ? runReceiveListenError(*h, s)
                                           : function == 10 ? runReceiveListenReceiving(*h, s)
                                                            : runReceiveListenStatus(*h, s);
                                  });
    }
    case 12: {
      auto controller = decodeHandle<RTCReceiveController>(r);
      auto response = decodeSendFileResponse(r);
      finish();
      return schedule<Runs::Task>(
          port, std::make_tuple(std::move(controller), std::move(response)),
          [](HandleArg<RTCReceiveController>& h, core::RTCSendFileResponse& r) {
            return runReceiveSendFileStatus(*h, r);
          });
    }
    case 13: {
      auto controller = decodeHandle<RTCReceiveController>(r);
      auto pin = decodeText(r);
      finish();
      return schedule<Runs::Task>(port, std::make_tuple(std::move(controller), std::move(pin)),
                                  [](HandleArg<RTCReceiveController>& h, std::string& p) {
                                    return runReceiveSendPin(*h, p);
                                  });
    }
    case 14: {
      auto controller = decodeHandle<RTCReceiveController>(r);
      const auto ids = decodeTextList(r);
      finish();
      // Taken as a set: duplicates collapse.
      std::set<std::string> selection(ids.begin(), ids.end());
      return schedule<Runs::Task>(
          port, std::make_tuple(std::move(controller), std::move(selection)),
          [](HandleArg<RTCReceiveController>& h, std::set<std::string>& ids) {
            return runReceiveSendSelection(*h, ids);
          });
    }
    case 15:
    case 17: {
      auto controller = decodeHandle<RTCSendController>(r);
      auto sink = decodeSink(r);
      finish();
      return schedule<Runs::Task>(port, std::make_tuple(std::move(controller), std::move(sink)),
                                  [function](HandleArg<RTCSendController>& h, SharedSink& s) {
                                    return function == 15 ? runSendListenError(*h, s)
                                                          : runSendListenStatus(*h, s);
                                  });
    }
    case 16: {
      auto controller = decodeHandle<RTCSendController>(r);
      finish();
      return schedule<Runs::Task>(
          port, std::make_tuple(std::move(controller)),
          [](HandleArg<RTCSendController>& h) { return runSendListenSelectedFiles(*h); });
    }
    case 18:
    case 19: {
      auto controller = decodeHandle<RTCSendController>(r);
      auto text = decodeText(r);
      finish();
      return schedule<Runs::Task>(port, std::make_tuple(std::move(controller), std::move(text)),
                                  [function](HandleArg<RTCSendController>& h, std::string& text) {
                                    return function == 18 ? runSendFile(*h, text)
                                                          : runSendSendPin(*h, text);
                                  });
    }
    case 20: {
      auto sink = decodeSink(r);
      auto uri = decodeText(r);
      auto info = decodeProposingClientInfo(r);
      auto key = decodeText(r);
      auto onConnection = decodeCallback(r);
      finish();
      return schedule<Runs::Task>(
          port,
          std::make_tuple(std::move(sink), std::move(uri), std::move(info), std::move(key),
                          std::move(onConnection)),
          [](SharedSink& ui, std::string& url, core::ProposingClientInfo& proposing,
             std::string& pem, SharedHostObject& callback) {
            return runConnectCall(ui, url, proposing, pem, callback);
          });
    }
    case 21:
      finish();
      return schedule<Runs::Job>(port, std::tuple<>(), [] {
        enableDebugLogging();
        return successReply();
      });
    case 22:
      finish();
      return schedule<Runs::Job>(port, std::tuple<>(),
                                 [] { return keyPairReply(core::generateKeyPair()); });
    case 23: {
      auto certificate = decodeText(r);
      auto publicKey = decodeText(r);
      finish();
      return schedule<Runs::Job>(port,
                                 std::make_tuple(std::move(certificate), std::move(publicKey)),
                                 [](const std::string& cert, const std::string& key) {
                                   core::verifyCert(cert, key);
                                   return successReply();
                                 });
    }
    default:
      throw CodecFault("unknown function " + std::to_string(function));
  }
}

}  // namespace

void dispatchApiCall(std::int32_t function, std::int64_t replyPort, std::uint8_t* buffer,
                     std::int32_t length, std::int32_t dataLength) {
  try {
    std::unique_ptr<std::uint8_t, FreeBuffer> owned(buffer);
    WireReader reader(owned.get(), length, dataLength);
    decodeAndSchedule(function, replyPort, reader);
  } catch (const std::exception& e) {
    // Decoding failed or the job could not be queued: what was decoded is given back already.
    postMessage(replyPort, textReply(ReplyKind::Fault, *e.what() ? e.what() : kFaultPlaceholder));
  } catch (...) {
    postMessage(replyPort, textReply(ReplyKind::Fault, kFaultPlaceholder));
  }
}

}  // namespace zt::native
