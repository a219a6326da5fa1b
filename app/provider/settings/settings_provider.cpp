#include "app/provider/settings/settings_provider.h"

#include <exception>

namespace zt::app {

void syncSettingsWithWorkers(platform::state::Ref& ref, const SettingsState& next) {
  try {
    const SyncState& sync = ref.read(parentIsolateProvider).syncState;
    if (sync.networkWhitelist == next.networkWhitelist &&
        sync.networkBlacklist == next.networkBlacklist &&
        sync.multicastGroup == next.multicastGroup &&
        sync.discoveryTimeout == next.discoveryTimeout) {
      return;
    }
    ref.dispatch(parentIsolateProvider,
                 IsolateSyncSettingsAction(next.networkWhitelist, next.networkBlacklist,
                                           next.multicastGroup, next.discoveryTimeout));
  } catch (...) {
    ref.reportError(std::current_exception(), {});
  }
}

}  // namespace zt::app
