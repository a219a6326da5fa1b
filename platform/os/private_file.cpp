/*
 * Writes, reads, renames and deletes files through POSIX calls and turns errno into exceptions. A
 * write makes the folders, fills the temporary, syncs it, renames it over the target and syncs the
 * folder. The order matters: a rename that reached the disk before the data could leave a
 * truncated file after a crash. Nothing here locks, and two writers of one target would share its
 * temporary, so callers have to take turns.
 */
#include "platform/os/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/os/unique_fd.h"

namespace zt::platform::os {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteChunk = 64 * 1024;

// The default argument reads errno at the call, so nothing that may change errno belongs between
// the failing call and this one.
[[noreturn]] void throwErrno(const std::string& what, const fs::path& path, int err = errno) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::system_category()));
}

// A bare name such as "a.json" has an empty parent, which open() cannot take, so the current
// folder stands in.
fs::path folderOf(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

void writeAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("Cannot write the file", path);
    }
    // A write may accept only a part: when 60 of 100 bytes are taken, the other 40 go round again.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void syncFolderOrThrow(const fs::path& folder) {
  if (std::error_code ec = trySyncFolder(folder)) {
    throw fs::filesystem_error("Cannot sync the folder", folder, ec);
  }
}

}  // namespace

fs::path tempPathOf(const fs::path& target) {
  fs::path temp = target;
  temp += std::string(kTempSuffix);
  return temp;
}

std::error_code trySyncFolder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return {errno, std::system_category()};
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return {errno, std::system_category()};
  return {};
}

void makePrivateFolders(const fs::path& folder) {
  std::vector<fs::path> missing;
  // Collects from the deepest folder upwards: when only /a exists, /a/b/c yields /a/b/c and then
  // /a/b, and the reversed loop below creates /a/b first.
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    // The root is its own parent and would keep the walk going for ever.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may have created the folder since the check above, so EEXIST is no failure.
    if (::mkdir(it->c_str(), kFolderMode) != 0 && errno != EEXIST) {
      throwErrno("Cannot create the folder", *it);
    }
  }
}

std::optional<std::string> readIfExists(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Just a missing file reads as nothing; a refused or failed read throws, so that it is not
    // taken for an absent file.
    if (errno == ENOENT) return std::nullopt;
    throwErrno("Cannot read the file", file);
  }
  std::string content;
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("Cannot read the file", file);
    }
    if (n == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return content;
}

std::error_code writeAtomically(const fs::path& target, std::string_view content) {
  return writeAtomically(target, [content](const PieceWriter& write) { write(content); });
}

std::error_code writeAtomically(const fs::path& target,
                                const std::function<void(const PieceWriter&)>& produce) {
  const fs::path folder = folderOf(target);
  makePrivateFolders(folder);
  const fs::path temp = tempPathOf(target);
  try {
    UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (fd.get() < 0) throwErrno("Cannot create the file", temp);
    // A temporary left by an older run may carry a wider mode.
    if (::fchmod(fd.get(), kFileMode) != 0) throwErrno("Cannot protect the file", temp);
    // Small pieces are gathered into writes of a useful size.
    std::string pending;
    const auto flush = [&] {
      writeAll(fd.get(), pending, temp);
      pending.clear();
    };
    produce([&](std::string_view piece) {
      // With 60 KiB pending, a 10 KiB piece first flushes and then starts the next batch. A piece
      // of a whole chunk or more goes out directly, and pending is empty by then, so the order of
      // the bytes is kept.
      if (pending.size() + piece.size() > kWriteChunk) flush();
      if (piece.size() >= kWriteChunk) {
        writeAll(fd.get(), piece, temp);
      } else {
        pending += piece;
      }
    });
    flush();
    if (::fsync(fd.get()) != 0) throwErrno("Cannot write the file", temp);
    // Closing before the rename lets a late write error still leave the old target in place.
    if (fd.close() != 0) throwErrno("Cannot write the file", temp);
    if (::rename(temp.c_str(), target.c_str()) != 0) throwErrno("Cannot replace the file", target);
  } catch (...) {
    // Nothing half-written stays behind to be mistaken for a newer copy.
    std::error_code ignored;
    // If a folder holds the temporary's name, open has failed on it; fs::remove would delete that
    // folder if it were empty.
    if (!fs::is_directory(temp, ignored)) fs::remove(temp, ignored);
    throw;
  }
  return trySyncFolder(folder);
}

void renameDurably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throwErrno("Cannot rename the file", from);
  syncFolderOrThrow(folderOf(to));
}

bool removeIfExists(const fs::path& file) {
  if (::unlink(file.c_str()) == 0) {
    syncFolderOrThrow(folderOf(file));
    return true;
  }
  if (errno == ENOENT) return false;
  throwErrno("Cannot delete the file", file);
}

}  // namespace zt::platform::os
