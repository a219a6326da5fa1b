#pragma once
// Facts about this installation and user that the desktop integration needs: the running
// program and the per-user folders the XDG base-directory rules name.

#include <filesystem>

#include "platform/prefs/settings_location.h"

namespace zt::platform::os {

// The full path of the running program. Throws std::filesystem::filesystem_error when the
// system cannot tell.
std::filesystem::path executablePath();

// $HOME, else the home folder of the user's account. Throws std::runtime_error without one.
std::filesystem::path homeFolder(const prefs::EnvLookup& env = prefs::processEnvironment);

// $XDG_CONFIG_HOME, else ~/.config; $XDG_DATA_HOME, else ~/.local/share. Empty or relative
// variables are ignored, as the rules ask.
std::filesystem::path userConfigHome(const prefs::EnvLookup& env = prefs::processEnvironment);
std::filesystem::path userDataHome(const prefs::EnvLookup& env = prefs::processEnvironment);

}  // namespace zt::platform::os
