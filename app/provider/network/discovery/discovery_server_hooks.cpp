/*
 * Replaces three callbacks of the server's hooks with lambdas that dispatch into the state
 * container; the other hooks of base stay as they came. The lambdas hold the container by
 * reference, so it must outlive the returned hooks.
 */
#include "app/provider/network/discovery/discovery_server_hooks.h"

#include <exception>

#include "app/provider/network/discovery/discovery_logger.h"
#include "app/provider/network/discovery/scan_actions.h"
#include "app/provider/network/nearby_devices_service.h"
#include "common/util/logger.h"

namespace zt::app {

namespace {

const common::Logger kLog("Zentrove.Discovery");

asio::awaitable<void> registerDevice(platform::state::Ref& ref, common::Device device) {
  RegisterDeviceAction registration(std::move(device));
  co_await ref.dispatchAsync(nearbyDevicesProvider, std::move(registration));
}

}  // namespace

ServerHooks withDiscoveryServerHooks(ServerHooks base, platform::state::Ref& ref) {
  base.registerDevice = [&ref](common::Device device) {
    return registerDevice(ref, std::move(device));
  };
  base.addDiscoveryLog = [&ref](std::string line) {
    ref.notifier(discoveryLoggerProvider).addLog(line);
  };
  base.sendMulticastAnnouncement = [&ref] {
    // Before the multicast worker runs, this dispatch throws std::logic_error. Caught here, it
    // becomes a warning and the server code that called the hook goes on.
    try {
      ref.dispatch(IsolateSendMulticastAnnouncementAction());
    } catch (...) {
      kLog.warning("Could not announce this device",
                   common::describeException(std::current_exception()));
    }
  };
  return base;
}

}  // namespace zt::app
