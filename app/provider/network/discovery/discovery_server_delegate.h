#pragma once
// The server's discovery side on top of the settings: a registering peer enters the
// nearby-device list, its line goes to the discovery log, and the server's announcement
// request reaches the multicast worker.

#include "app/provider/network/server/server_provider.h"
#include "platform/state/container.h"

namespace zt::app {

class DiscoveryServerDelegate : public SettingsServerDelegate {
 public:
  using SettingsServerDelegate::SettingsServerDelegate;

  asio::awaitable<void> registerDevice(common::Device device) override;
  // A favourite's or a nearby device's address.
  bool isKnownPeer(const std::string& ip) override;
  void addDiscoveryLog(std::string line) override;
  void sendMulticastAnnouncement() override;
};

}  // namespace zt::app
