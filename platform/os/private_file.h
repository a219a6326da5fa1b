#pragma once
// Owner-only files that survive a crash: every write goes to the target's path plus ".tmp" in
// the same folder, is synced, renamed over the target, and the folder is synced, so a crash
// leaves the old content or the new one, never a mix. Files are created mode 0600 and missing
// folders 0700 (they hold keys and messages). Failures throw std::filesystem::filesystem_error.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zt::platform::os {

inline constexpr std::string_view kTempSuffix = ".tmp";

std::filesystem::path tempPathOf(const std::filesystem::path& target);

// Creates the folder and its missing parents, owner-only; existing folders stay as they are.
void makePrivateFolders(const std::filesystem::path& folder);

// The whole content, or nothing when the file does not exist.
std::optional<std::string> readIfExists(const std::filesystem::path& file);

// Replaces the target atomically. The answer is the error of syncing the folder afterwards:
// the new content is in place then, only its durability across a power cut is in doubt.
[[nodiscard]] std::error_code writeAtomically(const std::filesystem::path& target,
                                              std::string_view content);

// The same for content made piece by piece: `produce` hands each piece to the writer it is
// given, so a large file never stands whole in memory. When `produce` throws, the target is
// left as it was and the error goes on.
using PieceWriter = std::function<void(std::string_view)>;
[[nodiscard]] std::error_code writeAtomically(
    const std::filesystem::path& target, const std::function<void(const PieceWriter&)>& produce);

// Renames and makes the rename durable (throws when either fails).
void renameDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the file when it exists; true when it did.
bool removeIfExists(const std::filesystem::path& file);

// Not every file system can sync a folder; those report success.
std::error_code trySyncFolder(const std::filesystem::path& folder);

}  // namespace zt::platform::os
