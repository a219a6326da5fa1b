#pragma once
// Hands files and folders to the desktop: the user's default application opens them
// (xdg-open), and the file manager shows a file selected in its folder (the FileManager1
// D-Bus service, reached through gdbus). Programs get their arguments as a vector, never
// through a shell. Blocking: call these off the core loop.

#include <chrono>
#include <filesystem>
#include <string>

namespace zt::platform::os {

// Which programs do the work; tests put recorders in their place.
struct SystemOpener {
  std::string openProgram = "xdg-open";
  std::string busProgram = "gdbus";
  // An opener that runs the application in the foreground is not waited for longer.
  std::chrono::milliseconds wait{5000};
};

struct OpenResult {
  bool success = false;
  std::string message;  // "done", or what went wrong
};

// A relative path is made absolute first, so that no path reaches the opener as an option.
OpenResult openWithDefaultApplication(const SystemOpener& opener,
                                      const std::filesystem::path& path);

// Asks the file manager to show `file` selected in its folder; fails when no file manager
// answers on the session bus.
OpenResult showItemInFolder(const SystemOpener& opener, const std::filesystem::path& file);

// "file://" and the absolute path with every byte outside [A-Za-z0-9-._~/] percent-encoded.
std::string fileUri(const std::filesystem::path& path);

}  // namespace zt::platform::os
