#pragma once
// File operations of the chat stores: the owner-only, crash-safe files of platform/os, plus
// setting a damaged file aside. Failures throw std::filesystem::filesystem_error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/os/private_file.h"

namespace zt::app::chat_store_file {

using platform::os::kTempSuffix;
using platform::os::makePrivateFolders;
using platform::os::readIfExists;
using platform::os::removeIfExists;
using platform::os::tempPathOf;

// The stores report a folder that cannot be synced as a failed write.
void writeAtomically(const std::filesystem::path& target, std::string_view content);
void writeAtomically(const std::filesystem::path& target,
                     const std::function<void(const platform::os::PieceWriter&)>& produce);

// Renames a leftover temporary to its target and makes the rename durable.
void promote(const std::filesystem::path& temp, const std::filesystem::path& target);

// Appends the text (created owner-only when missing) and syncs it before returning. A file
// whose last line a crash cut short gets a line feed first, so the text starts a line.
void appendDurably(const std::filesystem::path& file, std::string_view text);

// Moves the file to its path followed by ".corrupt." and `epochMillis`; returns the new path.
std::filesystem::path setAside(const std::filesystem::path& file, std::int64_t epochMillis);

}  // namespace zt::app::chat_store_file
