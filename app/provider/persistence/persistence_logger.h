#pragma once
// The logger of everything that opens, migrates or repairs the stored settings, and the bridge
// that turns the settings store's notices into its records.

#include "common/util/logger.h"
#include "platform/prefs/preferences_store.h"

namespace zt::app {

// "Zentrove.Persistence"
const common::Logger& persistenceLogger();

platform::prefs::NoticeSink persistenceNoticeSink();

}  // namespace zt::app
