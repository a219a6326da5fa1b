#pragma once
// settingsProvider serves the one SettingsService of a container. After every change of the
// settings it hands the workers the four values they run on (interface filters, multicast
// group, discovery time-out) whenever those differ from the workers' current snapshot.

#include <memory>

#include "app/model/settings/settings_state.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/settings/parent_isolate_sync.h"
#include "app/provider/settings/settings_service.h"
#include "platform/state/container.h"

namespace zt::app {

// Dispatches IsolateSyncSettingsAction with all four values of next unless each equals the
// snapshot's (lists compared element by element, in order; two absent lists are equal). Does
// not wait for the workers. A failure goes to the container's error handler, so that the
// setter that changed the state and the other watchers are not cut short.
void syncSettingsWithWorkers(platform::state::Ref& ref, const SettingsState& next);

inline const platform::state::NotifierProvider<SettingsService> settingsProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<SettingsService>(ref.read(persistenceProvider).get(),
                                               ref.read(persistenceWriterProvider));
    },
    [](platform::state::Ref& ref, const SettingsState&, const SettingsState& next) {
      syncSettingsWithWorkers(ref, next);
    }};

}  // namespace zt::app
