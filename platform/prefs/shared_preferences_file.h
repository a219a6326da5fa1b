#pragma once
// The settings file as a preferences store: one JSON object, loaded once and rewritten whole
// on every change. Each rewrite goes to a temporary beside the file and is renamed over it, so
// a crash leaves either the old or the new content. The file is created mode 0600 (it holds
// the device's private key), and an exclusive lock beside it keeps a second process off the
// same settings for as long as the store lives.

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/prefs/preferences_store.h"

namespace zt::platform::prefs {

// Another process holds the settings open; the caller decides what to tell the user.
class SettingsInUseError : public std::runtime_error {
 public:
  explicit SettingsInUseError(const std::filesystem::path& file);
  const std::filesystem::path& file() const { return _file; }

 private:
  std::filesystem::path _file;
};

class SharedPreferencesFile : public PreferencesStore {
 public:
  // Touches no file; the first getAll, setValue or remove opens the store (see open()).
  explicit SharedPreferencesFile(std::filesystem::path file, bool beautify = false,
                                 NoticeSink notices = {});
  ~SharedPreferencesFile() override;

  SharedPreferencesFile(const SharedPreferencesFile&) = delete;
  SharedPreferencesFile& operator=(const SharedPreferencesFile&) = delete;

  const std::filesystem::path& file() const { return _file; }
  bool beautify() const { return _beautify; }

  // Beside the settings file: the write-in-progress copy and the lock.
  std::filesystem::path tempFile() const;
  std::filesystem::path lockFile() const;

  bool exists() const override;
  PrefsMap getAll() override;
  void setValue(const std::string& prefixedKey, const Json& value) override;
  void remove(const std::string& prefixedKey) override;

  // Creates missing folders (mode 0700), takes the lock (SettingsInUseError when another
  // holder has it), promotes a complete temporary left by a crash when the file itself is
  // missing, and loads the file. Content that is not a JSON object is renamed aside, never
  // deleted; members holding null are dropped one by one. Runs once; later calls do nothing.
  void open();

 private:
  void openLocked();
  void takeLock(const std::filesystem::path& folder);
  void recoverTemporary(const std::filesystem::path& folder);
  PrefsMap load(const std::filesystem::path& folder);
  void moveAside(const std::filesystem::path& folder, const std::string& reason);
  void write(const PrefsMap& map);
  void notify(NoticeLevel level, std::string message, std::string error = {}) const;

  std::filesystem::path _file;
  bool _beautify;
  NoticeSink _notices;
  std::mutex _mutex;
  int _lockFd = -1;
  std::optional<PrefsMap> _cache;
};

// Marks portable mode: settings beside the program, written indented. Adds nothing else.
class SharedPreferencesPortable final : public SharedPreferencesFile {
 public:
  explicit SharedPreferencesPortable(std::filesystem::path file, NoticeSink notices = {})
      : SharedPreferencesFile(std::move(file), /*beautify=*/true, std::move(notices)) {}
};

// Whether the store is the portable one.
bool isPortableStore(const PreferencesStore& store);

}  // namespace zt::platform::prefs
