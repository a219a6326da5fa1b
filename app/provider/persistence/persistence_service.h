#pragma once
// The one object through which the program reads and writes what it keeps on disk. Made once
// per process by `initialize`, which opens the settings file, brings it to the current store
// version and creates the values every later part takes for granted (show token, alias,
// device certificate, colour scheme). `initialize` blocks (key generation, fsync): run it off
// the core loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/provider/persistence/settings_keys.h"
#include "app/util/default_alias.h"
#include "platform/crypto/stored_security_context.h"
#include "platform/prefs/preferences.h"
#include "platform/prefs/settings_location.h"

namespace zt::app {

struct PersistenceInitOptions {
  // The system supplies accent colours, so the "system" colour scheme is a valid choice.
  bool dynamicColorsAvailable = false;
  // Where the portable settings file would be; defaults to the program's folder.
  std::optional<std::filesystem::path> executableFolder;
  platform::prefs::EnvLookup env = platform::prefs::processEnvironment;
  // Creates the send-to entry when a version 4 store migrates (not in portable mode).
  std::function<void()> enableContextMenu;
  // The alias-generator texts of the current language; English when unset.
  const AliasGeneratorTexts* aliasTexts = nullptr;
  // Makes the device identity; tests pass a cached one (key generation is slow).
  std::function<platform::crypto::StoredSecurityContext()> generateSecurityContext;
};

class PersistenceService {
public:
  // Throws on anything that must end the start: a settings file in use by another process, a
  // value of the wrong kind, a failing write.
  static std::unique_ptr<PersistenceService> initialize(PersistenceInitOptions options = {});

  bool isFirstAppStart() const { return _firstAppStart; }
  bool isPortableMode() const { return _portable; }
  const std::filesystem::path& settingsFile() const { return _settingsFile; }

  StoredSettings& settings() { return _settings; }
  const StoredSettings& settings() const { return _settings; }
  platform::prefs::Preferences& preferences() { return *_prefs; }

  // The device identity as stored.
  platform::crypto::StoredSecurityContext securityContext() const;

  // A fresh default alias from `deviceModel` (the stored model when absent), stored as not
  // chosen by the user; returns it.
  std::string regenerateDefaultAlias(const std::optional<std::string>& deviceModel);

private:
  PersistenceService(std::unique_ptr<platform::prefs::Preferences> prefs, bool firstAppStart,
                     bool portable, std::filesystem::path settingsFile,
                     platform::prefs::EnvLookup env);

  std::unique_ptr<platform::prefs::Preferences> _prefs;
  StoredSettings _settings;
  bool _firstAppStart;
  bool _portable;
  std::filesystem::path _settingsFile;
  platform::prefs::EnvLookup _env;
};

}  // namespace zt::app
