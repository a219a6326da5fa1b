#pragma once
// The two desktop entries the program keeps for the user's session: the autostart entry
// ($XDG_CONFIG_HOME/autostart, started at login) and the send-to entry (an application entry
// accepting files, which file managers offer as an "open with" choice for any file or folder,
// and never as a default opener). Both start the program
// by its full path. Failures throw std::filesystem::filesystem_error (or std::invalid_argument
// for a path a desktop entry cannot hold).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/prefs/settings_location.h"

namespace zt::platform::os {

inline constexpr std::string_view kAutostartFileName = "zentrove.desktop";
// Its own name, so that it never hides a launcher entry installed with the program.
inline constexpr std::string_view kSendToFileName = "zentrove-send-to.desktop";
inline constexpr std::string_view kEntryName = "Zentrove";
inline constexpr std::string_view kStartHiddenArgument = "--hidden";

std::filesystem::path autostartEntryPath(const prefs::EnvLookup& env = prefs::processEnvironment);

// Under $APPDATA when it is set, as the settings are (tests isolate instances that way, and a
// first start there must not add entries to the user's menus); else under $XDG_DATA_HOME.
std::filesystem::path sendToEntryPath(const prefs::EnvLookup& env = prefs::processEnvironment);

// Starts `executable`, followed by " --hidden" when it is to start in the tray.
void writeAutostartEntry(const std::filesystem::path& entry,
                         const std::filesystem::path& executable, bool startHidden);

// Starts `executable` with the chosen files and folders as arguments.
void writeSendToEntry(const std::filesystem::path& entry, const std::filesystem::path& executable);

// The program and arguments the entry runs (field codes kept), or none when there is no
// entry; an entry without an Exec key, or with one that cannot be split, gives an empty list.
// Throws when the entry exists but cannot be read.
std::optional<std::vector<std::string>> readEntryCommand(const std::filesystem::path& entry);

// Whether the entry exists and starts this very program (so an entry left behind by a copy
// that has moved does not count), and whether it starts the program in the tray. Both throw
// when the entry exists but cannot be read.
bool entryStarts(const std::filesystem::path& entry, const std::filesystem::path& executable);
bool entryStartsHidden(const std::filesystem::path& entry);

}  // namespace zt::platform::os
