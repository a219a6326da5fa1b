/*
 * Compares two settings snapshots through a tuple of references to their fields, and writes a
 * snapshot as one line of text in which the security context and the avatar picture are masked.
 */
#include "common/src/isolate/sync_state.h"

#include <tuple>

#include "common/util/text_form.h"
#include "platform/json/mapper.h"

namespace zt::common {

namespace {

// The tuple refers to the fields of s without copying them, so it must not outlive s. A new field
// that copies can change has to be added here, or snapshots that differ only in that field compare
// equal.
auto changeable(const SyncState& s) {
  return std::tie(s.securityContext, s.deviceInfo, s.alias, s.avatarBase64, s.avatarHash, s.port,
                  s.networkWhitelist, s.networkBlacklist, s.protocol, s.multicastGroup,
                  s.discoveryTimeout, s.serverRunning, s.download);
}

}  // namespace

bool SyncState::operator==(const SyncState& other) const {
  return changeable(*this) == changeable(other);
}

// The avatar hash is printed in full, while the picture shows only whether it is set.
std::string SyncState::toString() const {
  return "SyncState(securityContext: <SecurityContext>, deviceInfo: " + deviceInfo.toString() +
         ", alias: " + alias + ", avatarBase64: " + (avatarBase64 ? "<set>" : "<null>") +
         ", avatarHash: " + avatarHash.value_or("null") + ", port: " + std::to_string(port) +
         ", networkWhitelist: " + listText(networkWhitelist) +
         ", networkBlacklist: " + listText(networkBlacklist) +
         ", protocol: " + std::string(platform::json::enumName(protocol)) +
         ", multicastGroup: " + multicastGroup +
         ", discoveryTimeout: " + std::to_string(discoveryTimeout) +
         ", serverRunning: " + (serverRunning ? "true" : "false") +
         ", download: " + (download ? "true" : "false") + ")";
}

}  // namespace zt::common
