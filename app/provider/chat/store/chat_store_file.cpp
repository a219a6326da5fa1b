#include "app/provider/chat/store/chat_store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace zt::app::chat_store_file {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr std::size_t kReadChunk = 64 * 1024;

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path, int err = errno) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::system_category()));
}

class Fd {
 public:
  explicit Fd(int fd) : _fd(fd) {}
  ~Fd() {
    if (_fd >= 0) ::close(_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return _fd; }
  // Closes now, so that a failing close (a delayed write error) is seen.
  int close() { return ::close(std::exchange(_fd, -1)); }

 private:
  int _fd;
};

fs::path folderOf(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

void syncFolder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throwErrno("Cannot open the chat store folder", folder);
  // Some file systems cannot sync a folder; the rename itself has happened.
  if (::fsync(fd.get()) != 0 && errno != EINVAL)
    throwErrno("Cannot sync the chat store folder", folder);
}

void writeAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("Cannot write the chat store file", path);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

fs::path tempPathOf(const fs::path& target) {
  fs::path temp = target;
  temp += std::string(kTempSuffix);
  return temp;
}

void makePrivateFolders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kFolderMode) != 0 && errno != EEXIST) {
      throwErrno("Cannot create the chat store folder", *it);
    }
  }
}

std::optional<std::string> readIfExists(const fs::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno("Cannot read the chat store file", file);
  }
  std::string content;
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("Cannot read the chat store file", file);
    }
    if (n == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return content;
}

void writeAtomically(const fs::path& target, std::string_view content) {
  const fs::path folder = folderOf(target);
  makePrivateFolders(folder);
  const fs::path temp = tempPathOf(target);
  try {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
    if (fd.get() < 0) throwErrno("Cannot create the chat store file", temp);
    // An older temporary may have been created with other permissions.
    if (::fchmod(fd.get(), kFileMode) != 0) throwErrno("Cannot protect the chat store file", temp);
    writeAll(fd.get(), content, temp);
    if (::fsync(fd.get()) != 0) throwErrno("Cannot write the chat store file", temp);
    if (fd.close() != 0) throwErrno("Cannot write the chat store file", temp);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      throwErrno("Cannot replace the chat store file", target);
    }
  } catch (const fs::filesystem_error&) {
    // Nothing half-written stays behind to be mistaken for a newer copy.
    ::unlink(temp.c_str());
    throw;
  }
  syncFolder(folder);
}

void promote(const fs::path& temp, const fs::path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    throwErrno("Cannot restore the chat store file", target);
  }
  syncFolder(folderOf(target));
}

fs::path setAside(const fs::path& file, std::int64_t epochMillis) {
  fs::path aside = file;
  aside += ".corrupt." + std::to_string(epochMillis);
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    throwErrno("Cannot set the damaged chat store file aside", file);
  }
  syncFolder(folderOf(file));
  return aside;
}

bool removeIfExists(const fs::path& file) {
  if (::unlink(file.c_str()) == 0) {
    syncFolder(folderOf(file));
    return true;
  }
  if (errno == ENOENT) return false;
  throwErrno("Cannot delete the chat store file", file);
}

}  // namespace zt::app::chat_store_file
