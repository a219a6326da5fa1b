#pragma once
// Turns the different kinds of picked items into CrossFile records, and reads a folder into
// the files below it. Every converter fails with the file system's error for a file that
// cannot be read.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/model/send/cross_file.h"
#include "platform/state/state_fwd.h"

namespace zt::app {

// One attachment of the share JSON that the system's share target hands over.
struct SharedAttachment {
  std::string path{};
  int type = 0;  // index into image, video, audio, file; not looked at
};

// A file as a file picker reports it.
struct PickedFile {
  std::string path{};
  std::string name{};
  std::optional<platform::json::Timestamp> lastModified{};
};

// An installed application whose package file can be sent.
struct InstalledApplication {
  std::string appName{};
  std::string versionName{};
  std::string packagePath{};
  std::optional<std::string> iconBase64{};
};

struct CrossFileConverters {
  static boost::asio::awaitable<CrossFile> convertFile(std::string path);
  static boost::asio::awaitable<CrossFile> convertSharedAttachment(SharedAttachment attachment);
  static boost::asio::awaitable<CrossFile> convertXFile(PickedFile file);
  static boost::asio::awaitable<CrossFile> convertApplication(InstalledApplication application);
};

// Every file below folder (links followed, each real folder entered once, so a link back up
// cannot loop), in the order the file system lists them; named by the folder's last segment,
// "/" and the path relative to it with "/" separators. Throws for a folder that cannot be read.
std::vector<CrossFile> readDirectoryForSend(const std::filesystem::path& folder);
// The same on the container's folder walker, off the core loop: a folder of tens of thousands
// of files takes most of a second. Resumes on the caller's executor.
boost::asio::awaitable<std::vector<CrossFile>> readDirectoryForSendOffLoop(
    platform::state::Ref& ref, std::string folder);

}  // namespace zt::app
