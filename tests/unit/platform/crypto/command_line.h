#pragma once
// Runs command-line tools (openssl, gzip) on files in a private temporary folder, so results can
// be checked against an implementation other than the one under test.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/codec/bytes.h"
#include "tests/support/temp_folder.h"

namespace zt::platform::testing {

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

inline CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class TempDir : public zt::testing::TempFolder {
 public:
  // The path of `name` inside the folder, quoted for a shell command line.
  std::string arg(const std::string& name) const { return "'" + (path() / name).string() + "'"; }

  std::filesystem::path write(const std::string& name, ByteView data) const {
    const std::filesystem::path file = path() / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
  }

  std::filesystem::path write(const std::string& name, std::string_view text) const {
    return write(name, asBytes(text));
  }

  Bytes read(const std::string& name) const {
    std::ifstream in(path() / name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

}  // namespace zt::platform::testing
