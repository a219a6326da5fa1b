// The exported C interface of libzentrove_core.so. Everything else in the library is hidden.

#include <cstdlib>
#include <memory>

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

// The UI program calls it once at exit, after it let its handles go; a call after it is a fault.
ZT_EXPORT BridgeShutdownFn bridge_create_shutdown_callback() {
  return &shutdownNativeCore;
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

// Host object handles: the library holds a UI-side object (a callback function) for as long as
// it keeps the handle; dropping the last one tells the UI program through the host API.
ZT_EXPORT std::uintptr_t bridge_host_handle_encode(std::uint64_t hostObject) {
  return reinterpret_cast<std::uintptr_t>(
      new SharedHostObject(std::make_shared<HostObject>(hostObject)));
}
ZT_EXPORT std::uint64_t bridge_host_handle_decode(std::uintptr_t handle) {
  return handle ? (*reinterpret_cast<SharedHostObject*>(handle))->id() : 0;
}
ZT_EXPORT void bridge_host_handle_drop(std::uintptr_t handle) {
  delete reinterpret_cast<SharedHostObject*>(handle);
}

// Buffers the library hands out with malloc; none is handed out today (no synchronous
// function, no zero-copy result), but the UI side binds their release all the same.
ZT_EXPORT void bridge_free_sync_reply_sse(std::uint8_t* data, std::int32_t) {
  std::free(data);
}
ZT_EXPORT void bridge_free_sync_reply_dco(std::uint8_t* data, std::int32_t) {
  std::free(data);
}
#define ZT_ZERO_COPY_FREE(suffix, Element)                                              \
  ZT_EXPORT void bridge_free_zero_copy_buffer_##suffix(Element* data, std::uintptr_t) { \
    std::free(data);                                                                    \
  }
ZT_ZERO_COPY_FREE(u8, std::uint8_t)
ZT_ZERO_COPY_FREE(i8, std::int8_t)
ZT_ZERO_COPY_FREE(u16, std::uint16_t)
ZT_ZERO_COPY_FREE(i16, std::int16_t)
ZT_ZERO_COPY_FREE(u32, std::uint32_t)
ZT_ZERO_COPY_FREE(i32, std::int32_t)
ZT_ZERO_COPY_FREE(u64, std::uint64_t)
ZT_ZERO_COPY_FREE(i64, std::int64_t)
ZT_ZERO_COPY_FREE(f32, float)
ZT_ZERO_COPY_FREE(f64, double)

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
