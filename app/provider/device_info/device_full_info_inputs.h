#pragma once
// Stand-in for the running server's state in this device's description (absent while no
// server runs), reduced to what the description reads. The server sets it; when
// deviceFullInfoProvider can watch the server service itself, this file goes.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/state/container.h"
#include "platform/state/notifier.h"

namespace zt::app {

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

inline const platform::state::NotifierProvider<InputNotifier<std::optional<ServerStateInput>>>
    serverInputProvider{[](platform::state::Ref&) {
      return std::make_unique<InputNotifier<std::optional<ServerStateInput>>>();
    }};

}  // namespace zt::app
