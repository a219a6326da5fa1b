#include "platform/os/open_file.h"

#include <exception>
#include <string_view>
#include <vector>

#include "platform/os/child_process.h"

namespace zt::platform::os {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDone = "done";
constexpr std::string_view kFileManagerName = "org.freedesktop.FileManager1";
constexpr std::string_view kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr std::string_view kShowItems = "org.freedesktop.FileManager1.ShowItems";
// Seconds gdbus waits for the file manager to answer.
constexpr std::string_view kBusTimeoutSeconds = "5";

std::string trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

// stillRunningIsSuccess: an opener that has not ended has started an application in the
// foreground; a bus call that has not ended got no answer.
OpenResult run(const SystemOpener& opener, const std::vector<std::string>& argv,
               bool stillRunningIsSuccess) {
  try {
    ProcessResult result = runProcess(argv, opener.wait);
    if (!result.finished) {
      if (stillRunningIsSuccess) return {true, std::string(kDone)};
      return {false, argv.front() + " did not answer in time"};
    }
    if (result.exitCode == 0) return {true, std::string(kDone)};
    std::string message = argv.front() + " ended with exit code " + std::to_string(result.exitCode);
    if (std::string details = trimmed(std::move(result.errorOutput)); !details.empty()) {
      message += ": " + details;
    }
    return {false, std::move(message)};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

}  // namespace

std::string fileUri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : fs::absolute(path).string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    }
  }
  return uri;
}

OpenResult openWithDefaultApplication(const SystemOpener& opener, const fs::path& path) {
  std::string target = path.string();
  // Keeps a trailing "/", which absolute() would too, but never lets "-x" pass as an option.
  if (!path.is_absolute()) target = (fs::current_path() / path).string();
  return run(opener, {opener.openProgram, target}, true);
}

OpenResult showItemInFolder(const SystemOpener& opener, const fs::path& file) {
  // The URI is percent-encoded, so it holds no quote or backslash that could end the literal.
  const std::string items = "['" + fileUri(file) + "']";
  return run(opener,
             {opener.busProgram, "call", "--session", "--dest", std::string(kFileManagerName),
              "--object-path", std::string(kFileManagerPath), "--timeout",
              std::string(kBusTimeoutSeconds), "--method", std::string(kShowItems), items, ""},
             false);
}

}  // namespace zt::platform::os
