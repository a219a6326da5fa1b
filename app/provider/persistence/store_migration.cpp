/*
 * Decides from the stored version what start-up has to do, then does it. migrateStore turns the
 * settings map into a plan without touching the store, and applyStoreMigration runs that plan,
 * writing the version number last.
 */
#include "app/provider/persistence/store_migration.h"

#include <limits>
#include <string>

#include "app/provider/persistence/persistence_logger.h"
#include "app/provider/persistence/settings_keys.h"

namespace zt::app {

using platform::prefs::PreferenceTypeError;

namespace {

constexpr std::int64_t kVersionWithMigration = 4;

std::optional<std::int64_t> storedVersion(const platform::prefs::PrefsMap& values) {
  auto it = values.find(std::string(kVersionKey));
  if (it == values.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    // The range is checked before the conversion to a signed number. A stored 9223372036854775808
    // is one above the maximum and is capped there, so it can't turn negative and look like an old
    // version.
    if (it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();  // newer than anything we know
    }
    return it->get<std::int64_t>();
  }
  if (!it->is_number_integer()) {
    throw PreferenceTypeError("The setting " + std::string(kVersionKey) + " holds a " +
                              it->type_name() + ", not an integer");
  }
  return it->get<std::int64_t>();
}

}  // namespace

// Versions such as 3 or 5 match neither branch, so versionToWrite stays empty and nothing is
// written.
StoreMigration migrateStore(const platform::prefs::PrefsMap& values) {
  StoreMigration plan;
  plan.existingVersion = storedVersion(values);
  if (!plan.existingVersion) {
    plan.firstStart = true;
    plan.versionToWrite = kCurrentStoreVersion;
  } else if (*plan.existingVersion == kVersionWithMigration) {
    plan.migrateFromVersion4 = true;
    plan.versionToWrite = kCurrentStoreVersion;
  }
  return plan;
}

bool applyStoreMigration(platform::prefs::Preferences& prefs, bool portable,
                         const std::function<void()>& enableContextMenu) {
  const StoreMigration plan = migrateStore(prefs.getAll());
  const auto& log = persistenceLogger();
  log.info("Existing version: " +
           (plan.existingVersion ? std::to_string(*plan.existingVersion) : std::string("null")));
  if (plan.migrateFromVersion4) {
    log.info("Migrating to version 5");
    // Must run before the version is written: an exception here skips that write, so the next
    // start finds version 4 and tries again. In portable mode or with an empty function the step
    // is skipped, yet the version still moves to 5.
    if (!portable && enableContextMenu) enableContextMenu();
  }
  if (plan.versionToWrite) prefs.setInt(kVersionKey, *plan.versionToWrite);
  return plan.firstStart;
}

}  // namespace zt::app
