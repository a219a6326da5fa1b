#pragma once
// The threads of this process that belong to the native core: those with the process's own
// name (the runtime's workers and the pool's threads keep the default name) besides the main
// thread, and GStreamer's streaming threads ("<element>:<pad>").

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zt::test {

inline std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

struct CoreThreads {
  int defaultNamed = 0;  // the main thread included
  int pipeline = 0;
  bool operator==(const CoreThreads&) const = default;
};

inline CoreThreads countCoreThreads() {
  std::ifstream self("/proc/self/comm");
  std::string own;
  std::getline(self, own);
  CoreThreads threads;
  for (const std::string& name : threadNames()) {
    if (name == own) ++threads.defaultNamed;
    if (name.find(':') != std::string::npos) ++threads.pipeline;
  }
  return threads;
}

}  // namespace zt::test
