/*
 * Writes, extends and renames the stores' files, turning failures into filesystem_error.
 * Whole-file writes and renames go through platform/os, while appendDurably works on a descriptor
 * itself: it opens the file, mends a cut last line, writes, syncs and closes, in that order.
 */
#include "app/provider/chat/store/chat_store_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os/unique_fd.h"

namespace zt::app::chat_store_file {
namespace fs = std::filesystem;

void writeAtomically(const fs::path& target, std::string_view content) {
  writeAtomically(target, [content](const platform::os::PieceWriter& write) { write(content); });
}

void writeAtomically(const fs::path& target,
                     const std::function<void(const platform::os::PieceWriter&)>& produce) {
  if (std::error_code ec = platform::os::writeAtomically(target, produce)) {
    throw fs::filesystem_error("Cannot sync the chat store folder", target.parent_path(), ec);
  }
}

void appendDurably(const fs::path& file, std::string_view text) {
  const auto fail = [&file](const char* what) {
    throw fs::filesystem_error(what, file, std::error_code(errno, std::generic_category()));
  };
  // O_APPEND puts each write at the current end of the file, O_NOFOLLOW refuses a symbolic link as
  // the last path component, and read access is needed for the look at the last byte below.
  platform::os::UniqueFd fd(
      ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) fail("Cannot open the chat store file");
  // A line that a crash cut short is ended first: the new one must not be glued onto it.
  std::string ended;
  if (const off_t size = ::lseek(fd.get(), 0, SEEK_END); size > 0) {
    char last = 0;
    if (::pread(fd.get(), &last, 1, size - 1) != 1) fail("Cannot read the chat store file");
    if (last != '\n') {
      ended.reserve(text.size() + 1);
      ended += '\n';
      ended += text;
      text = ended;
    }
  }
  // A write may take fewer bytes than asked, so the loop drops what was taken and goes on with the
  // rest; an interrupted call is tried again.
  while (!text.empty()) {
    const ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("Cannot write the chat store file");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Success is reported once the data has reached the disk, so a caller may rely on the line after
  // a return.
  if (::fdatasync(fd.get()) != 0) fail("Cannot sync the chat store file");
  if (fd.close() != 0) fail("Cannot write the chat store file");
}

void promote(const fs::path& temp, const fs::path& target) {
  platform::os::renameDurably(temp, target);
}

fs::path setAside(const fs::path& file, std::int64_t epochMillis) {
  fs::path aside = file;
  aside += ".corrupt." + std::to_string(epochMillis);
  platform::os::renameDurably(file, aside);
  return aside;
}

}  // namespace zt::app::chat_store_file
