/*
 * Passes what the server learns or asks about peers on to the app's providers, reached through
 * _ref: registrations go to the nearby-device state, log lines to the discovery log, announcements
 * out as a dispatched action.
 */
#include "app/provider/network/discovery/discovery_server_delegate.h"

#include <exception>

#include "app/provider/network/discovery/discovery_logger.h"
#include "app/provider/network/discovery/scan_actions.h"
#include "app/provider/network/nearby_devices_service.h"
#include "common/util/logger.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Discovery");
}  // namespace

asio::awaitable<void> DiscoveryServerDelegate::registerDevice(common::Device device) {
  RegisterDeviceAction registration(std::move(device));
  co_await _ref.dispatchAsync(nearbyDevicesProvider, std::move(registration));
}

bool DiscoveryServerDelegate::isKnownPeer(const std::string& ip) {
  // The nearby devices are looked up by address, and only when the settings do not know the peer.
  return SettingsServerDelegate::isKnownPeer(ip) ||
         _ref.notifier(nearbyDevicesProvider).state().devices.contains(ip);
}

void DiscoveryServerDelegate::addDiscoveryLog(std::string line) {
  _ref.notifier(discoveryLoggerProvider).addLog(line);
}

void DiscoveryServerDelegate::sendMulticastAnnouncement() {
  // A failed dispatch ends as a warning in the log, so the caller goes on without hearing of it.
  try {
    _ref.dispatch(IsolateSendMulticastAnnouncementAction());
  } catch (...) {
    kLog.warning("Could not announce this device",
                 common::describeException(std::current_exception()));
  }
}

}  // namespace zt::app
