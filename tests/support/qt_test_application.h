#pragma once
// The one QApplication of a Qt test program. Qt keeps dialog history and other state in the
// user's configuration folder; each test program gets a fresh one of its own, so runs neither
// read what earlier runs left (a file dialog reopening a deleted folder) nor write into HOME.

#include <QApplication>
#include <QByteArray>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace zt::testing {

inline std::unique_ptr<QApplication> makeTestApplication(const char* programName) {
  const auto config = std::filesystem::temp_directory_path() /
                      ("zt-qt-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(config);
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.string()));
  static int argc = 1;
  static std::string name;
  name = programName;
  static char* argv[] = {name.data(), nullptr};
  return std::make_unique<QApplication>(argc, argv);
}

// Removes the configuration folder of this process again.
inline void removeTestApplicationConfig() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                  ("zt-qt-config-" + std::to_string(::getpid())),
                              ignored);
}

}  // namespace zt::testing
