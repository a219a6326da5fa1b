#pragma once
// The calls of the native core the UI program makes. Each writes its arguments, dispatches the
// call with a single-use reply port and decodes the one reply; an error reply throws
// NativeCoreCallError with the native text, a fault NativeCorePanic.

#include <boost/asio/awaitable.hpp>
#include <stdexcept>

#include "core/src/crypto/key_pair.h"

namespace zt::app {

class NativeCoreCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NativeCorePanic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NativeCoreApi {
 public:
  virtual ~NativeCoreApi() = default;
  virtual boost::asio::awaitable<core::KeyPair> cryptoGenerateKeyPair() = 0;
};

}  // namespace zt::app
