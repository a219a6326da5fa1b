// The exported C interface of libzentrove_core.so. Everything else in the library is hidden.

#include <cstdlib>

#include "native/src/api/handles.h"
#include "native/src/bridge_abi.h"
#include "native/src/bridge_runtime.h"
#include "native/src/dispatcher.h"

#define ZT_EXPORT extern "C" __attribute__((visibility("default")))

using namespace zt::native;

ZT_EXPORT std::int32_t bridge_content_hash() {
  return kBridgeContentHash;
}

ZT_EXPORT void bridge_dispatch_async(std::int32_t function, std::int64_t replyPort,
                                     std::uint8_t* buffer, std::int32_t length,
                                     std::int32_t dataLength) {
  dispatchApiCall(function, replyPort, buffer, length, dataLength);
}

struct BridgeSyncReply {
  std::uint8_t* data;
  std::int32_t length;
};

// No function is synchronous: the buffer is freed and nothing is answered.
ZT_EXPORT BridgeSyncReply bridge_dispatch_sync(std::int32_t, std::uint8_t* buffer, std::int32_t,
                                               std::int32_t) {
  std::free(buffer);
  return {nullptr, 0};
}

ZT_EXPORT void bridge_deliver_callback_output(std::int32_t callNumber, std::uint8_t* buffer,
                                              std::int32_t length, std::int32_t dataLength) {
  const std::int32_t size = dataLength < 0 ? 0 : (dataLength < length ? dataLength : length);
  Message output(buffer, buffer + (buffer ? size : 0));
  std::free(buffer);
  CallbackCalls::instance().deliver(callNumber, std::move(output));
}

ZT_EXPORT void bridge_store_post_message(BridgePostMessageFn post) {
  storePostMessage(post);
}
ZT_EXPORT void bridge_init_host_api(const BridgeHostApi* api) {
  initHostApi(api);
}

namespace {
void onShutdown() {}
}  // namespace

// Nothing to tear down: the executors live until the process ends.
ZT_EXPORT BridgeShutdownFn bridge_create_shutdown_callback() {
  return &onShutdown;
}

// Argument buffers come from the library's allocator, so the library can free them.
ZT_EXPORT std::uint8_t* bridge_byte_vec_new(std::int32_t length) {
  return static_cast<std::uint8_t*>(std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1));
}
ZT_EXPORT std::uint8_t* bridge_byte_vec_resize(std::uint8_t* buffer, std::int32_t length) {
  return static_cast<std::uint8_t*>(
      std::realloc(buffer, length > 0 ? static_cast<std::size_t>(length) : 1));
}
ZT_EXPORT void bridge_byte_vec_free(std::uint8_t* buffer, std::int32_t) {
  std::free(buffer);
}

#define ZT_HANDLE_EXPORTS(Type)                                 \
  ZT_EXPORT void bridge_retain_##Type(std::uintptr_t handle) {  \
    HandleTable<Type>::instance().retain(handle);               \
  }                                                             \
  ZT_EXPORT void bridge_release_##Type(std::uintptr_t handle) { \
    HandleTable<Type>::instance().release(handle);              \
  }

ZT_HANDLE_EXPORTS(TlSignalingConnection)
ZT_HANDLE_EXPORTS(RTCReceiveController)
ZT_HANDLE_EXPORTS(RTCSendController)
ZT_HANDLE_EXPORTS(RTCFileSender)
ZT_HANDLE_EXPORTS(RTCFileReceiver)
