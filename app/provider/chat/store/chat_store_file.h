#pragma once
// File operations of the chat stores. Every write is atomic: the content goes to the target's
// path plus ".tmp" in the same folder, is synced, renamed over the target, and the folder is
// synced, so a crash leaves the old content or the new one, never a mix. Files are created mode
// 0600 and missing folders 0700: they hold the user's messages. Failures throw
// std::filesystem::filesystem_error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zt::app::chat_store_file {

inline constexpr std::string_view kTempSuffix = ".tmp";

std::filesystem::path tempPathOf(const std::filesystem::path& target);

// Creates the folder and its missing parents, owner-only; existing folders stay as they are.
void makePrivateFolders(const std::filesystem::path& folder);

// The whole content, or nothing when the file does not exist.
std::optional<std::string> readIfExists(const std::filesystem::path& file);

void writeAtomically(const std::filesystem::path& target, std::string_view content);

// Renames a leftover temporary to its target and makes the rename durable.
void promote(const std::filesystem::path& temp, const std::filesystem::path& target);

// Moves the file to its path followed by ".corrupt." and `epochMillis`; returns the new path.
std::filesystem::path setAside(const std::filesystem::path& file, std::int64_t epochMillis);

// Deletes the file when it exists; true when it did.
bool removeIfExists(const std::filesystem::path& file);

}  // namespace zt::app::chat_store_file
