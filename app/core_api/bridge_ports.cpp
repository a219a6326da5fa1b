/*
 * Routes what the native library sends, messages to ports and calls to host objects, to functions
 * of the UI program. Both halves work alike: a table under a mutex maps a number to a shared
 * function, and the library knows only the number. The lock covers the lookup alone; the function
 * runs after it is released, on the calling thread, so it may open or close ports itself without
 * deadlock.
 */
#include "app/core_api/bridge_ports.h"

#include <map>
#include <memory>
#include <mutex>

namespace zt::app {
namespace {

struct Port {
  BridgePorts::Handler handler;
  bool once = false;
};

struct PortTable {
  std::mutex mutex;
  std::map<std::int64_t, std::shared_ptr<Port>> handlers;
  // Numbers only grow and are not reused, so a late post to closed port 5 finds nothing instead of
  // reaching a newer consumer.
  std::int64_t next = 1;
};

PortTable& table() {
  // Native threads may post while the process exits: never destroyed.
  static auto* ports = new PortTable;
  return *ports;
}

}  // namespace

BridgePorts& BridgePorts::instance() {
  static BridgePorts ports;
  return ports;
}

namespace {

std::int64_t openPort(Port port) {
  PortTable& t = table();
  std::lock_guard lock(t.mutex);
  const std::int64_t number = t.next++;
  t.handlers.emplace(number, std::make_shared<Port>(std::move(port)));
  return number;
}

}  // namespace

std::int64_t BridgePorts::open(Handler handler) {
  return openPort({std::move(handler), false});
}

std::int64_t BridgePorts::openOnce(std::function<void(CoreMessage message)> handler) {
  return openPort({[handler = std::move(handler)](CoreMessage message) {
                     handler(std::move(message));
                     // post() ignores this result for a single-use port, since it has already
                     // erased the entry.
                     return false;
                   },
                   true});
}

void BridgePorts::close(std::int64_t port) {
  PortTable& t = table();
  std::lock_guard lock(t.mutex);
  t.handlers.erase(port);
}

std::size_t BridgePorts::openCount() const {
  PortTable& t = table();
  std::lock_guard lock(t.mutex);
  return t.handlers.size();
}

bool BridgePorts::post(std::int64_t port, const std::uint8_t* data, std::int32_t length) {
  std::shared_ptr<Port> target;
  {
    PortTable& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.handlers.find(port);
    if (it == t.handlers.end()) return false;
    // The copied pointer keeps the handler alive if another thread closes the port while it runs.
    target = it->second;
    // Erasing under the same lock as the lookup means that of two racing posts only one gets the
    // handler.
    if (target->once) t.handlers.erase(it);
  }
  // A zero or negative length gives an empty message; the handler still runs.
  CoreMessage message(data, data + (length > 0 ? length : 0));
  if (!target->handler(std::move(message)) && !target->once) instance().close(port);
  return true;
}

namespace {

struct HostObjectTable {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<BridgeHostObjects::Function>> functions;
  std::uint64_t next = 1;
};

HostObjectTable& hostObjects() {
  static auto* objects = new HostObjectTable;
  return *objects;
}

}  // namespace

std::uint64_t BridgeHostObjects::add(Function function) {
  HostObjectTable& t = hostObjects();
  std::lock_guard lock(t.mutex);
  const std::uint64_t id = t.next++;
  t.functions.emplace(id, std::make_shared<Function>(std::move(function)));
  return id;
}

std::size_t BridgeHostObjects::count() {
  HostObjectTable& t = hostObjects();
  std::lock_guard lock(t.mutex);
  return t.functions.size();
}

bool BridgeHostObjects::call(std::uint64_t object, std::int32_t callNumber,
                             const std::uint8_t* arguments, std::int32_t length) {
  std::shared_ptr<Function> function;
  {
    HostObjectTable& t = hostObjects();
    std::lock_guard lock(t.mutex);
    const auto it = t.functions.find(object);
    if (it == t.functions.end()) return false;
    function = it->second;
  }
  (*function)(callNumber, CoreMessage(arguments, arguments + (length > 0 ? length : 0)));
  return true;
}

void BridgeHostObjects::drop(std::uint64_t object) {
  // Declared before the lock, so it is destroyed after the unlock: destroying the function's
  // captures may then enter this table again.
  std::shared_ptr<Function> dropped;
  HostObjectTable& t = hostObjects();
  std::lock_guard lock(t.mutex);
  if (const auto it = t.functions.find(object); it != t.functions.end()) {
    dropped = std::move(it->second);
    t.functions.erase(it);
  }
}

}  // namespace zt::app
