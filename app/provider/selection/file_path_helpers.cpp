/*
 * Treats names and paths as plain text, never touching the file system, and formats byte counts
 * for display. guessFileType and withFileNameKeepExtension both build on extension, so its
 * lower-casing and its empty result for a missing dot carry over to them.
 */
#include "app/provider/selection/file_path_helpers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace zt::app {

std::string extension(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(path.substr(dot + 1));
  // tolower is undefined for negative values, so each byte goes in as unsigned char.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

std::string fileName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

common::FileType guessFileType(std::string_view path) {
  using common::FileType;
  static constexpr std::array<std::pair<std::string_view, FileType>, 13> kTypes{{
      {"bmp", FileType::image},
      {"jpg", FileType::image},
      {"jpeg", FileType::image},
      {"heic", FileType::image},
      {"png", FileType::image},
      {"gif", FileType::image},
      {"svg", FileType::image},
      {"dng", FileType::image},
      {"mp4", FileType::video},
      {"mov", FileType::video},
      {"pdf", FileType::pdf},
      {"txt", FileType::text},
      {"apk", FileType::apk},
  }};
  // The table holds lower-case names only; "IMG.JPG" matches because extension has already made it
  // "jpg".
  const std::string ext = extension(path);
  for (const auto& [name, type] : kTypes) {
    if (ext == name) return type;
  }
  return FileType::other;
}

std::string withFileNameKeepExtension(std::string_view oldName, std::string_view newName) {
  // The kept extension comes back lower-cased: "Photo.JPG" renamed to "3" gives "3.jpg".
  return std::string(newName) + "." + extension(oldName);
}

std::string asReadableFileSize(std::int64_t bytes) {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kMiB = 1024 * kKiB;
  constexpr std::int64_t kGiB = 1024 * kMiB;
  if (bytes < kKiB) return std::to_string(bytes) + " B";
  const auto oneDecimal = [](double value, const char* unit) {
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), "%.1f %s", value, unit);
    return std::string(text.data());
  };
  // The unit is chosen before rounding, so 1536 bytes give "1.5 KB", while 1048575, one byte short
  // of a MiB, gives "1024.0 KB" and not "1.0 MB".
  if (bytes < kMiB) return oneDecimal(static_cast<double>(bytes) / kKiB, "KB");
  if (bytes >= kGiB) return oneDecimal(static_cast<double>(bytes) / kGiB, "GB");
  return oneDecimal(static_cast<double>(bytes) / kMiB, "MB");
}

}  // namespace zt::app
