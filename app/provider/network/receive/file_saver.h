#pragma once
// Turns the body of one upload into a file inside the destination folder: a legal name that no
// other file holds (taken atomically when the file is complete, so parallel uploads never share
// one), folders the offered name asks for (never through a symbolic link, never outside the
// destination), the body streamed in large blocks, the sender's file times. A body that breaks
// off, or whose length is not the offered size, leaves no file behind; neither does a crash.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json/timestamp.h"

namespace zt::platform::http {
class HttpRequest;
}

namespace zt::app {

namespace asio = boost::asio;

// An offered name whose folders lead outside the destination, back to it, or through a link.
class PathTraversalError : public std::runtime_error {
 public:
  PathTraversalError() : std::runtime_error("Path traversal detected") {}
};

// File names are capped in bytes, not characters: that is what file systems limit.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The Windows rules (received files travel on to Windows peers), capped at 255 bytes.
std::string legalizeWindowsName(std::string_view name);
// "report.pdf" with 3 -> "report (3).pdf"; an existing " (n)" is replaced, the extension
// lower-cased.
std::string withCount(std::string_view name, int count);
std::string withExtension(std::string_view name, std::string_view extension);

// A receive in progress: the bytes go to a hidden temporary in the destination folder (locked
// while it is written), and only a complete file is renamed to its final name, so a crash never
// leaves a truncated file under a real name. The final name is the first free candidate at
// commit time (the legal name, then withCount 2, 3, ...); taking it is atomic, so two saves of
// one name never share it.
class ClaimedFile {
 public:
  struct Parts {
    int tempParentFd = -1;
    int fd = -1;
    std::string tempName;
    std::string tempPath;
    int parentFd = -1;
    std::string parentPath;
    std::string legalName;
    std::string tentativeName;
    bool inDestinationRoot = true;
  };
  explicit ClaimedFile(Parts parts) : _p(std::move(parts)) {}
  ClaimedFile(ClaimedFile&& other) noexcept;
  ClaimedFile& operator=(ClaimedFile&&) = delete;
  ~ClaimedFile();

  int fd() const { return _p.fd; }
  // The final path once committed; before, the name that was free when the save began.
  std::string path() const;
  const std::string& fileName() const { return _committed ? _finalName : _p.tentativeName; }
  const std::string& tempPath() const { return _p.tempPath; }
  bool committed() const { return _committed; }
  // Renames the temporary to the first free final name, then closes it.
  void commit();
  // Closes and deletes the file; throws std::system_error when deleting fails.
  void remove();

 private:
  void close();

  Parts _p;
  bool _committed = false;
  std::string _finalName;
};

// Resolves the offered name inside the destination, creates the folders it names and opens
// the temporary the bytes go to. Throws PathTraversalError, or std::system_error when a folder
// or the file cannot be opened.
ClaimedFile digestFilePathAndPrepareDirectory(const std::set<std::string>& createdDirectories,
                                              std::string_view fileName,
                                              const std::string& destination);

// Deletes the temporaries that interrupted receives left in the destination folder; one still
// being written (by a running instance) is kept. Returns how many were removed.
int removeInterruptedReceives(const std::string& destination);

struct SaveFileRequest {
  std::set<std::string> createdDirectories{};
  std::string destination{};
  std::int64_t expectedBytes = 0;
  std::string name{};
  bool isImage = false;
  std::optional<platform::json::Timestamp> lastAccessed{};
  std::optional<platform::json::Timestamp> lastModified{};
  std::string context{};  // "<sessionId>:<fileId>", for log lines
  std::function<void(std::int64_t savedBytes)> onProgress{};
  // After every piece of the body: the sender is still active.
  std::function<void()> onActivity{};
  // Where the file's blocks are written; none: on the caller's loop.
  std::optional<asio::any_io_executor> writer{};
};

struct SaveResult {
  bool savedToGallery = false;
  std::string path{};
};

// Build the SaveFileRequest in a named variable before the co_await (g++ 12).
asio::awaitable<SaveResult> saveFile(const SaveFileRequest& save,
                                     platform::http::HttpRequest& request);

// The user's download folder (platform::os::downloadFolder) with every "\" as "/". Throws
// std::runtime_error when there is no home folder.
std::string getDefaultDestinationDirectory();
// Where received files go: the folder of the receive settings, or the download folder when none
// is set. Every way of receiving picks its folder here.
std::string receiveDestination(const std::optional<std::string>& configured);
std::string getCacheDirectory();

}  // namespace zt::app
