/*
 * Works out the path of the settings file and builds the store for it. A file beside the program
 * wins; otherwise the per-user folder comes from APPDATA, an absolute XDG_CONFIG_HOME or .config
 * in the home folder, in that order. The path functions only compose names, so the folder they
 * return need not exist.
 */
#include "platform/prefs/settings_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zt::platform::prefs {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> nonEmpty(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

fs::path homeFolder(const EnvLookup& env) {
  if (auto home = nonEmpty(env, "HOME")) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, and the fixed size serves then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 for a user without an entry and leaves found null, so both have to
  // be tested.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return found->pw_dir;
  }
  throw std::runtime_error("Cannot find a folder for the settings: HOME is not set");
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

fs::path executableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw fs::filesystem_error("Cannot find the running executable", "/proc/self/exe", ec);
  // Linux appends " (deleted)" to the link of a removed executable; taking the parent drops that
  // along with the name.
  return exe.parent_path();
}

fs::path portableSettingsPath(const fs::path& executableFolder) {
  return executableFolder / kSettingsFileName;
}

fs::path userSettingsFolder(const EnvLookup& env) {
  if (auto appData = nonEmpty(env, "APPDATA")) return fs::path(*appData) / kSettingsFolderName;
  if (auto xdg = nonEmpty(env, "XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / kSettingsFolderName;
  }
  return homeFolder(env) / ".config" / kSettingsFolderName;
}

fs::path userSettingsPath(const EnvLookup& env) {
  return userSettingsFolder(env) / kSettingsFileName;
}

std::unique_ptr<SharedPreferencesFile> chooseSettingsStore(const fs::path& executableFolder,
                                                           const EnvLookup& env,
                                                           NoticeSink notices) {
  // The sink is copied here, not moved, because the per-user store below may still need it.
  auto portable =
      std::make_unique<SharedPreferencesPortable>(portableSettingsPath(executableFolder), notices);
  if (portable->exists()) {
    if (notices) notices(Notice{NoticeLevel::info, "Using portable settings.", {}});
    return portable;
  }
  return std::make_unique<SharedPreferencesFile>(userSettingsPath(env), /*beautify=*/false,
                                                 std::move(notices));
}

}  // namespace zt::platform::prefs
