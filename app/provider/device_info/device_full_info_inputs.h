#pragma once
// Stand-ins for the two inputs of this device's description whose services are not built yet:
// the local IPv4 addresses (best first) and the running server's state (absent while no server
// runs), reduced to what the description reads. Their owners set them; when the local-address
// and server services exist, deviceFullInfoProvider watches those instead and this file goes.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/state/container.h"
#include "platform/state/notifier.h"

namespace zt::app {

struct NetworkStateInput {
  std::vector<std::string> localIps{};

  bool operator==(const NetworkStateInput&) const = default;
};

struct ServerStateInput {
  std::string alias{};
  std::optional<std::string> avatarBase64{};
  std::optional<std::string> avatarHash{};
  int port = 0;  // the port actually bound
  bool https = true;
  bool webShareActive = false;  // the server holds a browser-share state

  bool operator==(const ServerStateInput&) const = default;
};

template <typename S>
class InputNotifier : public platform::state::Notifier<S> {
 public:
  InputNotifier() : platform::state::Notifier<S>(S{}) {}
  void set(S next) { this->setState(std::move(next)); }
};

inline const platform::state::NotifierProvider<InputNotifier<NetworkStateInput>>
    localIpInputProvider{
        [](platform::state::Ref&) { return std::make_unique<InputNotifier<NetworkStateInput>>(); }};

inline const platform::state::NotifierProvider<InputNotifier<std::optional<ServerStateInput>>>
    serverInputProvider{[](platform::state::Ref&) {
      return std::make_unique<InputNotifier<std::optional<ServerStateInput>>>();
    }};

}  // namespace zt::app
