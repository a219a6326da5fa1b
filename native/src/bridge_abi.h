#pragma once
// The C interface between the UI program and libzentrove_core.so: the interface hash, the
// types of the functions each side hands the other, and the signatures of the exports the UI
// program resolves by name.

#include <cstdint>

namespace zt::native {

// Both sides are built from the same interface definition only when they carry the same hash.
constexpr std::int32_t kBridgeContentHash = 1108156133;  // 0x420D1EE5

}  // namespace zt::native

extern "C" {

// Delivers one message to a port of the UI program; the bytes are copied before it returns.
// False when the port is closed.
typedef bool (*BridgePostMessageFn)(std::int64_t port, const std::uint8_t* data,
                                    std::int32_t length);

// What the library may ask of the UI program beyond posting messages.
struct BridgeHostApi {
  // Runs a UI-side function (a host object) with a call number and its encoded arguments on the
  // UI program's thread; it answers later through bridge_deliver_callback_output.
  bool (*callHostObject)(std::uint64_t hostObject, std::int32_t callNumber,
                         const std::uint8_t* arguments, std::int32_t length);
  // The library no longer holds the host object.
  void (*dropHostObject)(std::uint64_t hostObject);
};

typedef void (*BridgeShutdownFn)();

typedef std::int32_t (*BridgeContentHashFn)();
typedef void (*BridgeDispatchAsyncFn)(std::int32_t function, std::int64_t replyPort,
                                      std::uint8_t* buffer, std::int32_t length,
                                      std::int32_t dataLength);
typedef void (*BridgeDeliverCallbackOutputFn)(std::int32_t callNumber, std::uint8_t* buffer,
                                              std::int32_t length, std::int32_t dataLength);
typedef void (*BridgeStorePostMessageFn)(BridgePostMessageFn post);
typedef void (*BridgeInitHostApiFn)(const BridgeHostApi* api);
typedef BridgeShutdownFn (*BridgeCreateShutdownCallbackFn)();
typedef std::uint8_t* (*BridgeByteVecNewFn)(std::int32_t length);
typedef std::uint8_t* (*BridgeByteVecResizeFn)(std::uint8_t* buffer, std::int32_t length);
typedef void (*BridgeByteVecFreeFn)(std::uint8_t* buffer, std::int32_t length);
typedef void (*BridgeHandleFn)(std::uintptr_t handle);
typedef std::uintptr_t (*BridgeHostHandleEncodeFn)(std::uint64_t hostObject);
typedef std::uint64_t (*BridgeHostHandleDecodeFn)(std::uintptr_t handle);

}  // extern "C"
