/*
 * Tries the proofs in turn and stops at the first match, except that over HTTPS the certificate
 * alone decides and no address is considered.
 */
#include "app/provider/group/group_sender_check.h"

#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/server/request_ext.h"
#include "platform/http/http_error.h"

namespace zt::app {

bool groupSenderVerified(platform::state::Container& container, const RouteContext& context,
                         const platform::http::HttpRequest& request, const std::string& claimed,
                         const Group* local) {
  // Refused first, as an empty claim could otherwise equal an empty fingerprint on record.
  if (claimed.empty()) return false;
  if (context.https) {
    const auto& certificate = request.peerCertificate();
    return certificate && platform::http::sameFingerprint(certificate->fingerprint, claimed);
  }
  const std::string remote = ip(request);
  for (const auto& [key, device] : container.read(nearbyDevicesProvider).allDevices()) {
    if (device.fingerprint == claimed && device.ip == remote) return true;
  }
  if (local != nullptr) {
    const GroupMember* member = local->memberOf(claimed);
    // A member without a recorded address matches no caller.
    if (member != nullptr && member->peerIp == remote) return true;
  }
  return false;
}

}  // namespace zt::app
