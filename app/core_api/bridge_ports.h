#pragma once
// The UI program's ports for messages of the native core: each port is a number the library
// posts to from its own threads; the port's handler copies the message into the consumer's
// stream. A handler returning false closes its port (ended streams); a reply port is opened
// single-use, and closed before its handler runs, so whoever the reply wakes finds it closed.

#include <cstdint>
#include <functional>
#include <vector>

namespace zt::app {

using CoreMessage = std::vector<std::uint8_t>;

class BridgePorts {
 public:
  using Handler = std::function<bool(CoreMessage message)>;

  static BridgePorts& instance();

  std::int64_t open(Handler handler);
  std::int64_t openOnce(std::function<void(CoreMessage message)> handler);
  void close(std::int64_t port);
  std::size_t openCount() const;

  // The post function handed to the library (BridgePostMessageFn); false for a closed port.
  static bool post(std::int64_t port, const std::uint8_t* data, std::int32_t length);

 private:
  BridgePorts() = default;
};

// UI-side functions the library holds (host objects) by number, for the bridge's host API.
class BridgeHostObjects {
 public:
  using Function = std::function<void(std::int32_t callNumber, CoreMessage arguments)>;

  static std::uint64_t add(Function function);
  static std::size_t count();

  // The host API functions handed to the library (BridgeHostApi).
  static bool call(std::uint64_t object, std::int32_t callNumber, const std::uint8_t* arguments,
                   std::int32_t length);
  static void drop(std::uint64_t object);
};

}  // namespace zt::app
