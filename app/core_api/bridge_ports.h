#pragma once
// The UI program's ports for messages of the native core: each port is a number the library
// posts to from its own threads; the port's handler copies the message into the consumer's
// stream. A handler returning false closes its port (single-use reply ports, ended streams).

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
  void close(std::int64_t port);
  std::size_t openCount() const;

  // The post function handed to the library (BridgePostMessageFn); false for a closed port.
  static bool post(std::int64_t port, const std::uint8_t* data, std::int32_t length);

 private:
  BridgePorts() = default;
};

}  // namespace zt::app
