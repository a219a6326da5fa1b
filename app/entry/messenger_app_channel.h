#pragma once
// The program's own channel over the host's method messenger. Calls run on a pool thread, so
// the caller's loop never waits for a thumbnail to be made.

#include "app/util/native/app_channel.h"
#include "platform/qt/channel/method_channel.h"

namespace zt::app {

class MessengerAppChannel final : public AppChannel {
 public:
  // The messenger belongs to the program and outlives the UI program; null answers every call
  // as not implemented.
  explicit MessengerAppChannel(const platform::qt::MethodMessenger* messenger)
      : _messenger(messenger) {}

  void invokeMethod(std::string method, platform::json::Json arguments,
                    Reply<std::optional<platform::Bytes>> reply) override;

 private:
  const platform::qt::MethodMessenger* _messenger;
};

}  // namespace zt::app
