/*
 * Makes CrossFile records from paths, picked files, installed packages and whole folders. Each
 * route goes through statFile, so a missing file throws instead of yielding a record. The convert
 * functions do their file access on the thread that awaits them, whereas
 * readDirectoryForSendOffLoop moves a whole folder walk to the blocking pool.
 */
#include "app/provider/selection/cross_file_converters.h"

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>

#include "app/provider/selection/file_path_helpers.h"
#include "app/util/blocking_pool_provider.h"
#include "common/model/dto/file_type.h"
#include "platform/codec/base64.h"
#include "platform/state/container.h"

namespace zt::app {

namespace fs = std::filesystem;
using platform::json::Timestamp;

namespace {

// Nanoseconds are cut to whole microseconds: 5 s and 1,999 ns give 5.000001 s.
Timestamp toTimestamp(const struct timespec& time) {
  return Timestamp(std::chrono::seconds(time.tv_sec) +
                   std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::nanoseconds(time.tv_nsec)));
}

struct FileFacts {
  std::int64_t size = 0;
  Timestamp modified{};
  Timestamp accessed{};
};

// Follows links; throws the file system's error for a file that is missing or unreadable.
FileFacts statFile(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw fs::filesystem_error("Cannot read file", path,
                               std::error_code(errno, std::generic_category()));
  }
  if (S_ISDIR(info.st_mode)) {
    throw fs::filesystem_error("Cannot read file", path,
                               std::make_error_code(std::errc::is_a_directory));
  }
  return FileFacts{.size = static_cast<std::int64_t>(info.st_size),
                   .modified = toTimestamp(info.st_mtim),
                   .accessed = toTimestamp(info.st_atim)};
}

CrossFile fromDisk(const std::string& path, std::string name) {
  const FileFacts facts = statFile(path);
  CrossFile file;
  // The type must be guessed before the next line moves name away.
  file.fileType = guessFileType(name);
  file.name = std::move(name);
  file.size = facts.size;
  file.path = path;
  file.lastModified = facts.modified;
  file.lastAccessed = facts.accessed;
  return file;
}

std::string folderName(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // A trailing slash leaves an empty last part, so the parent is taken: "/home/docs/" gives
  // "docs". The root folder gives an empty name.
  if (normal.filename().empty()) normal = normal.parent_path();
  return normal.filename().string();
}

std::string withForwardSlashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Adds files depth first, in the order the system lists them. root and base stay the same at every
// level: with root "/x/docs" and base "docs", "/x/docs/a/b.txt" is named "docs/a/b.txt". A folder
// that cannot be opened or a file that cannot be read throws and ends the whole walk.
void walk(const fs::path& root, const fs::path& dir, const std::string& base,
          std::set<fs::path>& visited, std::vector<CrossFile>& out) {
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::error_code ec;
    const fs::file_status status = fs::status(entry.path(), ec);  // follows links
    if (ec) continue;  // a dangling link names nothing to send
    if (fs::is_directory(status)) {
      const fs::path real = fs::canonical(entry.path(), ec);
      // Canonical paths identify a folder however it is reached, so a link back to a parent is
      // skipped instead of recursing forever, and a folder linked twice is listed once.
      if (ec || !visited.insert(real).second) continue;
      walk(root, entry.path(), base, visited, out);
    } else if (fs::is_regular_file(status)) {
      // Sockets, pipes and devices match neither branch and are left out.
      const std::string relative =
          withForwardSlashes(entry.path().lexically_relative(root).generic_string());
      out.push_back(fromDisk(entry.path().string(), base + "/" + relative));
    }
  }
}

}  // namespace

// The body starts only when awaited, so a missing file throws at the co_await and not at the call.
boost::asio::awaitable<CrossFile> CrossFileConverters::convertFile(std::string path) {
  co_return fromDisk(path, fileName(path));
}

boost::asio::awaitable<CrossFile> CrossFileConverters::convertSharedAttachment(
    SharedAttachment attachment) {
  co_return fromDisk(attachment.path, fileName(attachment.path));
}

boost::asio::awaitable<CrossFile> CrossFileConverters::convertXFile(PickedFile picked) {
  const FileFacts facts = statFile(picked.path);
  // The type comes from the path, not from the shown name. With backslashes only the last part is
  // used, so "C:\pics\a.png" gives "a.png"; a path without them is passed whole.
  const auto lastBackslash = picked.path.rfind('\\');
  const std::string typeName =
      lastBackslash == std::string::npos ? picked.path : picked.path.substr(lastBackslash + 1);
  CrossFile file;
  file.name = picked.name;
  file.fileType = guessFileType(typeName);
  file.size = facts.size;
  file.path = picked.path;
  // The picker's time is kept, not the one from disk, and lastAccessed is not set.
  file.lastModified = picked.lastModified;
  co_return file;
}

boost::asio::awaitable<CrossFile> CrossFileConverters::convertApplication(
    InstalledApplication application) {
  const FileFacts facts = statFile(application.packagePath);
  std::string name = application.appName;
  const auto first = name.find_first_not_of(" \t\r\n\f\v");
  const auto last = name.find_last_not_of(" \t\r\n\f\v");
  // A name of nothing but whitespace becomes empty, because substr would throw for npos. " Maps "
  // with version 2.1 ends as "Maps - v2.1.apk".
  name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
  CrossFile file;
  file.name = name + " - v" + application.versionName + ".apk";
  file.fileType = common::FileType::apk;
  file.size = facts.size;
  if (application.iconBase64)
    file.thumbnail = platform::codec::base64Decode(*application.iconBase64);
  file.path = application.packagePath;
  co_return file;
}

std::vector<CrossFile> readDirectoryForSend(const fs::path& folder) {
  std::vector<CrossFile> files;
  // Seeded with the starting folder, so a link inside that leads back to it is not walked.
  // canonical throws if the folder does not exist.
  std::set<fs::path> visited{fs::canonical(folder)};
  walk(folder, folder, folderName(folder), visited, files);
  return files;
}

boost::asio::awaitable<std::vector<CrossFile>> readDirectoryForSendOffLoop(
    platform::state::Ref& ref, std::string folder) {
  std::shared_ptr<platform::BlockingPool> pool = ref.read(blockingPoolProvider);
  auto walk = [folder = std::move(folder)] { return readDirectoryForSend(folder); };
  auto walking = platform::runBlocking(pool->executor(), std::move(walk));
  co_return co_await std::move(walking);
}

}  // namespace zt::app
