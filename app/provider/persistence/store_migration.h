#pragma once
// Bringing the settings store to the current version at start, and telling a first start.
//   no version         -> write the current version; this process is a first start
//   version 4          -> log "Migrating to version 5", create the send-to entry (not in
//                         portable mode) and wait for it, then write version 5
//   any other below 5  -> used as it is; content and version number stay untouched
//   5 or more          -> nothing
// Only a store without a version counts as a first start.

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/prefs/preferences.h"

namespace zt::app {

inline constexpr std::int64_t kCurrentStoreVersion = 5;

struct StoreMigration {
  std::optional<std::int64_t> existingVersion;
  bool firstStart = false;
  bool migrateFromVersion4 = false;
  std::optional<std::int64_t> versionToWrite;

  bool operator==(const StoreMigration&) const = default;
};

// What the settings map (keys without the prefix) asks for; changes nothing. Throws
// PreferenceTypeError when zt_version holds anything but an integer.
StoreMigration migrateStore(const platform::prefs::PrefsMap& values);

// Plans with migrateStore, logs "Existing version: " with the version (or null) on
// "Zentrove.Persistence", runs the plan and answers whether this is a first start. A failing
// enableContextMenu leaves the version at 4 and passes its error on.
bool applyStoreMigration(platform::prefs::Preferences& prefs, bool portable,
                         const std::function<void()>& enableContextMenu);

}  // namespace zt::app
