#pragma once
// A fresh folder per test standing in for the user's home, and an environment that points
// there, so nothing a test writes reaches the real desktop.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "platform/prefs/settings_location.h"

namespace zt::platform::os::testing {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zt-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return _path; }

  // HOME set to this folder, plus the given variables.
  prefs::EnvLookup env(std::map<std::string, std::string> more = {}) const {
    more.emplace("HOME", _path.string());
    return [vars = std::move(more)](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }

 private:
  std::filesystem::path _path;
};

inline std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// An executable shell script that prints each of its arguments on a line of its own.
inline void writeArgumentPrinter(const std::filesystem::path& file) {
  writeText(file, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

}  // namespace zt::platform::os::testing
