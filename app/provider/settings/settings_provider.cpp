#include "app/provider/settings/settings_provider.h"

#include <exception>

namespace zt::app {

void syncSettingsWithWorkers(platform::state::Ref& ref, const SettingsState& next) {
  try {
    ParentIsolateSync& isolates = *ref.read(parentIsolateSyncProvider);
    const SyncSettingsSnapshot& sync = isolates.syncState();
    if (sync.networkWhitelist == next.networkWhitelist &&
        sync.networkBlacklist == next.networkBlacklist &&
        sync.multicastGroup == next.multicastGroup &&
        sync.discoveryTimeout == next.discoveryTimeout) {
      return;
    }
    isolates.dispatch(IsolateSyncSettingsAction(next.discoveryTimeout, next.multicastGroup,
                                                next.networkBlacklist, next.networkWhitelist));
  } catch (...) {
    ref.reportError(std::current_exception(), {});
  }
}

}  // namespace zt::app
