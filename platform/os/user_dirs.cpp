/*
 * Finds the download folder from the environment variable, then user-dirs.dirs, then Downloads
 * under the home folder, then the home folder itself. The file is parsed line by line: one helper
 * takes the quoted value from a matching line, another turns it into an absolute path. A line that
 * fails either step is passed over, so a malformed file leads to the fallbacks and not to an
 * error.
 */
#include "platform/os/user_dirs.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/os/platform_info.h"

namespace zt::platform::os {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUserDirsFile = "user-dirs.dirs";
constexpr const char* kDownloadKey = "XDG_DOWNLOAD_DIR";
constexpr std::string_view kHomeVariable = "$HOME";

void skipBlanks(std::string_view& line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
}

// The value of one line when it is `key = "value"`; backslash escapes the next character.
std::optional<std::string> quotedValue(std::string_view line, std::string_view key) {
  skipBlanks(line);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skipBlanks(line);
  // This also turns away a longer name that merely begins with the key, because its next character
  // is not '='.
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  skipBlanks(line);
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  while (!line.empty() && line.front() != '"') {
    // An escaped quote is pushed without being tested as the end, so a\"b within the quotes reads
    // as a"b.
    if (line.front() == '\\' && line.size() > 1) line.remove_prefix(1);
    value.push_back(line.front());
    line.remove_prefix(1);
  }
  if (line.empty()) return std::nullopt;  // no closing quote
  return value;
}

std::optional<fs::path> folderOf(const std::string& value, const fs::path& home) {
  std::string path;
  if (value.starts_with(kHomeVariable)) {
    const std::string_view rest = std::string_view(value).substr(kHomeVariable.size());
    // "$HOMEX" names another variable, which these files never use.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    // With home /home/u, "$HOME/Get/" becomes /home/u/Get/, and the trimming below drops the last
    // slash.
    path = home.string() + std::string(rest);
  } else if (value.starts_with('/')) {
    path = value;
  } else {
    return std::nullopt;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return fs::path(path);
}

}  // namespace

std::optional<fs::path> parseUserDirsEntry(std::string_view text, std::string_view key,
                                           const fs::path& home) {
  std::optional<fs::path> found;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (std::optional<std::string> value = quotedValue(line, key)) {
      // A later line replaces the result only when its folder is usable; otherwise the earlier one
      // stands.
      if (std::optional<fs::path> folder = folderOf(*value, home)) found = std::move(folder);
    }
  }
  return found;
}

fs::path downloadFolder(const prefs::EnvLookup& env) {
  if (std::optional<std::string> set = env(kDownloadKey); set && !set->empty()) return *set;
  const fs::path home = homeFolder(env);
  std::ifstream file(userConfigHome(env) / kUserDirsFile);
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    if (std::optional<fs::path> named = parseUserDirsEntry(text.str(), kDownloadKey, home)) {
      return *named;
    }
  }
  std::error_code error;
  const fs::path downloads = home / "Downloads";
  // The overload with an error code makes a failed check count as no folder, where the other would
  // throw.
  return fs::is_directory(downloads, error) ? downloads : home;
}

}  // namespace zt::platform::os
