#pragma once
// The UI program's wrappers of the native objects it holds. Each owns one reference of
// its handle and gives it back with the type's release export when the last copy goes.

#include <cstdint>
#include <memory>

#include "native/src/bridge_abi.h"

namespace zt::app {

class NativeHandle {
 public:
  NativeHandle(std::uint64_t number, std::int32_t size, BridgeHandleFn retain,
               BridgeHandleFn release)
      : _number(number), _size(size), _retain(retain), _release(release) {}
  NativeHandle(const NativeHandle&) = delete;
  NativeHandle& operator=(const NativeHandle&) = delete;
  ~NativeHandle() {
    if (_release) _release(static_cast<std::uintptr_t>(_number));
  }

  std::uint64_t number() const { return _number; }
  // Bytes of native memory the handle keeps alive.
  std::int32_t size() const { return _size; }
  // Adds the reference a call takes over when the handle is passed as its argument.
  std::uint64_t retainForCall() const {
    if (_retain) _retain(static_cast<std::uintptr_t>(_number));
    return _number;
  }

 private:
  std::uint64_t _number;
  std::int32_t _size;
  BridgeHandleFn _retain;
  BridgeHandleFn _release;
};

class TlSignalingConnection {
 public:
  explicit TlSignalingConnection(std::shared_ptr<NativeHandle> handle)
      : _handle(std::move(handle)) {}
  const NativeHandle& handle() const { return *_handle; }

 private:
  std::shared_ptr<NativeHandle> _handle;
};

class RtcReceiveController {
 public:
  explicit RtcReceiveController(std::shared_ptr<NativeHandle> handle)
      : _handle(std::move(handle)) {}
  const NativeHandle& handle() const { return *_handle; }

 private:
  std::shared_ptr<NativeHandle> _handle;
};

class RtcSendController {
 public:
  explicit RtcSendController(std::shared_ptr<NativeHandle> handle) : _handle(std::move(handle)) {}
  const NativeHandle& handle() const { return *_handle; }

 private:
  std::shared_ptr<NativeHandle> _handle;
};

class RtcFileSender {
 public:
  explicit RtcFileSender(std::shared_ptr<NativeHandle> handle) : _handle(std::move(handle)) {}
  const NativeHandle& handle() const { return *_handle; }

 private:
  std::shared_ptr<NativeHandle> _handle;
};

class RtcFileReceiver {
 public:
  explicit RtcFileReceiver(std::shared_ptr<NativeHandle> handle) : _handle(std::move(handle)) {}
  const NativeHandle& handle() const { return *_handle; }

 private:
  std::shared_ptr<NativeHandle> _handle;
};

}  // namespace zt::app
