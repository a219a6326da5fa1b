/*
 * Keeps a settings map in one JSON file, cached in memory once opened and written out whole for
 * each change. The first call that needs the map makes the folders, takes the lock, restores a
 * complete temporary if the file is gone, and loads the file. The lock comes before the last two
 * because they may rename files. Content that cannot be used is moved aside and the map starts
 * empty. Changes are made on a copy that replaces the cache only after it is written, so a failed
 * write leaves the cache unchanged.
 */
#include "platform/prefs/shared_preferences_file.h"

#include "platform/json/mapper.h"
#include "platform/os/private_file.h"
#include "platform/os/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zt::platform::prefs {
namespace fs = std::filesystem;
namespace os = platform::os;
using os::UniqueFd;
namespace {

constexpr mode_t kFileMode = 0600;    // the file holds the device's private key
// Must equal the suffix in private_file.h: writeAtomically names its temporary with that one, and
// recoverTemporary looks for it with this one.
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kAsideInfix = ".damaged-";

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path, int err = errno) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::system_category()));
}

fs::path folderOf(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

fs::path besideFile(const fs::path& file, std::string_view suffix) {
  fs::path result = file;
  result += std::string(suffix);
  return result;
}

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The depth limit of peer JSON: a deeper value would exhaust the stack when it is written back.
PrefsMap parseSettings(std::string_view text) {
  return platform::json::parseJson(text);
}

// Gives nothing both for text that does not parse and for valid JSON of another kind, such as []
// or 5.
std::optional<PrefsMap> parseObject(const std::string& text) {
  try {
    PrefsMap parsed = parseSettings(text);
    if (parsed.is_object()) return parsed;
  } catch (const platform::json::MappingError&) {
  }
  return std::nullopt;
}

// The fields have a fixed width and run from year to second, so names carrying the stamp sort by
// time.
std::string utcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

SettingsInUseError::SettingsInUseError(const fs::path& file)
    : std::runtime_error("The settings file " + file.string() +
                         " is in use by another Zentrove process"),
      _file(file) {}

// Touches no file: the folders, the lock and the load wait for openLocked.
SharedPreferencesFile::SharedPreferencesFile(fs::path file, bool beautify, NoticeSink notices)
    : _file(std::move(file)), _beautify(beautify), _notices(std::move(notices)) {}

SharedPreferencesFile::~SharedPreferencesFile() {
  // Closing the descriptor ends the lock, while the lock file stays on disk. Deleting it could let
  // two processes each lock a different file of that name.
  if (_lockFd >= 0) ::close(_lockFd);
}

fs::path SharedPreferencesFile::tempFile() const {
  return besideFile(_file, kTempSuffix);
}

fs::path SharedPreferencesFile::lockFile() const {
  return besideFile(_file, kLockSuffix);
}

// Neither opens nor locks, so it can be asked before a store is chosen; a failed check counts as
// absent.
bool SharedPreferencesFile::exists() const {
  std::error_code ec;
  return fs::exists(_file, ec);
}

PrefsMap SharedPreferencesFile::getAll() {
  std::lock_guard lock(_mutex);
  openLocked();
  return *_cache;
}

void SharedPreferencesFile::setValue(const std::string& prefixedKey, const Json& value) {
  if (value.is_null()) {
    // A null member would be dropped at the next load; removal is the way to clear a key.
    throw std::invalid_argument("A setting cannot hold null: " + prefixedKey);
  }
  std::lock_guard lock(_mutex);
  openLocked();
  PrefsMap next = *_cache;
  next[prefixedKey] = value;
  write(next);
  _cache = std::move(next);
}

void SharedPreferencesFile::remove(const std::string& prefixedKey) {
  std::lock_guard lock(_mutex);
  openLocked();
  PrefsMap next = *_cache;
  // Erasing an absent key changes nothing in the map, but the file is still written again.
  next.erase(prefixedKey);
  write(next);
  _cache = std::move(next);
}

void SharedPreferencesFile::open() {
  std::lock_guard lock(_mutex);
  openLocked();
}

// The caller holds _mutex. A filled _cache marks the store as open, so after a failure the next
// call goes through all the steps again.
void SharedPreferencesFile::openLocked() {
  if (_cache) return;
  const fs::path folder = folderOf(_file);
  os::makePrivateFolders(folder);
  takeLock(folder);
  // The lock is given up on failure because a retry opens the lock file anew, and that second
  // descriptor would conflict with the one still held.
  try {
    recoverTemporary(folder);
    _cache = load(folder);
  } catch (...) {
    ::close(std::exchange(_lockFd, -1));
    throw;
  }
}

void SharedPreferencesFile::takeLock(const fs::path& folder) {
  const fs::path path = lockFile();
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
  if (fd.get() < 0) throwErrno("Cannot open the settings lock", path);
  // flock belongs to this open file description: a second open, even in this process,
  // conflicts, and the lock ends with the descriptor (also when the process dies).
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // LOCK_NB makes flock fail at once with this code when another descriptor holds the lock, so
    // the user gets an answer instead of a program that hangs.
    if (errno == EWOULDBLOCK) throw SettingsInUseError(_file);
    throwErrno("Cannot lock the settings", path);
  }
  // Ownership leaves the guard only once the lock is held; on the throws above the guard closes
  // the descriptor.
  _lockFd = fd.release();
}

void SharedPreferencesFile::recoverTemporary(const fs::path& folder) {
  std::error_code ec;
  // If the check itself fails, the file may still be there, and renaming the temporary over it
  // could destroy good settings.
  if (fs::exists(_file, ec) || ec) return;
  const fs::path temp = tempFile();
  std::optional<std::string> content = os::readIfExists(temp);
  // Only a complete write parses; a torn one stays where the next write overwrites it.
  if (!content || !parseObject(*content)) return;
  if (::rename(temp.c_str(), _file.c_str()) != 0) {
    throwErrno("Cannot restore the settings file", temp);
  }
  if (std::error_code ec = os::trySyncFolder(folder)) {
    throwErrno("Cannot sync the settings folder", folder, ec.value());
  }
  notify(NoticeLevel::warning, "Settings restored from an unfinished write: " + _file.string());
}

PrefsMap SharedPreferencesFile::load(const fs::path& folder) {
  std::optional<std::string> content = os::readIfExists(_file);
  // An empty or blank file counts as having no settings yet; it stays where it is and is not
  // reported as damaged.
  if (!content || isBlank(*content)) return PrefsMap::object();

  PrefsMap parsed;
  try {
    parsed = parseSettings(*content);
  } catch (const platform::json::MappingError& e) {
    // Moving the file frees its name, so the next write starts a new one and the unreadable text
    // is kept.
    moveAside(folder, e.what());
    return PrefsMap::object();
  }
  if (!parsed.is_object()) {
    moveAside(folder,
              std::string("the file holds a JSON ") + parsed.type_name() + " instead of an object");
    return PrefsMap::object();
  }

  // The keys are gathered first because erasing a member would invalidate the iterators of the
  // running loop.
  std::vector<std::string> nulls;
  for (const auto& [key, value] : parsed.items()) {
    if (value.is_null()) nulls.push_back(key);
  }
  for (const std::string& key : nulls) {
    parsed.erase(key);
    notify(NoticeLevel::warning, "Dropped the setting " + key + ", which held null");
  }
  return parsed;
}

void SharedPreferencesFile::moveAside(const fs::path& folder, const std::string& reason) {
  fs::path aside = besideFile(_file, std::string(kAsideInfix) + utcStamp());
  std::error_code ec;
  // rename would replace an existing file, so a free name is sought: the first try has the stamp
  // alone, the next ones end in -2, -3 and so on.
  for (int n = 2; fs::exists(aside, ec); ++n) {
    aside = besideFile(_file, std::string(kAsideInfix) + utcStamp() + "-" + std::to_string(n));
  }
  if (::rename(_file.c_str(), aside.c_str()) != 0) {
    throwErrno("Cannot move the damaged settings file aside", _file);
  }
  if (std::error_code ec = os::trySyncFolder(folder)) {
    throwErrno("Cannot sync the settings folder", folder, ec.value());
  }
  notify(NoticeLevel::severe,
         "The settings file could not be read and was moved to " + aside.string(), reason);
}

void SharedPreferencesFile::write(const PrefsMap& map) {
  // Encode first: text that is not valid UTF-8 fails here, before any file is touched.
  const std::string text = _beautify ? map.dump(2) : map.dump();
  // Failures before or during the rename throw out of here. A failed folder sync must not, because
  // the file already has the new content and the callers still have to update the cache to match
  // it.
  if (std::error_code ec = os::writeAtomically(_file, text)) {
    // The new content is in place; only its durability across a power cut is in doubt.
    notify(NoticeLevel::warning, "Cannot sync the settings folder", ec.message());
  }
}

// Runs while _mutex is held, as it is reached through openLocked or write, so a sink must not call
// back into this store.
void SharedPreferencesFile::notify(NoticeLevel level, std::string message,
                                   std::string error) const {
  if (_notices) _notices(Notice{level, std::move(message), std::move(error)});
}

// The pointer form of the cast gives null for another store type instead of throwing; a class
// derived from the portable store counts as portable too.
bool isPortableStore(const PreferencesStore& store) {
  return dynamic_cast<const SharedPreferencesPortable*>(&store) != nullptr;
}

}  // namespace zt::platform::prefs
