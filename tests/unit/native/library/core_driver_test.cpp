// The driver program the two-device tests use: it loads the built library and plays a script.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using ::testing::HasSubstr;

// The driver's own lines (each starts with a word in capitals); the library's log lines, which
// may come between them, are left out.
std::string runDriver(const std::string& script, const char* library = ZT_CORE_LIBRARY_PATH) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("zt-core-driver-" + std::to_string(getpid()));
  std::ofstream(file) << script;
  const std::string command =
      std::string(ZT_CORE_DRIVER) + " " + library + " " + file.string() + " 2>&1";
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 256> buffer;
  std::string line;
  while (pipe && fgets(buffer.data(), buffer.size(), pipe.get())) {
    line += buffer.data();
    if (line.back() != '\n') continue;
    if (std::isupper(static_cast<unsigned char>(line.front()))) output += line;
    line.clear();
  }
  if (!line.empty() && std::isupper(static_cast<unsigned char>(line.front()))) output += line;
  std::filesystem::remove(file);
  return output;
}

TEST(CoreDriver, PlaysAScriptAgainstTheBuiltLibrary) {
  // Nothing listens on the loopback port: the stream reports the refusal and the script goes on.
  const std::string output =
      runDriver("# one device\nkeypair\nconnect ws://127.0.0.1:9 me\nwhatever\n");
  EXPECT_THAT(output, HasSubstr("LOAD ok\nKEYPAIR ok MCowBQYDK2VwAyEA"));
  EXPECT_THAT(output, HasSubstr("CONNECT failed: Connection refused\n"));
  EXPECT_THAT(output, HasSubstr("ERROR connect: no connection\nUNKNOWN whatever\nDONE\n"));
}

TEST(CoreDriver, ReportsALibraryThatDoesNotLoad) {
  EXPECT_THAT(runDriver("keypair\n", "/nonexistent/libzentrove_core.so"), HasSubstr("LOAD failed"));
}

}  // namespace
