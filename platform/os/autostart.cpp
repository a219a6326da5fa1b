#include "platform/os/autostart.h"

#include <algorithm>
#include <stdexcept>

#include "platform/os/desktop_entry.h"
#include "platform/os/platform_info.h"
#include "platform/os/private_file.h"

namespace zt::platform::os {
namespace fs = std::filesystem;
namespace {

void writeEntry(const fs::path& entry, const DesktopEntryKeys& keys) {
  // The content is in place even when syncing the folder fails; a lost entry after a power cut
  // is only a switch to turn on again.
  (void)writeAtomically(entry, formatDesktopEntry(keys));
}

}  // namespace

fs::path autostartEntryPath(const prefs::EnvLookup& env) {
  return userConfigHome(env) / "autostart" / kAutostartFileName;
}

fs::path sendToEntryPath(const prefs::EnvLookup& env) {
  if (std::optional<std::string> appData = env("APPDATA"); appData && !appData->empty()) {
    return fs::path(*appData) / "applications" / kSendToFileName;
  }
  return userDataHome(env) / "applications" / kSendToFileName;
}

void writeAutostartEntry(const fs::path& entry, const fs::path& executable, bool startHidden) {
  std::vector<std::string> arguments;
  if (startHidden) arguments.emplace_back(kStartHiddenArgument);
  writeEntry(entry, {{"Type", "Application"},
                     {"Name", std::string(kEntryName)},
                     {"Exec", execCommandLine(executable.string(), arguments)},
                     {"Terminal", "false"}});
}

void writeSendToEntry(const fs::path& entry, const fs::path& executable) {
  // No MimeType: a desktop with no default for a type (folders under xdg-mime's own lookup,
  // unknown binary files under GLib) would make any entry claiming it the default opener. An
  // application that takes files is still offered by every file manager's "open with" chooser,
  // which lists only entries that are displayed.
  writeEntry(entry, {{"Type", "Application"},
                     {"Name", std::string(kEntryName)},
                     {"Exec", execCommandLine(executable.string(), {"%F"})},
                     {"Terminal", "false"}});
}

std::optional<std::vector<std::string>> readEntryCommand(const fs::path& entry) {
  std::optional<std::string> text = readIfExists(entry);
  if (!text) return std::nullopt;
  const std::map<std::string, std::string> keys = parseDesktopEntry(*text);
  auto exec = keys.find("Exec");
  if (exec == keys.end()) return std::vector<std::string>{};
  try {
    // Field codes stay as they are: "%F" is an argument here, not a file list.
    return splitExecCommandLine(exec->second, {"%F"});
  } catch (const std::invalid_argument&) {
    return std::vector<std::string>{};
  }
}

bool entryStarts(const fs::path& entry, const fs::path& executable) {
  std::optional<std::vector<std::string>> command = readEntryCommand(entry);
  return command && !command->empty() && command->front() == executable.string();
}

bool entryStartsHidden(const fs::path& entry) {
  std::optional<std::vector<std::string>> command = readEntryCommand(entry);
  if (!command || command->empty()) return false;
  // An argument of its own: an install folder named "x--hidden" does not count.
  return std::find(command->begin() + 1, command->end(), kStartHiddenArgument) != command->end();
}

}  // namespace zt::platform::os
