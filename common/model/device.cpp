/*
 * Works out a device's transports from its discovery methods afresh on each call; the set merges
 * repeats, so two HTTP addresses give one http.
 */
#include "common/model/device.h"

namespace zt::common {

std::set<TransmissionMethod> Device::transmissionMethods() const {
  std::set<TransmissionMethod> methods;
  for (const auto& method : discoveryMethods) {
    methods.insert(std::holds_alternative<SignalingDiscovery>(method) ? TransmissionMethod::webrtc
                                                                      : TransmissionMethod::http);
  }
  return methods;
}

}  // namespace zt::common
