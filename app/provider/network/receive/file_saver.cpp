/*
 * Saves one received file: its body goes into a hidden, locked temporary that gets its real name
 * only when every offered byte has arrived. With a writer executor, saveFile sends a body of at
 * most 256 KiB to saveSmallFile, which reads it whole and lands it in one task; other bodies go
 * block by block through a BlockWriter. Both ways claim a ClaimedFile, write, set the times and
 * commit, in that order, and remove the claimed file on failure. removeInterruptedReceives later
 * deletes temporaries that no process holds locked.
 */
#include "app/provider/network/receive/file_saver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/provider/network/receive/block_writer.h"
#include "common/util/logger.h"
#include "platform/crypto/random.h"
#include "platform/http/http_request.h"
#include "platform/os/unique_fd.h"
#include "platform/os/user_dirs.h"

namespace zt::app {

namespace {

const common::Logger kLog("Zentrove.FileSaver");

// Few, large writes: the body is gathered into blocks of at least this size.
constexpr std::size_t kSaveBlockBytes = 1'048'576;
// A body up to this size is read whole and then lands in one trip to the writer.
constexpr std::int64_t kSmallFileBytes = 256 * 1024;
constexpr std::int64_t kFlushEveryBytes = 10'485'760;
// Checked only after a block was handed over, so reports may come further apart than this, but not
// closer, except for the final one.
constexpr std::chrono::milliseconds kProgressInterval{400};
constexpr std::chrono::milliseconds kLogInterval{2000};
// Far beyond any real folder; only stops a runaway loop on a broken file system.
constexpr int kMaxNameCandidates = 1'000'000;

// Temporaries of receives in progress: hidden, in the destination folder, matched exactly by
// the start-up clean-up.
constexpr std::string_view kPartPrefix = ".zentrove-receive-";
constexpr std::string_view kPartSuffix = ".part";
// Two digits for each of 8 random bytes. With the 18 characters of the prefix and the 5 of the
// suffix, a temporary's name has exactly 39 characters.
constexpr std::size_t kPartIdHexDigits = 16;

using Clock = std::chrono::steady_clock;

// Decides what the clean-up may delete, so it accepts only names of the exact form made below. The
// length is compared first: it keeps the prefix and the suffix from overlapping. Upper-case hex
// digits do not match.
bool isPartName(std::string_view name) {
  if (name.size() != kPartPrefix.size() + kPartIdHexDigits + kPartSuffix.size()) return false;
  if (!name.starts_with(kPartPrefix) || !name.ends_with(kPartSuffix)) return false;
  const std::string_view id = name.substr(kPartPrefix.size(), kPartIdHexDigits);
  return id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 sequences stay as they
// are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The longest prefix of at most max bytes that does not split a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte, the cut lies
  // inside a character and moves back. "aé" is the bytes 61 C3 A9: with max 2 the cut starts at
  // A9, steps back to C3 and leaves "a".
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool isBlankOrDot(char c) {
  return c == '.' || c == ' ';
}

// The base without a trailing " (n)" (white space, "(", digits, ")").
std::string_view withoutNumber(std::string_view base) {
  // The shortest match has four characters: space, "(", one digit, ")".
  if (base.size() < 4 || base.back() != ')') return base;
  std::size_t i = base.size() - 1;
  std::size_t digitsEnd = i;
  while (i > 0 && base[i - 1] >= '0' && base[i - 1] <= '9') --i;
  // Refuses "()" without digits and makes sure that base[i - 2] exists. For "photo (2)", i stops
  // at 7, the digit; "(" is at 6 and the space at 5, so "photo" remains. "photo(2)" has no space
  // and stays whole.
  if (i == digitsEnd || i < 2 || base[i - 1] != '(') return base;
  const char space = base[i - 2];
  if (space != ' ' && space != '\t' && space != '\n' && space != '\r' && space != '\f' &&
      space != '\v') {
    return base;
  }
  return base.substr(0, i - 2);
}

// Splits at the last dot: "Archive.tar.GZ" gives "Archive.tar" and "gz". The base is a view into
// the caller's name and lives no longer than that; the extension is a copy, because it is lowered.
std::pair<std::string_view, std::string> splitExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, ""};
  return {name.substr(0, dot), lower(name.substr(dot + 1))};
}

// withCount, shortening the base when the result would pass the byte cap.
std::string candidateName(const std::string& legalName, int count) {
  // The first candidate is the name untouched; later ones have a lower-case extension:
  // "Photo.JPG", then "Photo (2).jpg".
  if (count == 1) return legalName;
  std::string candidate = withCount(legalName, count);
  if (candidate.size() <= kMaxFileNameBytes) return candidate;
  auto [base, extension] = splitExtension(legalName);
  base = withoutNumber(base);
  const std::string suffix = " (" + std::to_string(count) + ")";
  // The number and the extension must survive the shortening, so the base gives way. For count 12
  // and extension "jpg", " (12)" takes 5 bytes and ".jpg" 4, which leaves the base the cap less 9.
  const std::size_t tail = suffix.size() + (extension.empty() ? 0 : extension.size() + 1);
  const std::size_t room = tail < kMaxFileNameBytes ? kMaxFileNameBytes - tail : 0;
  return withExtension(std::string(utf8Prefix(base, room)) + suffix, extension);
}

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

using Fd = platform::os::UniqueFd;

bool isDriveRoot(std::string_view segment) {
  return segment.size() == 2 && segment[1] == ':' &&
         ((segment[0] >= 'a' && segment[0] <= 'z') || (segment[0] >= 'A' && segment[0] <= 'Z'));
}

// The label goes into the log lines only; no saving step depends on it. The order of the tests
// matters: a folder under "/storage/emulated/0/Android/data/" also starts with "/storage/", so the
// broad test comes near the end.
std::string classifyDestinationDirectory(std::string folder) {
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  auto startsWith = [&](std::string_view prefix) { return folder.starts_with(prefix); };
  if (startsWith("content://")) return "saf-content-uri";
  if (folder == "/storage/emulated/0/Download" || startsWith("/storage/emulated/0/Download/")) {
    return "public-download-raw";
  }
  if (folder == "/sdcard/Download" || startsWith("/sdcard/Download/")) {
    return "public-download-symlink";
  }
  if (folder.find("/Android/data/") != std::string::npos) return "app-private-external";
  if (startsWith("/data/user/") || startsWith("/data/data/")) return "app-private-internal";
  if (startsWith("/storage/")) return "external-storage-raw";
  return "file-path";
}

std::string formatMBps(std::int64_t bytes, std::int64_t millis) {
  // Guards the division: a very small file can be done within the same millisecond. Otherwise
  // 5,242,880 bytes in 2000 ms give "2.50", with 1,048,576 bytes to the MB.
  if (millis <= 0) return "0.00";
  const double rate =
      static_cast<double>(bytes) / 1'048'576.0 / (static_cast<double>(millis) / 1000.0);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.2f", rate);
  return text.data();
}

std::string lastSegment(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// Works on the text alone and follows no links: "/a/./b//c" becomes "/a/b/c". A content URI is
// left out because normalizing would collapse its double slash.
std::string normalizeLocalPath(const std::string& path) {
  if (path.starts_with("content://")) return path;
  return std::filesystem::path(path).lexically_normal().string();
}

void setFileTimes(int fd, const SaveFileRequest& save) {
  if (!save.lastModified && !save.lastAccessed) return;
  auto toTimespec = [](const std::optional<platform::json::Timestamp>& time) {
    timespec value{};
    if (!time) {
      // Tells futimens to leave this time as it is, so one time can be set without the other.
      value.tv_nsec = UTIME_OMIT;
      return value;
    }
    const auto micros = time->time_since_epoch().count();
    value.tv_sec = static_cast<time_t>(micros / 1'000'000);
    long rest = static_cast<long>(micros % 1'000'000);
    // Times before 1970 leave a negative remainder, but tv_nsec must lie between 0 and
    // 999,999,999. For -1 microsecond the remainder -1 becomes 999,999 and the seconds go from 0
    // to -1, which is the same instant.
    if (rest < 0) {
      rest += 1'000'000;
      value.tv_sec -= 1;
    }
    value.tv_nsec = rest * 1000;
    return value;
  };
  // futimens expects the access time first and the modification time second.
  const std::array<timespec, 2> times{toTimespec(save.lastAccessed), toTimespec(save.lastModified)};
  ::futimens(fd, times.data());  // a file whose times cannot be set still counts as saved
}

}  // namespace

// Turns one path segment into a name that Windows accepts too. Both separators are replaced, so
// the result is always a single segment. The steps build on each other: characters first, then the
// end of the name, then reserved words, then the empty name, and the byte cap last.
std::string legalizeWindowsName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      out += '_';
      continue;
    }
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '/':
      case '\\':
      case '|':
      case '?':
      case '*':
        out += '_';
        break;
      default:
        out += c;
    }
  }
  // Windows drops dots and spaces at the end of a name. The whole run becomes a single "_":
  // "notes. ." gives "notes_", and ".." gives "_".
  if (!out.empty() && isBlankOrDot(out.back())) {
    std::size_t start = out.size();
    while (start > 0 && isBlankOrDot(out[start - 1])) --start;
    out.replace(start, std::string::npos, "_");
  }
  static const std::vector<std::string> kReserved = [] {
    std::vector<std::string> words{"con", "prn", "aux", "nul"};
    for (int i = 1; i <= 9; ++i) words.push_back("com" + std::to_string(i));
    for (int i = 1; i <= 9; ++i) words.push_back("lpt" + std::to_string(i));
    return words;
  }();
  // Device names are reserved with an extension too, so only the part before the first dot is
  // compared. "CON.txt" has the stem "con" and becomes "_.txt"; "console.txt" stays. Lowering
  // keeps the length, so the word's size also fits the name in its original case.
  const std::string lowered = lower(out);
  const std::string stem = lowered.substr(0, lowered.find('.'));
  for (const auto& word : kReserved) {
    if (stem == word) {
      out.replace(0, word.size(), "_");
      break;
    }
  }
  if (out.empty() || out == "." || out == "..") out = "untitled";
  return std::string(utf8Prefix(out, kMaxFileNameBytes));
}

std::string withExtension(std::string_view name, std::string_view extension) {
  if (extension.empty()) return std::string(name);
  return std::string(name) + "." + std::string(extension);
}

// Replaces an existing number instead of adding a second one: "photo (2).jpg" with count 3 gives
// "photo (3).jpg".
std::string withCount(std::string_view name, int count) {
  auto [base, extension] = splitExtension(name);
  base = withoutNumber(base);
  return withExtension(std::string(base) + " (" + std::to_string(count) + ")", extension);
}

// The source is left with default parts, so that only the new object owns the descriptors and the
// temporary.
ClaimedFile::ClaimedFile(ClaimedFile&& other) noexcept
    : _p(std::exchange(other._p, Parts{})),
      _committed(other._committed),
      _finalName(std::move(other._finalName)) {}

ClaimedFile::~ClaimedFile() {
  if (_p.fd >= 0) {
    // Never completed: the temporary goes with it.
    if (!_committed && _p.tempParentFd >= 0) ::unlinkat(_p.tempParentFd, _p.tempName.c_str(), 0);
    ::close(_p.fd);
  }
  // Both folder descriptors may be the same number. Closing it twice could close a descriptor that
  // another thread has just been given.
  if (_p.tempParentFd >= 0 && _p.tempParentFd != _p.parentFd) ::close(_p.tempParentFd);
  if (_p.parentFd >= 0) ::close(_p.parentFd);
}

std::string ClaimedFile::path() const {
  std::string path = _p.parentPath;
  if (!path.ends_with('/')) path += '/';
  return path + fileName();
}

// The descriptor is set to -1, so a second call or the destructor does not close it again. The
// file lock belongs to the open file, not to the number: it lasts until a BlockWriter's duplicate
// is closed as well.
void ClaimedFile::close() {
  if (_p.fd >= 0) ::close(std::exchange(_p.fd, -1));
}

namespace {

// Moves the temporary to name unless a file of that name exists: false when one does.
bool renameNoReplace(int fromFd, const std::string& from, int toFd, const std::string& to) {
  // An existing name is an ordinary answer, not an error: commit() then tries the next number.
  if (::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // Only these errors mean that the flag is not supported here. Others, such as a full disk or
  // missing rights, would hit the ways below too and are reported at once.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throwErrno("Could not rename");
  // A file system without the atomic no-replace rename: a hard link fails on an existing name.
  if (::linkat(fromFd, from.c_str(), toFd, to.c_str(), 0) == 0) {
    ::unlinkat(fromFd, from.c_str(), 0);
    // The link already gave the file its final name, so the rename counts as done whether or not
    // the old name could be deleted.
    return true;
  }
  if (errno == EEXIST) return false;
  // Nor links (FAT): checked, then renamed, one at a time within this process (files land
  // from several writer threads).
  static std::mutex checkThenRename;
  std::lock_guard lock(checkThenRename);
  struct stat existing {};
  // Without following links, even a link that leads nowhere counts as an existing name and is not
  // replaced.
  if (::fstatat(toFd, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (::renameat(fromFd, from.c_str(), toFd, to.c_str()) != 0) throwErrno("Could not rename");
  return true;
}

// Only "no such entry" counts as free; if the check fails for another reason, the name is treated
// as taken. The answer is a snapshot, since another file may take the name right afterwards.
bool nameIsFree(int parentFd, const std::string& name) {
  struct stat existing {};
  return ::fstatat(parentFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

}  // namespace

void ClaimedFile::commit() {
  if (_committed) return;
  // Counts from 1 again instead of starting at the tentative name, because names may have been
  // taken or freed during the transfer. With "a.txt" and "a (2).txt" present, the third attempt
  // lands as "a (3).txt".
  for (int n = 1; n <= kMaxNameCandidates; ++n) {
    const std::string candidate = candidateName(_p.legalName, n);
    // A finished file never takes a name the clean-up would delete.
    if (_p.inDestinationRoot && isPartName(candidate)) continue;
    if (renameNoReplace(_p.tempParentFd, _p.tempName, _p.parentFd, candidate)) {
      _committed = true;
      _finalName = candidate;
      // Closed only after the rename: the lock must cover the temporary for as long as it has a
      // name that the clean-up of another instance would delete.
      close();
      return;
    }
  }
  throw std::runtime_error("No free file name for " + _p.legalName);
}

void ClaimedFile::remove() {
  // Works before and after commit(): the finished file goes under its final name, an unfinished
  // one under its temporary name. A file that is already gone counts as deleted.
  close();
  const int folder = _committed ? _p.parentFd : _p.tempParentFd;
  const std::string& name = _committed ? _finalName : _p.tempName;
  if (folder < 0) return;
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
    throwErrno("Could not delete file " + (_committed ? path() : tempPath()));
  }
}

// Splits the offered name at both kinds of slash, checks and creates its folders below the
// destination, and opens a locked temporary. "photos/2024/a.jpg" gives the folders "photos" and
// "2024" and the file name "a.jpg". The final name stays open until commit().
ClaimedFile digestFilePathAndPrepareDirectory(const std::set<std::string>& /*createdDirectories*/,
                                              std::string_view fileName,
                                              const std::string& destination) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // A leading separator is kept as a segment of its own, so that the check below recognises a
  // rooted name.
  if (!fileName.empty() && (fileName[0] == '/' || fileName[0] == '\\')) {
    segments.emplace_back("/");
    start = 1;
  }
  // Runs one step past the end to add the last segment, even an empty one, so segments.back()
  // always exists. "docs/" gives "docs" and "", and the file is then called "untitled".
  for (std::size_t i = start; i <= fileName.size(); ++i) {
    if (i == fileName.size() || fileName[i] == '/' || fileName[i] == '\\') {
      segments.emplace_back(fileName.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::string legalName = legalizeWindowsName(segments.back());

  std::vector<std::string> folders;
  if (segments.size() > 1) {
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
      const std::string& segment = segments[i];
      // A rooted name replaces the destination when joined: it always leads outside.
      if (segment == "/" || (i == 0 && isDriveRoot(segment))) throw PathTraversalError();
      if (segment.empty() || segment == ".") continue;
      // May only undo a folder that the same name went into before: "a/../b/c.txt" ends in "b",
      // while "../c.txt" finds nothing to undo and is refused.
      if (segment == "..") {
        if (folders.empty()) throw PathTraversalError();
        folders.pop_back();
        continue;
      }
      folders.push_back(segment);
    }
    if (folders.empty()) throw PathTraversalError();  // back to the destination itself
    // Comes after ".." was resolved: legalizing turns ".." into "_", and the check above would no
    // longer see it.
    for (auto& folder : folders) folder = legalizeWindowsName(folder);
    // If the folder cannot be created, the open below fails and reports why.
    std::error_code ignored;
    std::filesystem::create_directories(destination, ignored);
  }

  // From here on the folders are reached through descriptors, each opened from its parent, so
  // renaming a folder meanwhile cannot lead the file elsewhere.
  Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) throwErrno("Could not open destination " + destination);
  Fd parent(::dup(root.get()));
  if (parent.get() < 0) throwErrno("Could not open destination " + destination);
  std::string parentPath = destination;
  for (const auto& folder : folders) {
    // An existing folder is normal, as several files of a transfer share one. Other failures are
    // only logged, because opening the folder decides whether it can be used.
    if (::mkdirat(parent.get(), folder.c_str(), 0755) != 0 && errno != EEXIST) {
      kLog.warning("Could not create directory",
                   std::error_code(errno, std::generic_category()).message());
    }
    // Never through a link: it could point anywhere outside the destination.
    Fd next(
        ::openat(parent.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      // A link or a plain file stands where the folder should be; both are refused like a name
      // that leads outside.
      if (errno == ELOOP || errno == ENOTDIR) throw PathTraversalError();
      throwErrno("Could not open folder " + folder);
    }
    parent = std::move(next);
    if (!parentPath.ends_with('/')) parentPath += '/';
    parentPath += folder;
  }

  // The temporary sits in the destination itself, where the start-up clean-up looks, unless
  // the target folder is another file system (a rename cannot cross it).
  struct stat rootStat {};
  struct stat parentStat {};
  // Without subfolders both are the same folder and need no check. If a check fails, the file
  // systems count as different, and the temporary goes into the target folder, from where a rename
  // always stays on one file system.
  const bool sameDevice = folders.empty() || (::fstat(root.get(), &rootStat) == 0 &&
                                              ::fstat(parent.get(), &parentStat) == 0 &&
                                              rootStat.st_dev == parentStat.st_dev);
  Fd tempParent(sameDevice ? std::move(root) : Fd(::dup(parent.get())));
  if (tempParent.get() < 0) throwErrno("Could not open folder " + parentPath);
  std::string tempFolder = sameDevice ? destination : parentPath;
  if (!tempFolder.ends_with('/')) tempFolder += '/';

  std::string tentative = legalName;
  // Only a forecast of the final name, for use while the file is still arriving. It reserves
  // nothing; commit() picks the name that counts.
  for (int n = 1; n <= kMaxNameCandidates; ++n) {
    tentative = candidateName(legalName, n);
    if (!(folders.empty() && isPartName(tentative)) && nameIsFree(parent.get(), tentative)) break;
  }

  for (int attempt = 0;; ++attempt) {
    const platform::Bytes id = platform::crypto::randomBytes(kPartIdHexDigits / 2);
    std::string tempName(kPartPrefix);
    constexpr char kHex[] = "0123456789abcdef";
    for (const auto byte : id) {
      // High half first: the byte 0x3F adds "3f".
      tempName += kHex[static_cast<unsigned char>(byte) >> 4];
      tempName += kHex[static_cast<unsigned char>(byte) & 0x0F];
    }
    tempName += kPartSuffix;
    // O_EXCL guarantees a new file: an existing one, or a link of that name, is never opened.
    Fd fd(::openat(tempParent.get(), tempName.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
      // A name already in use gets a new random id, up to eight times; the ninth failure is
      // reported.
      if (errno == EEXIST && attempt < 8) continue;
      throwErrno("Could not create file " + tempName);
    }
    // Held until the file is complete: the clean-up of another instance leaves it alone.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    ClaimedFile::Parts parts{.tempParentFd = -1,
                             .fd = fd.release(),
                             .tempName = tempName,
                             .tempPath = tempFolder + tempName,
                             .parentFd = -1,
                             .parentPath = std::move(parentPath),
                             .legalName = legalName,
                             .tentativeName = std::move(tentative),
                             .inDestinationRoot = folders.empty()};
    parts.parentFd = parent.release();
    // Without subfolders both roles share one descriptor, and tempParent closes its own on return.
    // The destructor compares the two numbers for this case.
    parts.tempParentFd = sameDevice && folders.empty() ? parts.parentFd : tempParent.release();
    return ClaimedFile(std::move(parts));
  }
}

// Looks only in the destination itself, not in its subfolders. A destination that does not exist
// has nothing to clean and gives 0.
int removeInterruptedReceives(const std::string& destination) {
  Fd folder(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    if (errno == ENOENT) return 0;
    throwErrno("Could not open destination " + destination);
  }
  // closedir() also closes the descriptor under the listing, so the listing gets a duplicate; the
  // original is still needed to open and delete the entries.
  Fd listing(::dup(folder.get()));
  if (listing.get() < 0) throwErrno("Could not read destination " + destination);
  DIR* dir = ::fdopendir(listing.release());
  if (!dir) throwErrno("Could not read destination " + destination);
  // The names are collected first, because deleting entries while the folder is being read could
  // upset the listing.
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    if (isPartName(entry->d_name)) candidates.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : candidates) {
    // O_NONBLOCK keeps a named pipe with a matching name from blocking the start until someone
    // writes to it. Links are not followed.
    Fd fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat info {};
    // Only regular files are deleted, whatever else carries a matching name.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // still being received
    if (::unlinkat(folder.get(), name.c_str(), 0) == 0) {
      ++removed;
      kLog.info("Removed the rest of an interrupted receive: " + destination + "/" + name);
    } else {
      kLog.warning("Could not delete file",
                   std::error_code(errno, std::generic_category()).message());
    }
  }
  return removed;
}

namespace {

// Wraps a plain callable into a coroutine, since co_spawn needs one. The work is taken by value
// and so lives in the coroutine's frame until it has run.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> invokeHere(F work) {
  co_return work();
}

// Runs work on the executor and resumes the caller on its own, with the result or the error.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> runOn(asio::any_io_executor executor, F work) {
  // Named, not built inside the co_await expression (g++ 12 destroys such temporaries twice).
  auto running = asio::co_spawn(executor, invokeHere(std::move(work)), asio::use_awaitable);
  co_return co_await std::move(running);
}

// A small body is read whole, then claimed, written, dated and renamed in one trip to the
// writer: each of those waits for the destination folder's lock, which the other files landing
// in the same folder hold, and none of that waiting may stall the loop.
asio::awaitable<SaveResult> saveSmallFile(const SaveFileRequest& save,
                                          platform::http::HttpRequest& request,
                                          const std::string& kind, const std::string& shortName) {
  const auto started = Clock::now();
  std::string body;
  body.reserve(static_cast<std::size_t>(save.expectedBytes));
  std::exception_ptr failure;
  try {
    for (;;) {
      const std::string_view piece = co_await request.readSome();
      // An empty piece marks the end of the body.
      if (piece.empty()) break;
      // Tested before the piece is added, so the buffer never holds more than the offered size.
      if (static_cast<std::int64_t>(body.size() + piece.size()) > save.expectedBytes) {
        throw std::runtime_error("Body is longer than the offered size of " +
                                 std::to_string(save.expectedBytes) + " bytes");
      }
      if (save.onActivity) save.onActivity();
      body.append(piece);
    }
    if (static_cast<std::int64_t>(body.size()) != save.expectedBytes) {
      throw std::runtime_error("Received " + std::to_string(body.size()) + " of " +
                               std::to_string(save.expectedBytes) + " bytes");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // No file has been claimed yet at this point, so there is nothing to delete, and the log can
  // state 0 saved bytes.
  if (failure) {
    kLog.warning("[PERF/RECV] save-failed context=" + save.context + " file=" + shortName +
                     " mode=whole destinationKind=" + kind +
                     " savedBytes=0 expectedBytes=" + std::to_string(save.expectedBytes),
                 common::describeException(failure), common::currentStackTrace());
    std::rethrow_exception(failure);
  }
  // Runs on the writer's thread and uses save and body by reference. Both stay valid because this
  // coroutine waits for the result before it goes on.
  auto land = [&save, &body]() -> std::string {
    ClaimedFile file =
        digestFilePathAndPrepareDirectory(save.createdDirectories, save.name, save.destination);
    try {
      writeAllBytes(file.fd(), body);
      // Set after the last write, which would change the modification time again, and before the
      // rename, so the file appears under its final name complete.
      setFileTimes(file.fd(), save);
      file.commit();
    } catch (...) {
      // A failing deletion is only logged, so that the caller gets the error that caused it.
      try {
        file.remove();
      } catch (const std::exception& e) {
        kLog.warning("Could not delete file", e.what());
      }
      throw;
    }
    return file.path();
  };
  // saveFile comes here only when a writer is set, so it can be dereferenced without a check.
  auto landing = runOn(*save.writer, std::move(land));
  const std::string landed = co_await std::move(landing);
  const std::string finalPath = normalizeLocalPath(landed);
  if (save.onProgress) save.onProgress(save.expectedBytes);
  const auto total =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  kLog.info(
      "[PERF/RECV] save-finished context=" + save.context + " file=" + shortName +
      " mode=whole destinationKind=" + kind + " savedBytes=" + std::to_string(save.expectedBytes) +
      " expectedBytes=" + std::to_string(save.expectedBytes) +
      " elapsedMs=" + std::to_string(total) + " finalPath=" + finalPath + " savedToGallery=false");
  co_return SaveResult{.savedToGallery = false, .path = finalPath};
}

}  // namespace

asio::awaitable<SaveResult> saveFile(const SaveFileRequest& save,
                                     platform::http::HttpRequest& request) {
  const std::string kind = classifyDestinationDirectory(save.destination);
  const std::string shortName = lastSegment(save.name);
  // A request without a stated length passes; its bytes are counted as they arrive.
  if (request.contentLength() &&
      static_cast<std::int64_t>(*request.contentLength()) != save.expectedBytes) {
    // Refused before anything is written: this body can never be the offered file.
    throw std::runtime_error("Body of " + std::to_string(*request.contentLength()) +
                             " bytes does not match the offered size of " +
                             std::to_string(save.expectedBytes) + " bytes");
  }
  // Without a writer there is no trip to save, so small files take the block path too, where the
  // BlockWriter writes inline.
  if (save.writer && save.expectedBytes <= kSmallFileBytes) {
    auto saving = saveSmallFile(save, request, kind, shortName);
    co_return co_await std::move(saving);
  }
  ClaimedFile file =
      digestFilePathAndPrepareDirectory(save.createdDirectories, save.name, save.destination);
  kLog.info("[PERF/RECV] save-start context=" + save.context + " file=" + file.fileName() +
            " expectedBytes=" + std::to_string(save.expectedBytes) +
            " saveToGallery=false destinationKind=" + kind + " destinationDirectory=" +
            save.destination + " resolvedPath=" + file.path() + " documentUri=-");

  const auto started = Clock::now();
  auto progressAt = started;
  auto logAt = started;
  std::int64_t savedBytes = 0;
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  };
  std::exception_ptr failure;
  try {
    // Blocks go to the writer while the socket is read on: the loop never waits on the disk.
    BlockWriter writer(file.fd(), co_await asio::this_coro::executor, save.writer);
    std::string block;
    // A block may stand just below 1 MiB when the next piece is added. With twice the room, the
    // buffer need not grow as long as a piece is no larger than 1 MiB.
    block.reserve(kSaveBlockBytes * 2);
    auto writeBlock = [&]() -> asio::awaitable<void> {
      // Counted before the call, because write() hands back an empty block. The sum therefore
      // includes a block that may still be on its way to the disk.
      savedBytes += static_cast<std::int64_t>(block.size());
      co_await writer.write(block);
      // The first write returns a fresh string without room. Later ones return a used buffer, for
      // which this call normally changes nothing.
      block.reserve(kSaveBlockBytes * 2);
      const auto now = Clock::now();
      if (now - progressAt >= kProgressInterval) {
        progressAt = now;
        if (save.onProgress) save.onProgress(savedBytes);
      }
      if (now - logAt >= kLogInterval) {
        logAt = now;
        kLog.info("[PERF/RECV] save-progress context=" + save.context + " file=" + shortName +
                  " mode=direct destinationKind=" + kind +
                  " savedBytes=" + std::to_string(savedBytes) +
                  " expectedBytes=" + std::to_string(save.expectedBytes) +
                  " avgMBps=" + formatMBps(savedBytes, elapsedMs()));
      }
    };
    std::int64_t received = 0;
    for (;;) {
      const std::string_view piece = co_await request.readSome();
      if (piece.empty()) break;
      received += static_cast<std::int64_t>(piece.size());
      // Stops at the first surplus piece, before it reaches a block, so no byte beyond the offered
      // size is written.
      if (received > save.expectedBytes) {
        throw std::runtime_error("Body is longer than the offered size of " +
                                 std::to_string(save.expectedBytes) + " bytes");
      }
      // Called for each piece, while progress is reported only after whole blocks and with pauses
      // in between.
      if (save.onActivity) save.onActivity();
      block.append(piece);
      if (block.size() >= kSaveBlockBytes) co_await writeBlock();
    }
    // Writes the rest that did not fill a block. An empty body skips this and still ends as an
    // empty file.
    if (!block.empty()) co_await writeBlock();
    // Must come before the times and the commit: a write still in flight would change the
    // modification time again, and its error would go unnoticed.
    co_await writer.finish();
    // Catches a body that ended early; one without a stated length can be found short only here.
    if (savedBytes != save.expectedBytes) {
      throw std::runtime_error("Received " + std::to_string(savedBytes) + " of " +
                               std::to_string(save.expectedBytes) + " bytes");
    }
    setFileTimes(file.fd(), save);
    file.commit();
  } catch (...) {
    // Kept for later, so that the BlockWriter and the buffers of the try block are gone before the
    // file is deleted.
    failure = std::current_exception();
  }
  if (failure) {
    kLog.warning(
        "[PERF/RECV] save-failed context=" + save.context + " file=" + shortName +
            " mode=direct destinationKind=" + kind + " savedBytes=" + std::to_string(savedBytes) +
            " expectedBytes=" + std::to_string(save.expectedBytes) +
            " elapsedMs=" + std::to_string(elapsedMs()) + " destinationPath=" + file.path(),
        common::describeException(failure), common::currentStackTrace());
    try {
      // A block may still be in flight here. It writes through its own descriptor to the file that
      // has just lost its name, so nothing of it remains in the folder.
      file.remove();
    } catch (const std::exception& e) {
      kLog.warning("Could not delete file", e.what());
    }
    std::rethrow_exception(failure);
  }
  const std::string finalPath = normalizeLocalPath(file.path());
  // Reported regardless of the interval, so the last value is always the full size.
  if (save.onProgress) save.onProgress(savedBytes);
  const auto total = elapsedMs();
  kLog.info("[PERF/RECV] save-finished context=" + save.context + " file=" + shortName +
            " mode=direct destinationKind=" + kind + " savedBytes=" + std::to_string(savedBytes) +
            " expectedBytes=" + std::to_string(save.expectedBytes) +
            " elapsedMs=" + std::to_string(total) + " avgMBps=" + formatMBps(savedBytes, total) +
            " finalPath=" + finalPath + " savedToGallery=false");
  co_return SaveResult{.savedToGallery = false, .path = finalPath};
}

std::string getDefaultDestinationDirectory() {
  std::string folder = platform::os::downloadFolder().string();
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return folder;
}

// A configured folder is taken as it is; the download folder is looked up only when none is
// configured.
std::string receiveDestination(const std::optional<std::string>& configured) {
  return configured ? *configured : getDefaultDestinationDirectory();
}

// Throws std::filesystem::filesystem_error when the system's temporary path is not an existing
// directory.
std::string getCacheDirectory() {
  return std::filesystem::temp_directory_path().string();
}

}  // namespace zt::app
