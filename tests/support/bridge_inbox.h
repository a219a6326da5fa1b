#pragma once
// Collects the messages the native core posts to the ports of a test, and waits for them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace zt::test {

class BridgeInbox {
 public:
  using Message = std::vector<std::uint8_t>;

  static BridgeInbox& instance() {
    static BridgeInbox inbox;
    return inbox;
  }

  // Matches BridgePostMessageFn. A refused post is not kept and reports a closed port.
  static bool post(std::int64_t port, const std::uint8_t* data, std::int32_t length) {
    BridgeInbox& inbox = instance();
    {
      std::lock_guard lock(inbox._mutex);
      if (auto refused = inbox._refusals.find(port);
          refused != inbox._refusals.end() && refused->second > 0) {
        --refused->second;
        return false;
      }
      inbox._messages[port].emplace_back(data, data + length);
    }
    inbox._changed.notify_all();
    return true;
  }

  // The next `count` posts to `port` fail, as to a port the UI program has closed.
  void refuseNext(std::int64_t port, int count) {
    std::lock_guard lock(_mutex);
    _refusals[port] = count;
  }

  // Waits until `port` holds `count` messages (or the time-out) and then a short while longer,
  // so that a message too many shows; returns all of them.
  std::vector<Message> waitFor(std::int64_t port, std::size_t count,
                               std::chrono::milliseconds settle = std::chrono::milliseconds(150)) {
    std::unique_lock lock(_mutex);
    _changed.wait_for(lock, std::chrono::seconds(20),
                      [&] { return _messages[port].size() >= count; });
    _changed.wait_for(lock, settle, [&] { return _messages[port].size() > count; });
    return _messages[port];
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::map<std::int64_t, std::vector<Message>> _messages;
  std::map<std::int64_t, int> _refusals;
};

}  // namespace zt::test
