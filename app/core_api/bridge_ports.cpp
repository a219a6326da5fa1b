#include "app/core_api/bridge_ports.h"

#include <map>
#include <memory>
#include <mutex>

namespace zt::app {
namespace {

struct PortTable {
  std::mutex mutex;
  std::map<std::int64_t, std::shared_ptr<BridgePorts::Handler>> handlers;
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

std::int64_t BridgePorts::open(Handler handler) {
  PortTable& t = table();
  std::lock_guard lock(t.mutex);
  const std::int64_t port = t.next++;
  t.handlers.emplace(port, std::make_shared<Handler>(std::move(handler)));
  return port;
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
  std::shared_ptr<Handler> handler;
  {
    PortTable& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.handlers.find(port);
    if (it == t.handlers.end()) return false;
    handler = it->second;
  }
  CoreMessage message(data, data + (length > 0 ? length : 0));
  if (!(*handler)(std::move(message))) instance().close(port);
  return true;
}

}  // namespace zt::app
