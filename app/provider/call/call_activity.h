#pragma once
// CallActivity: a one-to-one call and a group call exclude each other. Both services are given
// the same one at construction; each tells it whether it holds a call, and reads the other's.

#include <memory>

#include "platform/state/provider.h"

namespace zt::app {

class CallActivity {
 public:
  // A one-to-one call is in progress or being started.
  bool oneToOneBusy() const { return _oneToOneBusy; }
  // This device is in a live group call room.
  bool inGroupCall() const { return _inGroupCall; }

  void setOneToOneBusy(bool busy) { _oneToOneBusy = busy; }
  void setInGroupCall(bool inCall) { _inGroupCall = inCall; }

 private:
  bool _oneToOneBusy = false;
  bool _inGroupCall = false;
};

inline const platform::state::Provider<std::shared_ptr<CallActivity>> callActivityProvider{
    [](platform::state::Ref&) { return std::make_shared<CallActivity>(); }};

}  // namespace zt::app
