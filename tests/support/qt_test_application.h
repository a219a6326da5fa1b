#pragma once
// The one QApplication of a Qt test program. Qt keeps dialog history and other state in the
// user's configuration folder; each test program gets a fresh one of its own, so runs neither
// read what earlier runs left (a file dialog reopening a deleted folder) nor write into HOME.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace zt::testing {

inline std::unique_ptr<QApplication> makeTestApplication(const char* programName) {
  const auto config =
      std::filesystem::temp_directory_path() / ("zt-qt-config-" + std::to_string(::getpid()));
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
  std::filesystem::remove_all(
      std::filesystem::temp_directory_path() / ("zt-qt-config-" + std::to_string(::getpid())),
      ignored);
}

// Holds the QApplication for every test of a program; register one per test program.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  explicit QtApplicationEnvironment(const char* programName) : _programName(programName) {}
  void SetUp() override { _app = makeTestApplication(_programName); }
  void TearDown() override {
    _app.reset();
    removeTestApplicationConfig();
  }

 private:
  const char* _programName;
  std::unique_ptr<QApplication> _app;
};

}  // namespace zt::testing
