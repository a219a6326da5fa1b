/*
 * Compares the four values the workers run on with those in the snapshot held by
 * parentIsolateProvider and, when at least one differs, dispatches a single action that carries
 * all four.
 */
#include "app/provider/settings/settings_provider.h"

#include <exception>

#include "common/src/isolate/isolate_controller.h"

namespace zt::app {

void syncSettingsWithWorkers(platform::state::Ref& ref, const SettingsState& next) {
  try {
    const common::SyncState& sync = ref.read(common::parentIsolateProvider).syncState;
    if (sync.networkWhitelist == next.networkWhitelist &&
        sync.networkBlacklist == next.networkBlacklist &&
        sync.multicastGroup == next.multicastGroup &&
        sync.discoveryTimeout == next.discoveryTimeout) {
      // A change of theme or alias alone, for example, ends here without a dispatch.
      return;
    }
    ref.dispatch(common::parentIsolateProvider,
                 common::IsolateSyncSettingsAction(next.networkWhitelist, next.networkBlacklist,
                                                   next.multicastGroup, next.discoveryTimeout));
  } catch (...) {
    ref.reportError(std::current_exception(), {});
  }
}

}  // namespace zt::app
