/*
 * Finds the running program and the user's folders from the /proc link, the environment and the
 * account database. The config and data lookups share one test for a usable variable and otherwise
 * build on the home folder, so they throw only when both are lacking. Nothing is created or
 * cached.
 */
#include "platform/os/platform_info.h"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zt::platform::os {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> absoluteVariable(const prefs::EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

}  // namespace

fs::path executablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw fs::filesystem_error("Cannot find the running executable", "/proc/self/exe", ec);
  return exe;
}

fs::path homeFolder(const prefs::EnvLookup& env) {
  if (std::optional<std::string> home = env("HOME"); home && !home->empty()) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    // The strings of the entry live in buf, so the path has to be built here, before buf is
    // destroyed.
    return found->pw_dir;
  }
  throw std::runtime_error("Cannot find the home folder: HOME is not set");
}

fs::path userConfigHome(const prefs::EnvLookup& env) {
  // With HOME=/home/u, a value of "conf" is relative and gives /home/u/.config, while "/conf" is
  // returned unchanged.
  if (auto xdg = absoluteVariable(env, "XDG_CONFIG_HOME")) return *xdg;
  return homeFolder(env) / ".config";
}

fs::path userDataHome(const prefs::EnvLookup& env) {
  if (auto xdg = absoluteVariable(env, "XDG_DATA_HOME")) return *xdg;
  return homeFolder(env) / ".local" / "share";
}

}  // namespace zt::platform::os
