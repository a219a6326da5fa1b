#pragma once
// The library's side of the bridge runtime: the post function and host API the UI program
// installs, stream sinks bound to its ports, host objects the library holds, and the table of
// app-side callback calls waiting for their output.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/src/bridge_abi.h"

namespace zt::native {

using Message = std::vector<std::uint8_t>;

void storePostMessage(BridgePostMessageFn post);
void initHostApi(const BridgeHostApi* api);

// Posts one message; a closed port (or no post function yet) drops it with a warning line and
// returns false.
bool postMessage(std::int64_t port, const Message& message);

// Items go to the sink's port; the end-of-stream message goes out when the last holder lets
// the sink go, also when the call that decoded it failed.
class PortStreamSink {
 public:
  explicit PortStreamSink(std::int64_t port) : _port(port) {}
  PortStreamSink(const PortStreamSink&) = delete;
  PortStreamSink& operator=(const PortStreamSink&) = delete;
  ~PortStreamSink();

  std::int64_t port() const { return _port; }
  bool post(const Message& message) const { return postMessage(_port, message); }

 private:
  std::int64_t _port;
};
using SharedSink = std::shared_ptr<PortStreamSink>;

// A UI-side function the library holds; dropped through the host API when released.
class HostObject {
 public:
  explicit HostObject(std::uint64_t id) : _id(id) {}
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;
  ~HostObject();

  std::uint64_t id() const { return _id; }
  // Posts a call of the function; false when the host API is missing or refused it.
  bool call(std::int32_t callNumber, const Message& arguments) const;

 private:
  std::uint64_t _id;
};
using SharedHostObject = std::shared_ptr<HostObject>;

// App-side callback calls in flight, by call number.
class CallbackCalls {
 public:
  using Slot = std::function<void(Message output)>;
  static CallbackCalls& instance();

  // A fresh call number whose output goes to `slot` once.
  std::int32_t expect(Slot slot);
  // Output for a number nobody waits for is dropped.
  void deliver(std::int32_t callNumber, Message output);
  // Forgets a call whose output will never come (its post failed).
  void cancel(std::int32_t callNumber);
  std::size_t pending() const;

 private:
  CallbackCalls() = default;
  struct State;
  State& state() const;
};

// Calls a UI-side function with encoded arguments; `done` gets nothing on success or the
// failure's text, once, on the thread that delivers the output. Nothing blocks meanwhile.
void callAppCallback(const SharedHostObject& function, const Message& arguments,
                     std::function<void(std::optional<std::string> failure)> done);

}  // namespace zt::native
