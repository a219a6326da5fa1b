#pragma once
// The user's special folders as the desktop names them: the XDG_*_DIR lines of user-dirs.dirs
// under $XDG_CONFIG_HOME (the file xdg-user-dirs writes, in the user's language), read the way
// desktop libraries read them: a double-quoted value, absolute or starting with $HOME.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/prefs/settings_location.h"

namespace zt::platform::os {

// The folder that the line `key="..."` of a user-dirs.dirs text names, the last such line
// winning; none for a missing or malformed one. "$HOME" is replaced by home.
std::optional<std::filesystem::path> parseUserDirsEntry(std::string_view text, std::string_view key,
                                                        const std::filesystem::path& home);

// Where received files go by default: $XDG_DOWNLOAD_DIR, else the download folder that
// user-dirs.dirs names (whether it exists or not), else ~/Downloads when it exists, else the
// home folder. Throws std::runtime_error without a home folder.
std::filesystem::path downloadFolder(const prefs::EnvLookup& env = prefs::processEnvironment);

}  // namespace zt::platform::os
