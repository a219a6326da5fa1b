#pragma once
// A settings file in a fresh folder, opened as the program opens it, with helpers that read
// and write the file's members without the key prefix.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/provider/persistence/settings_keys.h"
#include "platform/prefs/preferences.h"
#include "platform/prefs/shared_preferences_file.h"
#include "tests/support/temp_folder.h"

namespace zt::app {

class SettingsFixture : public ::testing::Test {
 protected:
  using Json = platform::prefs::Json;

  std::filesystem::path file() const { return _folder / "settings.json"; }

  // Replaces the file with these members, each given the key prefix.
  void writeMembers(const Json& members) {
    Json prefixed = Json::object();
    for (const auto& [key, value] : members.items()) {
      prefixed[std::string(platform::prefs::Preferences::kKeyPrefix) + key] = value;
    }
    testing::writeText(file(), prefixed.dump());
  }

  // The file's members without the prefix.
  Json fileMembers() const {
    Json members = Json::object();
    std::string text = testing::readText(file());
    if (text.empty()) return members;
    const auto prefix = platform::prefs::Preferences::kKeyPrefix;
    const Json parsed = Json::parse(text);
    for (const auto& [key, value] : parsed.items()) {
      EXPECT_TRUE(key.starts_with(prefix)) << key;
      members[key.substr(prefix.size())] = value;
    }
    return members;
  }

  // Closes the settings first: the store's lock admits one holder at a time.
  void open() {
    _settings.reset();
    _prefs.reset();
    _prefs = std::make_unique<platform::prefs::Preferences>(
        std::make_shared<platform::prefs::SharedPreferencesFile>(file()));
    _settings = std::make_unique<StoredSettings>(*_prefs);
  }

  void reopen() { open(); }

  platform::prefs::Preferences& prefs() { return *_prefs; }
  StoredSettings& settings() { return *_settings; }

 private:
  testing::TempFolder _folder;
  std::unique_ptr<platform::prefs::Preferences> _prefs;
  std::unique_ptr<StoredSettings> _settings;
};

}  // namespace zt::app
