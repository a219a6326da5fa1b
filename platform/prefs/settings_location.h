#pragma once
// Where the settings file lives. A "settings.json" beside the program selects portable mode
// (its mere existence counts, even empty or damaged); otherwise the per-user file is
// $APPDATA/Zentrove/settings.json when APPDATA is set, else under $XDG_CONFIG_HOME, else
// under ~/.config.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/prefs/preferences_store.h"
#include "platform/prefs/shared_preferences_file.h"

namespace zt::platform::prefs {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kSettingsFolderName = "Zentrove";

// Reads one environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> processEnvironment(const char* name);

// The folder of the running executable.
std::filesystem::path executableFolder();

std::filesystem::path portableSettingsPath(const std::filesystem::path& executableFolder);
// Empty variables count as unset; a relative XDG_CONFIG_HOME is ignored, as XDG asks.
std::filesystem::path userSettingsFolder(const EnvLookup& env = processEnvironment);
std::filesystem::path userSettingsPath(const EnvLookup& env = processEnvironment);

// Builds the store for this process: the portable one when its file exists (with the info
// notice "Using portable settings."), else the per-user one. Opens nothing yet.
std::unique_ptr<SharedPreferencesFile> chooseSettingsStore(
    const std::filesystem::path& executableFolder, const EnvLookup& env = processEnvironment,
    NoticeSink notices = {});

}  // namespace zt::platform::prefs
